// The statements on feature attribute definitions, their constrained value columns, their
// aliases and the edit history of their values: the attribute load with a condition chosen
// by the caller, the constrained field data of loaded attributes, the greatest ordering, the
// alias listings and maps, and the history of a feature or an attribute. Each function only
// builds; the caller renders and runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::attributes {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql_value::Row;

using Key = std::int64_t;
// A sub-feature kind number; none stands for the feature itself.
using SubfeatureKind = std::optional<std::int32_t>;

using users::WebAccessLevel;

// The integer in `column` when it fits `Int`; a wider stored number fails the row as a
// conversion error ("column 2 holds 70000, beyond 16 bits").
template <class Int>
wuv::Result<Int> narrow_at(const Row& row, std::size_t column);
extern template wuv::Result<std::int16_t> narrow_at<std::int16_t>(const Row&, std::size_t);
extern template wuv::Result<std::int32_t> narrow_at<std::int32_t>(const Row&, std::size_t);

// A row of feature_attributes. `property_type` is the stored value-kind code, interpreted by
// the attribute value handling.
struct FeatureAttribute {
  Key id = 0;
  std::string name;
  std::int16_t property_type = 0;
  Key feature_class = 0;
  SubfeatureKind for_subfeature_kind;
  std::int32_t ordering = 0;
  friend bool operator==(const FeatureAttribute&, const FeatureAttribute&) = default;
};
WUV_TEXT_RECORD(FeatureAttribute, id, name, property_type, feature_class, for_subfeature_kind,
                ordering)

// A constrained value column of an attribute (or of an element property).
struct ConstrainedAttributeField {
  Key id = 0;
  std::optional<Key> feature_attribute_id;
  std::optional<Key> constrained_table;
  std::string value_column_name;
  std::int16_t value_datatype = 0;
  bool value_is_nullable = false;
  std::optional<Key> element_property_id;
  friend bool operator==(const ConstrainedAttributeField&,
                         const ConstrainedAttributeField&) = default;
};
WUV_TEXT_RECORD(ConstrainedAttributeField, id, feature_attribute_id, constrained_table,
                value_column_name, value_datatype, value_is_nullable, element_property_id)

// The external table holding a field's values and the connection that reaches it.
struct ConstrainedTableOfField {
  Key id = 0;
  std::string url;
  std::int32_t url_id = 0;
  std::string schema_name;
  std::string table_name;
  std::string key_column_name;
  std::int16_t key_datatype = 0;
  friend bool operator==(const ConstrainedTableOfField&, const ConstrainedTableOfField&) = default;
};
WUV_TEXT_RECORD(ConstrainedTableOfField, id, url, url_id, schema_name, table_name,
                key_column_name, key_datatype)

struct ConstrainedAttributeData {
  ConstrainedAttributeField field;
  ConstrainedTableOfField table;
  friend bool operator==(const ConstrainedAttributeData&,
                         const ConstrainedAttributeData&) = default;
};
WUV_TEXT_RECORD(ConstrainedAttributeData, field, table)

// An alias with the ordering of its attribute; `id` is the attribute id of a plain alias and
// the constrained field id of a constrained one.
struct AliasRow {
  Key id = 0;
  std::string alias;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
  std::int32_t ordering = 0;
  friend bool operator==(const AliasRow&, const AliasRow&) = default;
};
WUV_TEXT_RECORD(AliasRow, id, alias, web_access_level, ordering)

// An alias keyed by its attribute's name.
struct AliasMapRow {
  std::string name;
  std::string alias;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
  std::int32_t ordering = 0;
  friend bool operator==(const AliasMapRow&, const AliasMapRow&) = default;
};
WUV_TEXT_RECORD(AliasMapRow, name, alias, web_access_level, ordering)

struct FeatureAttributeAlias {
  Key feature_attribute_id = 0;
  std::string alias;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
  friend bool operator==(const FeatureAttributeAlias&, const FeatureAttributeAlias&) = default;
};
WUV_TEXT_RECORD(FeatureAttributeAlias, feature_attribute_id, alias, web_access_level)

