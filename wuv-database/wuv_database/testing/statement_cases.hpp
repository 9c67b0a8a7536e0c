// Test support shared by the statement tests: a table row naming a built statement with the
// text, binds and cache decision it must render to, the check that renders and compares it,
// and loaders that run a statement on a test connection. Tests only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/report.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::testing {

struct StatementCase {
  std::string name;
  wuv_database_core::sql::Fragment statement;
  std::string notation;
  std::vector<wuv_database_core::sql_value::SqlValue> binds;
  bool cacheable;
};

// Parameterised suites print the name instead of the bytes of the fragment.
inline void PrintTo(const StatementCase& k, std::ostream* os) { *os << k.name; }

// Values compared as variants, so an int32 bind never passes for an int64 one.
inline std::vector<wuv_database_core::sql_value::SqlValue> bind_values(
    const std::vector<wuv_database_core::sql_value::Bind>& binds) {
  std::vector<wuv_database_core::sql_value::SqlValue> out;
  for (const auto& b : binds) out.push_back(b.value);
  return out;
}

// Checks a rendered statement: the exact text, the bind values and the cache flag.
inline void expect_statement(const wuv::Result<wuv_database_core::sql_value::Statement>& rendered,
                             const std::string& text,
                             const std::vector<wuv_database_core::sql_value::SqlValue>& binds,
                             bool cacheable) {
  ASSERT_TRUE(rendered) << rendered.error().full();
  EXPECT_EQ(rendered->sql, text);
  EXPECT_EQ(bind_values(rendered->binds), binds)
      << wuv_database_core::sql_value::binds_text(rendered->binds);
  EXPECT_EQ(rendered->cacheable, cacheable);
}

// Renders `statement` in `dialect` and checks it as above.
inline void expect_rendered(const wuv_database_core::sql::Fragment& statement,
                            wuv_database_core::sql::Dialect dialect, const std::string& text,
                            const std::vector<wuv_database_core::sql_value::SqlValue>& binds,
                            bool cacheable) {
  expect_statement(wuv_database_core::sql::render(statement, dialect), text, binds, cacheable);
}

inline void expect_renders(const StatementCase& k) {
  SCOPED_TRACE(k.name);
  expect_rendered(k.statement, wuv_database_core::sql::Dialect::Notation, k.notation, k.binds,
                  k.cacheable);
}

// Renders in the connection's dialect and loads every row; a failure throws with the text.
inline std::vector<wuv_database_core::sql_value::Row> load(
    wuv_database_core::connection::DatabaseConnection& c,
    const wuv_database_core::sql::Fragment& statement) {
  auto rendered = wuv_database_core::sql::render(statement, c.dialect());
  if (!rendered) throw std::runtime_error(rendered.error().full());
  auto rows = c.load(*rendered);
  if (!rows) throw std::runtime_error(rendered->sql + ": " + rows.error().full());
  return std::move(*rows);
}

// The first column of every row as integers, in the order loaded.
inline std::vector<std::int64_t> first_column_ints(
    wuv_database_core::connection::DatabaseConnection& c,
    const wuv_database_core::sql::Fragment& statement) {
  std::vector<std::int64_t> out;
  for (const auto& r : load(c, statement))
    out.push_back(wuv_database_core::sql_value::int_at(r, 0).value());
  return out;
}

// Bind values of an exact alternative, for the expected lists of the case tables.
namespace values {
inline wuv_database_core::sql_value::SqlValue i16(std::int16_t v) { return v; }
inline wuv_database_core::sql_value::SqlValue i32(std::int32_t v) { return v; }
inline wuv_database_core::sql_value::SqlValue i64(std::int64_t v) { return v; }
inline wuv_database_core::sql_value::SqlValue text(std::string v) { return v; }
inline wuv_database_core::sql_value::SqlValue bytes(std::initializer_list<std::uint8_t> b) {
  return wuv_database_core::sql_value::Bytes(b);
}
} // namespace values

} // namespace wuv_database::testing
