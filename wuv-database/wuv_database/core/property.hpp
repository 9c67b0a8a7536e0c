// The property definitions of feature classes (`properties`): the record with its value type,
// the strict decoding of stored rows, the reads by id, by name, by requested ids or names and
// per class with its sub-feature kinds, the rename and the insert that hands the stored row
// back. Every operation runs on the caller's connection inside its database work and opens no
// transaction of its own; call it on the thread holding the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/rights_inserts.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::core::property {

inline constexpr std::string_view kLogTarget = "wuv_database::core::property";

using records::FeatureClassDescription;
using wuv_database_core::connection::DatabaseConnection;

// The value type by its stored code: 0 Int … 6 VecFloat64, 7 VecFloat32, 8 VecBool,
// 9 Timestamp. The protocol numbers 7 and 8 the other way round: convert by variant.
using PropertyType = statements::rights_inserts::StoredPropertyType;

// One property definition of a feature class.
struct Property {
  std::int64_t id = 0;
  std::string name;
  bool is_vertex_based = false; // else one value per primitive
  PropertyType property_type = PropertyType::Int;
  wuv::Timestamp created_at{};
  wuv::Timestamp updated_at{};
  std::int64_t feature_class = 0;
  std::optional<std::int32_t> for_subgeometry_kind; // none: the feature's own geometry
  friend bool operator==(const Property&, const Property&) = default;
};
WUV_TEXT_RECORD(Property, id, name, is_vertex_based, property_type, created_at, updated_at,
                feature_class, for_subgeometry_kind)

// A definition to store; an absent value takes the column's default (the time stamps the
// database's current time, is_vertex_based false). feature_class and name are required by the
// table.
struct NewProperty {
  std::optional<std::string> name;
  std::optional<bool> is_vertex_based;
  std::optional<PropertyType> property_type;
  std::optional<wuv::Timestamp> created_at;
  std::optional<wuv::Timestamp> updated_at;
  std::optional<std::int64_t> feature_class;
  std::optional<std::int32_t> for_subgeometry_kind;
};

// The class's own properties, then per given sub-feature kind its name and its properties.
using KindProperties = std::pair<std::string, std::vector<Property>>;
using PropertiesOfFeatureClass = std::pair<std::vector<Property>, std::vector<KindProperties>>;

// ---- Stored and protocol codes -----------------------------------------------------------

// A stored code 0 to 9; any other code logs an ERROR event (field `value`) and fails with
// InvalidEnumValueError holding it.
wuv::Result<PropertyType> property_type_from_stored(std::int16_t code);
// The number of the value type in the protocol messages (7 and 8 swapped against the store).
std::int32_t to_protocol_value_type(PropertyType type) noexcept;
// A protocol number back to the value type; none for a number of no type.
std::optional<PropertyType> from_protocol_value_type(std::int32_t number) noexcept;

// A row of the eight `properties` columns in record order, from `first`. A failing column
// fails the row, its error naming the column.
wuv::Result<Property> read_property(const wuv_database_core::sql_value::Row& row,
                                    std::size_t first = 0);

// ---- Reads -------------------------------------------------------------------------------

// Nothing when no row has the id. A failure is logged once at ERROR (field `error`).
wuv::Result<std::optional<Property>> get_by_id(std::int64_t id, DatabaseConnection& conn);

// The class's own properties and, per given kind in the given order, the kind's name with
// its properties (an empty list for a kind without any). Absent kinds count as none. Only the
// class's id is used. All or nothing.
wuv::Result<PropertiesOfFeatureClass> get_for_feature_class(
    const FeatureClassDescription& feature_class, DatabaseConnection& conn,
    std::optional<std::vector<feature_class::SubFeatureDefinition>> kinds);

// The class's property with exactly that name (no trimming, no case folding), if any.
wuv::Result<std::optional<Property>> get_for_name_and_feature_class(
    DatabaseConnection& conn, const std::string& name, std::int64_t feature_class_id);

// The class's properties among the ids (names), in the database's order. Lists longer than
// 900 go in consecutive statements, their rows joined in order; an empty list reads nothing.
wuv::Result<std::vector<Property>> get_some_for_feature_class(
    DatabaseConnection& conn, std::span<const std::int64_t> property_ids,
    std::int64_t feature_class_id);
wuv::Result<std::vector<Property>> get_some_by_name_for_feature_class(
    DatabaseConnection& conn, std::span<const std::string> names, std::int64_t feature_class_id);

// ---- Changes -----------------------------------------------------------------------------

// Sets the name alone (updated_at keeps its value). The number of rows changed is not
// examined; a name the class already has, or too long, fails with the database's error.
wuv::Result<void> rename(DatabaseConnection& conn, std::int64_t property_id,
                         const std::string& new_name);

// Stores the definition and hands back the stored row with its new id.
wuv::Result<Property> insert(DatabaseConnection& conn, const NewProperty& property);

} // namespace wuv_database::core::property

namespace wuv_database::core::feature_class {

// The class's properties with those of its sub-feature kinds (subgeometry_kinds: the stored
// kinds of a Profile class by ascending id, the "shp-subfeature" kind of an SHPCollection
// class, else none).
wuv::Result<property::PropertiesOfFeatureClass> get_properties(
    const FeatureClassDescription& feature_class, DatabaseConnection& conn);

} // namespace wuv_database::core::feature_class
