// Records of the model-management tree as the other subsystems read them: element properties
// (typed, named value slots; a constrained one carries the definition of its external table).
// Free functions on the caller's connection; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/statements/moma.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::moma::moma {

inline constexpr std::string_view kLogTarget = "wuv_database::moma::moma";

using Key = std::int64_t;
using core::feature_attribute::ConstrainedData;
using statements::moma::PropertyType; // BOOL 0, INT 1, DOUBLE 2, TEXT 3, CONSTRAINED 4
using wuv_database_core::connection::DatabaseConnection;

// A row of element_properties, completed with its constrained definition when its type is
// Constrained and value columns are bound to it.
struct ElementProperty {
  Key id = 0;
  PropertyType property_type = PropertyType::Bool;
  std::optional<std::string> name;
  std::int32_t owner_id = 0;
  std::int32_t ordering = 0;
  std::optional<ConstrainedData> constrained_data;
  friend bool operator==(const ElementProperty&, const ElementProperty&) = default;
};
WUV_TEXT_RECORD(ElementProperty, id, property_type, name, owner_id, ordering, constrained_data)

// The model-management records share one lookup name; the record type chooses the table:
// `get_by_id<ElementProperty>(id, connection)`. Nothing when no row has the key.
template <class Record>
wuv::Result<std::optional<Record>> get_by_id(Key id, DatabaseConnection& connection) = delete;

// The element property `id` with its constrained definition, or nothing.
template <>
wuv::Result<std::optional<ElementProperty>> get_by_id<ElementProperty>(
    Key id, DatabaseConnection& connection);

} // namespace wuv_database::moma::moma
