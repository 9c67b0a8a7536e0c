// Writing a list of new rows of one table as one unit: `insert_in_chunks` for rows whose stored
// form the caller does not need back, `insert_all_returning` for rows whose generated columns
// it needs. Each runs in a transaction level of its own (a savepoint inside an open
// transaction), one INSERT statement per row, so either every row of the list is stored or
// none. Runs on the caller's connection and thread.
#pragma once

#include <cstddef>
#include <functional>
#include <ranges>
#include <type_traits>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database_core::connection {

inline constexpr std::size_t kMaxBindsPerChunk = 1000;

// How many rows of `columns_per_row` bound values one chunk holds (1 ≤ columns_per_row ≤ 1000).
constexpr std::size_t rows_per_chunk(std::size_t columns_per_row) noexcept {
  return columns_per_row == 0 ? kMaxBindsPerChunk : kMaxBindsPerChunk / columns_per_row;
}

namespace detail {

// A row's statement from a callable returning either a Statement or a Result<Statement>.
template <class F, class R>
wuv::Result<Statement> render_row(F& statement_of_row, const R& row) {
  return wuv::Result<Statement>(std::invoke(statement_of_row, row));
}

} // namespace detail

// Inserts `rows` in order, chunk by chunk (rows_per_chunk(columns_per_row) rows each): the
// statements of a chunk are rendered, then run one per row. The first failure rolls back the
// level (all rows of the call) and is returned. `statement_of_row(row)` renders one row's
// INSERT as a Statement (or a wuv::Result<Statement>). A single row is passed as
// std::views::single(row).
template <std::ranges::forward_range Rows, class F>
wuv::Result<void> insert_in_chunks(DatabaseConnection& connection, const Rows& rows,
                                   std::size_t columns_per_row, F&& statement_of_row) {
  if (columns_per_row < 1 || columns_per_row > kMaxBindsPerChunk)
    wuv::panic("insert_in_chunks: a row binds between 1 and 1000 values");
  const std::size_t chunk_size = rows_per_chunk(columns_per_row);
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<void> {
    std::vector<Statement> chunk;
    chunk.reserve(chunk_size);
    auto flush = [&]() -> wuv::Result<void> {
      for (const Statement& statement : chunk) WUV_TRY(c.execute(statement));
      chunk.clear();
      return {};
    };
    for (const auto& row : rows) {
      chunk.push_back(WUV_TRY(detail::render_row(statement_of_row, row)));
      if (chunk.size() == chunk_size) WUV_TRY(flush());
    }
    return flush();
  });
}

// Inserts `rows` in order, each with its own statement that returns the stored row
// (`statement_of_row(row)` renders it with RETURNING), and returns the stored rows in input
// order. The first failure rolls back the level and is returned; no partial result.
template <std::ranges::forward_range Rows, class F>
wuv::Result<std::vector<Row>> insert_all_returning(DatabaseConnection& connection,
                                                   const Rows& rows, F&& statement_of_row) {
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<std::vector<Row>> {
    std::vector<Row> stored;
    for (const auto& row : rows) {
      const Statement statement = WUV_TRY(detail::render_row(statement_of_row, row));
      stored.push_back(WUV_TRY(c.load_one(statement)));
    }
    return stored;
  });
}

} // namespace wuv_database_core::connection
