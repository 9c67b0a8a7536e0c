// What the tile store records about stored tile objects: the storage kind written into every
// tile row, the record of one written object (WriteResult) and the records of all objects
// written for one tile (TileCache). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/text.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_storage::backend {

// Stored as a 16-bit number in the `backend` column of every tile table (1 to 5). This store
// writes and accepts only UncompressedCapnp, although its objects are packed: stored tiles
// rely on that value.
enum class StorageKind : std::uint16_t {
  UncompressedCapnp = 1,
  PackedCapnp = 2,
  CompressedBrotliCapnp = 3,
  CompressedZstdCapnp = 4,
  UncompressedMmapCapnp = 5,
};
WUV_TEXT_ENUM(StorageKind, UncompressedCapnp, PackedCapnp, CompressedBrotliCapnp,
              CompressedZstdCapnp, UncompressedMmapCapnp)

// The row a written object belongs to, when known.
struct CorrespondingId {
  std::optional<std::int64_t> existing; // nothing = None
  friend bool operator==(const CorrespondingId&, const CorrespondingId&) = default;
};
void write_readable(wuv::text::Formatter& f, const CorrespondingId& id);

struct WriteResult {
  std::string identifier;    // the object name ("dir/points_3.bin")
  std::string original_name; // empty, except the split-face name of split-face tiles
  std::uint64_t size = 0;    // unpacked framing length in bytes: the decoding limit
  CorrespondingId corresponding_id;
  friend bool operator==(const WriteResult&, const WriteResult&) = default;
};
WUV_TEXT_RECORD(WriteResult, identifier, original_name, size, corresponding_id)

// The objects written for one tile of a geometry part.
struct TileCache {
  std::optional<WriteResult> geom;
  std::string geom_name;
  std::vector<WriteResult> properties;
  std::optional<WriteResult> region_flags;
  std::optional<wuv_geometry::grids::grid_bounds::GridBound> grid_bounds;
  std::optional<WriteResult> elevation;
  std::optional<WriteResult> node_flag_tile;
  std::optional<WriteResult> split_node_tile;
  std::vector<WriteResult> split_face_tiles;
  wuv_geometryhelper::types::bounding_box::BoundingBox bbox{};
  friend bool operator==(const TileCache&, const TileCache&) = default;
};
WUV_TEXT_RECORD(TileCache, geom, geom_name, properties, region_flags, grid_bounds, elevation,
                node_flag_tile, split_node_tile, split_face_tiles, bbox)

} // namespace wuv_storage::backend
