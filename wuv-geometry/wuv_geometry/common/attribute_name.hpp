// The reserved attribute names: the names of feature attributes through which the server keeps
// its own information about geometries (the name mirror "oname", the subfeature kind of a
// profile's part, SEG-Y headers, download hints, ...), classified into AttributeName, with
// Custom for every other name. The classification is the attribute key of buffered geometries,
// so values loaded from the database and geometry attributes share one type. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "wuv_geometry/attribute_key.hpp"
#include "wuv_geometry/buffered_geometry.hpp"

namespace wuv_geometry::common::attribute_name {

using AttributeName = attribute_key::AttributeKey;
namespace name = buffered_geometry::purpose;
namespace segy = buffered_geometry::segy_setting;
using SegyAttribute = buffered_geometry::SegySettingKind;

// Never fails; exact, case-sensitive comparisons. Unknown names are Custom, unchanged.
AttributeName classify(std::string_view attribute_name);

// The stored name; classify(text_form(n)) == n for every n that classify produces.
std::string text_form(const AttributeName& attribute_name);

// The readable form for log output: Oname, Custom("depth"), Segy(ExtraTextHeader(3)), ...
std::string diagnostic_text(const AttributeName& attribute_name);

} // namespace wuv_geometry::common::attribute_name
