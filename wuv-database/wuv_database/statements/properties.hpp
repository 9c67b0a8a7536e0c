// Statements on the property definitions of a feature class (`properties`) requested by id or
// by name, and on the aliases of its properties (`feature_property_aliases`), with the readers
// of their rows. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::properties {

using wuv_database_core::sql::SelectQuery;

using Key = std::int64_t;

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

wuv::Result<Property> read_property(const wuv_database_core::sql_value::Row& row);
wuv::Result<FeaturePropertyAlias> read_alias(const wuv_database_core::sql_value::Row& row);

} // namespace wuv_database::statements::properties
