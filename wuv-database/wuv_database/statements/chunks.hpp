// Cutting the id lists of list-bound statements into consecutive chunks, so that no statement
// binds more values in one IN list than the store accepts, and running one statement per chunk
// with the rows appended in chunk order. Generic over the element and the row type; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "wuv/report.hpp"

namespace wuv_database::statements::chunks {

// The most values one IN list binds (below the store's limit of 1000 list elements).
inline constexpr std::size_t kMaxListBinds = 900;

// One chunk as a range of positions in the list.
struct Chunk {
  std::size_t offset = 0;
  std::size_t size = 0;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// Consecutive chunks covering `count` elements from the front, each of min(remaining,
// max_size) elements; none for an empty list. A max_size of 0 is taken as 1.
std::vector<Chunk> chunk_ranges(std::size_t count, std::size_t max_size = kMaxListBinds);

// Calls `load` with each chunk of `items` in order (a std::span<const T>) and appends the
// records it returns. The first failure ends the walk: its error is returned and the records
// of earlier chunks are dropped. An empty list calls nothing.
template <class T, class Load>
auto load_in_chunks(std::span<const T> items, Load&& load,
                    std::size_t max_size = kMaxListBinds)
    -> std::remove_cvref_t<std::invoke_result_t<Load&, std::span<const T>>> {
  using Result = std::remove_cvref_t<std::invoke_result_t<Load&, std::span<const T>>>;
  typename Result::value_type all;
  for (const Chunk& chunk : chunk_ranges(items.size(), max_size)) {
    auto part = load(items.subspan(chunk.offset, chunk.size));
    if (!part) return std::unexpected(std::move(part.error()));
    all.insert(all.end(), std::make_move_iterator(part->begin()),
               std::make_move_iterator(part->end()));
  }
  return all;
}

} // namespace wuv_database::statements::chunks
