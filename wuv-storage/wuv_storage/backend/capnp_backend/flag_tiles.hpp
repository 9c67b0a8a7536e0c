// Node-flag and region-flag tiles: one grid tile's share of a flag byte buffer, stored as one
// tile object and read back byte for byte. The record size and bit layout of the flags live
// in the grid's database row, not here. Blocking calls; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"

namespace wuv_database::versioning::node_flag_tile {
struct NodeFlagTile;
}
namespace wuv_database::versioning::geometry_tile {
struct RegionFlagTile;
}

namespace wuv_storage::backend::capnp_backend {

using wuv_database::versioning::geometry_tile::RegionFlagTile;
using wuv_database::versioning::node_flag_tile::NodeFlagTile;

// Objects are named "{directory}/node_flags.bin", "{directory}/node_flags_0.bin", ...
wuv::Result<WriteResult> store_node_flags(const Context& context, std::string directory,
                                          std::vector<std::uint8_t> flags);
// Objects are named "{directory}/region_flags.bin", ...
wuv::Result<WriteResult> store_region_flags(const Context& context, std::string directory,
                                            std::vector<std::uint8_t> flags);

// The stored bytes, in order. Another tile kind gives FileCorrupted with the row's file name.
wuv::Result<std::vector<std::uint8_t>> load_node_flags(const Context& context,
                                                       const NodeFlagTile& tile);
wuv::Result<std::vector<std::uint8_t>> load_region_flags(const Context& context,
                                                         const RegionFlagTile& tile);

} // namespace wuv_storage::backend::capnp_backend