// ---- Attribute value history ---------------------------------------------------------------

// The seven columns of feature_attribute_histories in FeatureAttributeHistory's order.
Fragment history_select_list();
// Newest first. binds: geometry.
SelectQuery history_of_feature(Key geometry_id);
// Newest first. binds: feature attribute.
SelectQuery history_of_attribute(Key feature_attribute_id);
wuv::Result<records::FeatureAttributeHistory> read_history(const Row& row);

// ---- Feature attributes ----------------------------------------------------------------------

// id, name, property_type, feature_class, for_subfeature_kind, ordering
Fragment attribute_select_list();

// Conditions of the attribute load. The attributes of a feature class of one sub-feature
// kind (binds: class[, kind]), with the given ids (an empty list matches nothing), and the one
// of a name (binds: class, name[, kind]).
Fragment attributes_of_kind(Key feature_class_id, SubfeatureKind kind);
Fragment attributes_with_ids(const std::vector<Key>& attribute_ids);
Fragment attribute_named(Key feature_class_id, std::string name, SubfeatureKind kind);
// The attributes matching `condition`, by ordering, then name.
SelectQuery load_attributes(Fragment condition);
// The attributes of several feature classes, unordered; an empty list matches nothing.
SelectQuery attributes_of_feature_classes(const std::vector<Key>& feature_class_ids);
// The constrained value columns of the attributes with their table and connection URL:
// the seven field columns, then table id, url, url id, schema, table, key column, key type.
SelectQuery constrained_fields_of_attributes(const std::vector<Key>& attribute_ids);
// One row holding the greatest ordering of the class's attributes of the kind, or NULL.
// binds: class[, kind], limit 1.
SelectQuery greatest_attribute_ordering(Key feature_class_id, SubfeatureKind kind);
// The value types of the constrained fields of the class's attributes of one kind.
// binds: class, kind.
SelectQuery constrained_value_types(Key feature_class_id, std::int32_t kind);

// The seven columns of the attribute's constrained value columns, unordered.
// binds: feature attribute.
SelectQuery constrained_fields_of_attribute(Key feature_attribute_id);

// Changes of one attribute row. binds: the new value (SmallInt, Text, Integer), id.
wuv_database_core::sql::UpdateQuery set_attribute_type(Key feature_attribute_id,
                                                       std::int16_t property_type);
wuv_database_core::sql::UpdateQuery set_attribute_name(Key feature_attribute_id,
                                                       std::string name);
wuv_database_core::sql::UpdateQuery set_attribute_ordering(Key feature_attribute_id,
                                                           std::int32_t ordering);

wuv::Result<FeatureAttribute> read_attribute(const Row& row);
wuv::Result<ConstrainedAttributeData> read_constrained_data(const Row& row);

// ---- Attribute aliases ---------------------------------------------------------------------

// feature_attribute_id, alias, web_access_level, ordering of the class's attributes of the
// kind. binds: class[, kind].
SelectQuery plain_aliases(Key feature_class_id, SubfeatureKind kind);
// The same for constrained value columns (the first column is the constrained field id).
SelectQuery constrained_aliases(Key feature_class_id, SubfeatureKind kind);
// name, alias, web_access_level, ordering of every attribute of the class, by ordering, then
// name. binds: class.
SelectQuery alias_map(Key feature_class_id);
SelectQuery constrained_alias_map(Key feature_class_id);
// feature_attribute_id, alias, web_access_level of every attribute of the class.
SelectQuery plain_aliases_of_feature_class(Key feature_class_id);

// Readers of the alias rows above; a web access level outside 0 to 2 fails the row.
wuv::Result<AliasRow> read_alias_row(const Row& row);
wuv::Result<AliasMapRow> read_alias_map_row(const Row& row);
wuv::Result<FeatureAttributeAlias> read_plain_alias(const Row& row);

} // namespace wuv_database::statements::attributes
