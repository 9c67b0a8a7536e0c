// Binds of enumerations: the stored code goes to the database, while the log forms of a
// statement show the variant name (Reader, Admin, ...) so that a logged query reads without a
// table of codes at hand.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "wuv/text.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::statements::enum_binds {

namespace sql = wuv_database_core::sql;
namespace sql_value = wuv_database_core::sql_value;

// `stored` is what the column holds for `variant`.
template <class Enum>
sql_value::Bind bind(Enum variant, sql_value::SqlValue stored) {
  return sql_value::labelled(std::move(stored), wuv::text::to_readable(variant));
}

// For enumerations whose underlying number is the stored code.
template <class Enum>
sql_value::Bind bind(Enum variant) {
  return bind(variant, sql_value::SqlValue{std::to_underlying(variant)});
}

// `column = variant`, the variant bound as by `bind`.
template <class Enum>
sql::Fragment equals(const sql::Column& column, Enum variant) {
  return sql::eq(column, sql::value(column, bind(variant)));
}

// `column IN (levels...)` with every level shown by its name; the same text and values as an
// unlabelled list of the codes.
inline sql::Fragment access_levels_in(const sql::Column& column,
                                      std::span<const wuv_geometry::enums::AccessLevel> levels) {
  std::vector<sql::Fragment> values;
  values.reserve(levels.size());
  for (const auto level : levels) values.push_back(sql::value(column, bind(level)));
  return sql::in_list(column, std::move(values));
}

} // namespace wuv_database::statements::enum_binds
