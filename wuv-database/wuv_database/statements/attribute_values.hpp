// Statements on the stored attribute values of features (`feature_attribute_values`, one row
// per attribute, geometry and version): the row of one attribute version, the values of a list
// of geometries with their attribute definitions under a version condition, and the deletion of
// a list's values; plus the reader of a value row. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::attribute_values {

using wuv_database_core::sql::DeleteQuery;
using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::InsertQuery;
using wuv_database_core::sql::SelectQuery;

using Key = std::int64_t;

// Which stored version of each value a read sees.
struct OneVersion {
  Key version_id = 0;
};
// For each geometry and attribute, the value with the greatest version id.
struct LatestVersion {};
using VersionCondition = std::variant<OneVersion, LatestVersion>;

// The condition as the value read appends it: (version = ?) or the correlated newest-version
// test, which binds only its limit 1.
Fragment version_condition(const VersionCondition& condition);

// The value row of one attribute, geometry and version (at most one); binds the three ids.
SelectQuery value_of(Key attribute_id, Key geometry_id, Key version_id);
// Value rows followed by their attribute rows, ordered by the attribute's ordering and name;
// binds the geometry ids, then the condition's. An empty list selects nothing.
SelectQuery values_with_definitions(const std::vector<Key>& geometry_ids,
                                    const VersionCondition& condition);
// The same under any condition over feature_attribute_values (and feature_attributes); binds
// the geometry ids, then the condition's.
SelectQuery values_with_definitions(const std::vector<Key>& geometry_ids, Fragment condition);
// Every value of the geometries; an empty list deletes nothing.
DeleteQuery delete_values_of(const std::vector<Key>& geometry_ids);

// The writes of one value: a new row (binds attribute, geometry, value text, version), the new
// text of an existing row (binds the text, then attribute, geometry, version), and the history
// row of a write (binds geometry, attribute, user, time, value text, version).
InsertQuery insert_value(Key attribute_id, Key geometry_id, std::string value, Key version_id);
Fragment set_value(Key attribute_id, Key geometry_id, Key version_id, std::string value);
InsertQuery insert_history(Key geometry_id, Key attribute_id, std::int32_t editing_user_id,
                           wuv::Timestamp edit_time, std::string value, Key version_id);

// A stored value row. `value` is the stored JSON text, checked to be one JSON document; its
// meaning depends on the attribute's property type and is decided by the value conversion.
struct NewFeatureAttributeValue {
  Key feature_attribute = 0;
  Key geometry = 0;
  std::string value;
  Key version = 0;
  friend bool operator==(const NewFeatureAttributeValue&,
                         const NewFeatureAttributeValue&) = default;
};
WUV_TEXT_RECORD(NewFeatureAttributeValue, feature_attribute, geometry, value, version)

// Reads the four value columns starting at `first` (0 for value_of, and for the leading
// columns of values_with_definitions). A value text that is not exactly one JSON document
// (only blanks, tabs, carriage returns and line feeds may follow it) fails the row.
wuv::Result<NewFeatureAttributeValue> read_value_row(const wuv_database_core::sql_value::Row& row,
                                                     std::size_t first = 0);

// Whether `text` is exactly one JSON document.
bool is_one_json_document(std::string_view text);

} // namespace wuv_database::statements::attribute_values
