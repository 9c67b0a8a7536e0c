// Statements over tables of external databases (or other schemas) that stored records name:
// the value tables of constraint colour maps and colour scales and the tables behind
// constrained attributes. Names come from the records, so every statement here is unsafe to
// cache and is prepared afresh; a name holding a double quote or a NUL fails the rendering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::schema::runtime_statements {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::RuntimeTable;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql::SqlValue;

// The named columns of the table, each qualified by the table (and its schema), in order.
Fragment runtime_select_list(const RuntimeTable& table, const std::vector<std::string>& columns);

// The value, colour and label columns a colour map or colour scale constraint names, read in
// the given order, ordered ascending by `order_column` when the record names one. Binds
// nothing.
SelectQuery constraint_color_rows(const RuntimeTable& table,
                                  const std::vector<std::string>& columns,
                                  const std::optional<std::string>& order_column);

// (key column = key): the key binds with the value's own type (text, 64-bit integer, truth
// value, or whatever the key's datatype was converted to).
Fragment key_filter(const RuntimeTable& table, const std::string& key_column, SqlValue key);

// The constrained values of one key: binds the key, then `limit`.
SelectQuery constrained_rows_by_key(const RuntimeTable& table, std::vector<Fragment> select_items,
                                    Fragment key_filter, std::int64_t limit);
// Every row's constrained values; binds nothing of its own.
SelectQuery constrained_rows(const RuntimeTable& table, std::vector<Fragment> select_items);

} // namespace wuv_database::schema::runtime_statements
