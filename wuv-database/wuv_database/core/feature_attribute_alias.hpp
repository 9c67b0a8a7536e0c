// The aliases of feature attributes (`feature_attribute_aliases`) and of the value columns of
// constrained attributes (`constrained_feature_attribute_aliases`): reading one alias, writing
// one (update first, insert when nothing was updated), listing a feature class's aliases as a
// name map or per sub-feature kind, and copying a class's aliases onto a copy of the class.
// Every operation runs on the caller's connection inside the caller's database work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/constrained_feature_attribute_alias.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_database/statements/attributes.hpp"
#include "wuv_database/statements/users.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}
namespace wuv_database::core::feature_attribute {
struct FeatureAttribute;
}

namespace wuv_database::core::feature_attribute_alias {

inline constexpr std::string_view kLogTarget = "wuv_database::core::feature_attribute_alias";

using wuv_database_core::connection::DatabaseConnection;
using statements::users::WebAccessLevel;
using feature_class::SubFeatureDefinition;
using feature_attribute::FeatureAttribute;

using Key = std::int64_t;

// The alias of a plain attribute: feature_attribute_id, alias, web_access_level.
using FeatureAttributeAliasRow = statements::attributes::FeatureAttributeAlias;
using constrained_feature_attribute_alias::ConstrainedFeatureAttributeAliasRow;

// An alias of either table: the plain alternative first, then the constrained one.
using AttributeAliasEntry =
    std::variant<FeatureAttributeAliasRow, ConstrainedFeatureAttributeAliasRow>;

// The name of a sub-feature kind with the aliases of that kind's attributes.
struct SubfeatureKindAliases {
  std::string name;
  std::vector<AttributeAliasEntry> aliases;
  friend bool operator==(const SubfeatureKindAliases&, const SubfeatureKindAliases&) = default;
};
WUV_TEXT_RECORD(SubfeatureKindAliases, name, aliases)

// The aliases of a class's own attributes (no sub-feature kind), then one entry per requested
// kind.
struct FeatureClassAttributeAliases {
  std::vector<AttributeAliasEntry> own;
  std::vector<SubfeatureKindAliases> subfeature_kinds;
  friend bool operator==(const FeatureClassAttributeAliases&,
                         const FeatureClassAttributeAliases&) = default;
};
WUV_TEXT_RECORD(FeatureClassAttributeAliases, own, subfeature_kinds)

// One entry of the alias map: the attribute's name, the alias and its level (whether it came
// from a plain attribute or a constrained field is not kept).
struct AliasMapEntry {
  std::string name;
  std::string alias;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
  friend bool operator==(const AliasMapEntry&, const AliasMapEntry&) = default;
};
WUV_TEXT_RECORD(AliasMapEntry, name, alias, web_access_level)

// What insert_or_update writes; `id` is a feature attribute id, or a constrained attribute
// field id when the write is for a constrained field.
struct AttributeAliasInput {
  std::string_view alias;
  Key id = 0;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
};

// One alias row written by the copy of a feature class.
struct NewFeatureAttributeAlias {
  Key feature_attribute_id = 0;
  std::string_view alias;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
};

// The alias of the attribute, or none (no event then). A failed read is logged as an ERROR
// event with the field `error` and returned.
wuv::Result<std::optional<FeatureAttributeAliasRow>> get_by_feature_attribute_id(
    Key feature_attribute_id, DatabaseConnection& connection);

// As above; no alias is DatabaseError::IdNotFound with the id.
wuv::Result<FeatureAttributeAliasRow> get_by_id(Key feature_attribute_id,
                                                DatabaseConnection& connection);

// Updates the alias of the attribute (or, with `is_constraint`, of the constrained field) and
// inserts it when no row was updated; then reads it back. No transaction of its own: after a
// failure the earlier statements' changes stay unless the caller's transaction rolls back.
wuv::Result<AttributeAliasEntry> insert_or_update(const AttributeAliasInput& input,
                                                  DatabaseConnection& connection,
                                                  bool is_constraint);

// The aliases of every attribute and constrained field of the class (all sub-feature kinds),
// merged by (ordering, name); on equal keys the constrained field's alias comes first.
wuv::Result<std::vector<AliasMapEntry>> get_map_by_feature_class_id(
    Key feature_class_id, DatabaseConnection& connection);

// The aliases of the class's own attributes, then those of each given kind (in the given
// order; none given: no kinds), each list merged by ordering with constrained entries first
// on equal orderings.
wuv::Result<FeatureClassAttributeAliases> get_list_by_feature_class_id(
    Key feature_class_id, DatabaseConnection& connection,
    std::optional<std::vector<SubFeatureDefinition>> subfeature_kinds);

// Gives the attributes of a copied feature class the plain aliases of the source class's
// attributes, pairing source and copy attributes in name order ("m_captured_version" left
// out). An alias whose attribute has no counterpart fails with IdNotFound (the source
// attribute id) before anything is written; the inserts run in one transaction.
wuv::Result<void> update_for_fc(Key source_feature_class_id,
                                std::vector<FeatureAttribute> source_attributes,
                                const std::vector<FeatureAttribute>& target_attributes,
                                DatabaseConnection& connection);

} // namespace wuv_database::core::feature_attribute_alias
