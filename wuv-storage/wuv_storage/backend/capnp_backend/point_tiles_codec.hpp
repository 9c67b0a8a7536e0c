// The coordinate lists shared by point tiles, mesh vertices and split-node destinations:
// writing Coordinates into a PointArrays struct, reading them back, and the list length a
// tile can hold. Backend .cpp files only (it pulls in the generated schema).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/tile.capnp.h"

namespace wuv_storage::backend::capnp_backend {

// The message library refuses lists of 2^29 elements or more.
inline constexpr std::size_t kMaxListElements = (std::size_t{1} << 29) - 1;

// InvalidTileSet "Too many {what} for one tile: {n} (at most 536870911)" when n exceeds
// kMaxListElements; checked before a message is built, so nothing is ever cut short.
wuv::Result<void> check_list_length(std::size_t n, std::string_view what);

// Creates x, y and z (in this order) with one element per point and fills them.
// REQUIRES: the three arrays have the same length, at most kMaxListElements.
void write_point_arrays(schema::PointArrays::Builder arrays, const Coordinates& coordinates);

// Copies x, y and z (each pointer read once, in this order); a pointer that is not a list of
// 8-byte elements gives the decoder's error.
wuv::Result<Coordinates> read_point_arrays(schema::PointArrays::Reader arrays);

// Runs the batch pass once over the loaded arrays and wraps them in an iterator. Arrays of
// unequal length (only a damaged tile has them) are first cut to the shortest, which is
// where the iterator ends anyway, so no pass ever sees lists that disagree.
wuv::Result<PointIterator> loaded_points(Coordinates coordinates,
                                         const wuv_geometry::passes::PassManager& passes);

} // namespace wuv_storage::backend::capnp_backend
