// Reads and the insert of the stored URLs of external (constrained-search) databases, the deletion of one
// feature attribute, and the select list of geometry ids with attributes and their values
// that run-time assembled reads use (geometries with their parent are
// select_lists::geometry_select_list()). Statements only; the operations that run them decide
// transactions. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::statements::constrained_urls {

using wuv_database_core::sql::DeleteQuery;
using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;

// constrained_urls.id, .url, .database_type
Fragment constrained_url_select_list();

// Every stored URL, in the order the database returns them.
SelectQuery all_constrained_urls();

// The row whose URL is exactly `url` (at most one; the column is unique).
SelectQuery constrained_url_by_text(std::string url);

// INSERT INTO constrained_urls (url, database_type) VALUES (?, ?) RETURNING the select list
// as one row. `database_type` is the stored code (1 to 3); it binds under `type_label`, the
// kind's name, so that logs read without a table of codes.
wuv_database_core::sql::InsertQuery insert_constrained_url(std::string url, std::int16_t database_type,
                                                           std::string type_label);

// DELETE FROM feature_attributes WHERE (feature_attributes.id = ?); 0 or 1 rows.
DeleteQuery delete_feature_attribute(std::int64_t feature_attribute_id);

// geometries.id, the six feature_attributes columns, the four feature_attribute_values
// columns. The statement must have both attribute tables in its source.
Fragment geometry_ids_with_attribute_values_select_list();

} // namespace wuv_database::statements::constrained_urls
