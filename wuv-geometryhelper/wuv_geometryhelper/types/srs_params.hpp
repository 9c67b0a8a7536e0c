// The reference-system description of a query filter's spatial part, as far as box code
// needs it: boxes tagged with it are only combined when two descriptions are equal (same
// kind, same code or text, same axis mapping). Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "wuv/text.hpp"

namespace wuv_geometryhelper::types::srs_params {

// The system of the stored data itself.
struct Current {
  friend bool operator==(const Current&, const Current&) = default;
};
WUV_TEXT_RECORD(Current)
struct Proj4 {
  std::string text;
  friend bool operator==(const Proj4&, const Proj4&) = default;
};
WUV_TEXT_TUPLE(Proj4, text)
struct EsriWkt {
  std::string text;
  friend bool operator==(const EsriWkt&, const EsriWkt&) = default;
};
WUV_TEXT_TUPLE(EsriWkt, text)
struct Wkt {
  std::string text;
  friend bool operator==(const Wkt&, const Wkt&) = default;
};
WUV_TEXT_TUPLE(Wkt, text)
struct DbId {
  std::int64_t code = 0;
  friend bool operator==(const DbId&, const DbId&) = default;
};
WUV_TEXT_TUPLE(DbId, code)
struct Epsg {
  std::int32_t code = 0;
  friend bool operator==(const Epsg&, const Epsg&) = default;
};
WUV_TEXT_TUPLE(Epsg, code)

using SrsVariant = std::variant<Current, Proj4, EsriWkt, Wkt, DbId, Epsg>;

enum class AxisMapping : std::uint8_t { TraditionalGisOrder, AuthorityCompliant };
WUV_TEXT_ENUM(AxisMapping, TraditionalGisOrder, AuthorityCompliant)

struct SrsParams {
  SrsVariant variant;
  std::optional<AxisMapping> axis_mapping;
  friend bool operator==(const SrsParams&, const SrsParams&) = default;
};
WUV_TEXT_RECORD(SrsParams, variant, axis_mapping)

} // namespace wuv_geometryhelper::types::srs_params
