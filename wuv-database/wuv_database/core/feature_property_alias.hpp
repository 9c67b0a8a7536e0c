// The aliases of feature class properties (`feature_property_aliases`): a display name and a
// web access level per property. Reads one alias by its property, lists the aliases of a
// feature class's properties and removes one. Each operation runs its statements on the
// caller's connection inside the caller's database work; none opens a transaction or checks
// rights (the calling services do).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/statements/users.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::core::feature_property_alias {

inline constexpr std::string_view kLogTarget = "wuv_database::core::feature_property_alias";

using wuv_database_core::connection::DatabaseConnection;
using statements::users::WebAccessLevel;

using Key = std::int64_t;

// One alias; a property has at most one, whatever its level.
struct FeaturePropertyAlias {
  Key feature_property_id = 0;
  std::string alias;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
  friend bool operator==(const FeaturePropertyAlias&, const FeaturePropertyAlias&) = default;
};
WUV_TEXT_RECORD(FeaturePropertyAlias, feature_property_id, alias, web_access_level)
using FeaturePropertyAliasRow = FeaturePropertyAlias;

// The alias of the property, or none (no event then). A failed read is logged as an ERROR
// event with the field `error` and returned.
wuv::Result<std::optional<FeaturePropertyAlias>> get_by_feature_property_id(
    Key feature_property_id, DatabaseConnection& connection);

// As above; no alias is DatabaseError::IdNotFound with the id. Logs nothing of its own.
wuv::Result<FeaturePropertyAlias> get_by_id(Key feature_property_id,
                                            DatabaseConnection& connection);

// The aliases of every property of the class (all sub-feature kinds), in the database's row
// order; one unreadable row fails the whole list.
wuv::Result<std::vector<FeaturePropertyAlias>> get_list_by_feature_class_id(
    Key feature_class_id, DatabaseConnection& connection);

// Removes the property's alias, whatever its text and level; removing nothing is success.
// (`delete` is a keyword, hence the name.)
wuv::Result<void> delete_alias(const FeaturePropertyAlias& alias, DatabaseConnection& connection);

} // namespace wuv_database::core::feature_property_alias
