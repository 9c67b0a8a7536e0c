// Statements on the property definitions of a feature class (`properties`): one by id or by
// name, the class's own or one sub-feature kind's, those requested by ids or names, the rename
// and the insert that hands the stored row back; and on the aliases of its properties
// (`feature_property_aliases`), with the readers of their rows. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::properties {

using wuv_database_core::sql::InsertQuery;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql::UpdateQuery;

using Key = std::int64_t;

// The property; binds: id, limit 1.
SelectQuery by_id(Key property_id);
// The class's own properties (no sub-feature kind); binds: the class.
SelectQuery own_of_feature_class(Key feature_class_id);
// The properties of one sub-feature kind of the class; binds: the class, the kind (32-bit).
SelectQuery of_subfeature_kind(Key feature_class_id, std::int32_t subfeature_kind_id);
// The class's property of that exact name; binds: the class, the name, limit 1.
SelectQuery by_name_and_feature_class(Key feature_class_id, std::string name);
// Sets the name alone (updated_at keeps its value); binds: the name, the id.
UpdateQuery rename(Key property_id, std::string new_name);

// The requested properties of the feature class; binds the class, then the ids (or names).
// An empty request selects nothing.
SelectQuery by_ids(Key feature_class_id, const std::vector<Key>& property_ids);
SelectQuery by_names(Key feature_class_id, const std::vector<std::string>& names);
// The aliases of every property of the feature class; binds the class.
SelectQuery aliases_of_feature_class(Key feature_class_id);

// A `properties` row.
struct Property {
  Key id = 0;
  std::string name;
  bool is_vertex_based = false;
  std::int16_t property_type = 0;
  wuv::Timestamp created_at{};
  wuv::Timestamp updated_at{};
  Key feature_class = 0;
  std::optional<std::int32_t> for_subgeometry_kind; // none: the feature itself
  friend bool operator==(const Property&, const Property&) = default;
};
WUV_TEXT_RECORD(Property, id, name, is_vertex_based, property_type, created_at, updated_at,
                feature_class, for_subgeometry_kind)

// A `feature_property_aliases` row; `web_access_level` is the stored level code.
struct FeaturePropertyAlias {
  Key feature_property_id = 0;
  std::string alias;
  std::int16_t web_access_level = 0;
  friend bool operator==(const FeaturePropertyAlias&, const FeaturePropertyAlias&) = default;
};
WUV_TEXT_RECORD(FeaturePropertyAlias, feature_property_id, alias, web_access_level)

// A new `properties` row; an absent value is left to the column's default (created_at and
// updated_at: the database's current time, is_vertex_based: 0). `property_type` is the stored
// code.
struct NewProperty {
  std::optional<std::string> name;
  std::optional<bool> is_vertex_based;
  std::optional<std::int16_t> property_type;
  std::optional<wuv::Timestamp> created_at;
  std::optional<wuv::Timestamp> updated_at;
  std::optional<Key> feature_class;
  std::optional<std::int32_t> for_subgeometry_kind; // none: NULL, the feature's own geometry
};
// INSERT of the seven columns in this order, returning the stored row (a Property row).
InsertQuery insert_returning(const NewProperty& property);

wuv::Result<Property> read_property(const wuv_database_core::sql_value::Row& row);
wuv::Result<FeaturePropertyAlias> read_alias(const wuv_database_core::sql_value::Row& row);

} // namespace wuv_database::statements::properties
