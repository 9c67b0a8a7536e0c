// New rows that grant a right (on a model-management element, an element property or a
// feature class) and new property definitions of a feature class: the single-row INSERT of
// each, and the batch insert that writes a list of them as one unit. An absent value leaves
// its column to the database (DEFAULT), so the text varies with the row and is never cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::statements::rights_inserts {

using wuv_database_core::connection::DatabaseConnection;
using wuv_database_core::sql::InsertQuery;
using wuv_geometry::enums::AccessLevel;

// Bound values per row; they set the chunk size of a batch.
inline constexpr std::size_t kRightColumns = 4;
inline constexpr std::size_t kPropertyDefinitionColumns = 7;

enum class RightsTable : std::uint8_t {
  Element,         // element_rights (element_id)
  ElementProperty, // element_property_rights (element_property_id)
  FeatureClass,    // fc_rights (fc_id)
};
WUV_TEXT_ENUM(RightsTable, Element, ElementProperty, FeatureClass)

// One right. Callers name exactly one holder (group or user) and always a level.
struct NewRight {
  std::int64_t target_id = 0;
  std::optional<std::int32_t> group_id;
  std::optional<std::int32_t> user_id;
  std::optional<AccessLevel> access_level;
  friend bool operator==(const NewRight&, const NewRight&) = default;
};
WUV_TEXT_RECORD(NewRight, target_id, group_id, user_id, access_level)

NewRight group_right(std::int64_t target_id, std::int32_t group_id, AccessLevel access_level);
NewRight user_right(std::int64_t target_id, std::int32_t user_id, AccessLevel access_level);
// The right add_fc_right gives a group on a feature class: Admin, which sees everything.
NewRight full_fc_right(std::int64_t fc_id, std::int32_t group_id);

// Value types of properties, by the code stored in properties.property_type. (The in-memory
// property kinds of geometries are ordered differently; map by name, never by number.)
enum class StoredPropertyType : std::int16_t {
  Int = 0,
  Float64 = 1,
  Bool = 2,
  String = 3,
  Float32 = 4,
  VecInt = 5,
  VecFloat64 = 6,
  VecFloat32 = 7,
  VecBool = 8,
  Timestamp = 9,
};
WUV_TEXT_ENUM(StoredPropertyType, Int, Float64, Bool, String, Float32, VecInt, VecFloat64, VecFloat32, VecBool,
              Timestamp)

// One row of `properties`; the id comes from the table.
struct NewPropertyDefinition {
  std::string name;
  bool is_vertex_based = false;
  StoredPropertyType property_type = StoredPropertyType::Int;
  wuv::Timestamp created_at;
  wuv::Timestamp updated_at;
  std::int64_t feature_class = 0;
  std::optional<std::int32_t> for_subgeometry_kind;
  friend bool operator==(const NewPropertyDefinition&, const NewPropertyDefinition&) = default;
};
WUV_TEXT_RECORD(NewPropertyDefinition, name, is_vertex_based, property_type, created_at, updated_at, feature_class,
                for_subgeometry_kind)

// INSERT INTO <rights table> (<target>, group_id, user_id, access_level) VALUES (…): every
// column named, DEFAULT for an absent value. Never cacheable.
InsertQuery insert_right(RightsTable table, const NewRight& right);

// INSERT INTO <rights table> (<target>, group_id, user_id, access_level) SELECT <source>.id,
// ?, ?, ? FROM <source> WHERE <source>.<owner column> = ?: one right of the group on every
// object the owner holds (sources: elements.owner_id, element_properties.owner_id,
// feature_classes.owner). binds: group, NULL user, level, owner.
wuv_database_core::sql::Fragment grant_on_all_owned(RightsTable table, std::int32_t group_id,
                                                    std::int32_t owner_id,
                                                    AccessLevel access_level);

// INSERT INTO properties (name, is_vertex_based, property_type, created_at, updated_at,
// feature_class, for_subgeometry_kind) VALUES (…); DEFAULT without a subgeometry kind. The
// flag binds as the number 0 or 1 its column holds. Never cacheable.
InsertQuery insert_property_definition(const NewPropertyDefinition& property);

// Writes the rows in order as one unit (a savepoint inside an open transaction), chunked by
// the column count: every row stored, or none and the first row's failure (a missing target,
// group or user, a second right of one holder on one target, a duplicate property name).
wuv::Result<void> insert_rights(DatabaseConnection& connection, RightsTable table, const std::vector<NewRight>& rights);
wuv::Result<void> insert_property_definitions(DatabaseConnection& connection,
                                              const std::vector<NewPropertyDefinition>& properties);

} // namespace wuv_database::statements::rights_inserts
