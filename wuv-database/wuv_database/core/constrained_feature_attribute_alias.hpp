// The aliases of constrained attribute fields (`constrained_feature_attribute_aliases`): a
// display name and a web access level per value column of a constrained attribute, kept apart
// from the aliases of plain attributes. Reads one alias by its field; runs on the caller's
// connection inside the caller's database work, with no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/statements/users.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::core::constrained_feature_attribute_alias {

inline constexpr std::string_view kLogTarget =
    "wuv_database::core::constrained_feature_attribute_alias";

using wuv_database_core::connection::DatabaseConnection;
using statements::users::WebAccessLevel;

using Key = std::int64_t;

// One alias; `constrained_feature_attribute_id` is the constrained attribute field's id.
struct ConstrainedFeatureAttributeAlias {
  Key constrained_feature_attribute_id = 0;
  std::string alias;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
  friend bool operator==(const ConstrainedFeatureAttributeAlias&,
                         const ConstrainedFeatureAttributeAlias&) = default;
};
WUV_TEXT_RECORD(ConstrainedFeatureAttributeAlias, constrained_feature_attribute_id, alias,
                web_access_level)
using ConstrainedFeatureAttributeAliasRow = ConstrainedFeatureAttributeAlias;

// The alias of the field, or none (no event then). A failed read is logged as an ERROR event
// with the field `error` and returned.
wuv::Result<std::optional<ConstrainedFeatureAttributeAlias>>
get_by_constrained_feature_attribute_id(Key constrained_feature_attribute_id,
                                        DatabaseConnection& connection);

// As above; no alias is DatabaseError::IdNotFound with the id. Logs nothing of its own.
wuv::Result<ConstrainedFeatureAttributeAlias> get_by_id(Key constrained_feature_attribute_id,
                                                        DatabaseConnection& connection);

} // namespace wuv_database::core::constrained_feature_attribute_alias
