// Split-face tiles: the cell faces of one split face within one s-grid tile (cell index and
// face orientation each) stored as one tile object named after the face. The face's name and
// sidedness belong to its database row; the writer hands the name back in the WriteResult.
// Blocking calls; any thread. One SplitFaceIter is not for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"

namespace wuv_database::versioning::geometry_tile {
struct SplitFaceTile;
}
namespace wuv_geometry::s_grids::split_faces {
struct SplitFaceCells;
}

namespace wuv_storage::backend::capnp_backend {

using wuv_database::versioning::geometry_tile::SplitFaceTile;
using wuv_geometry::grids::CellIndex;

// The face of an s-grid cell, with its stored code.
enum class FaceOrientation : std::uint8_t {
  UPlus = 0,
  UMinus = 1,
  VPlus = 2,
  VMinus = 3,
  WPlus = 4,
  WMinus = 5,
};
WUV_TEXT_ENUM(FaceOrientation, UPlus, UMinus, VPlus, VMinus, WPlus, WMinus)

// What the s-grid tiler hands over per split face and tile: name, cells (positions in the
// whole s-grid), one orientation code per cell, and sidedness (not stored in the tile).
using TileSplitFace = wuv_geometry::s_grids::split_faces::SplitFaceCells;

struct CellFace {
  CellIndex cell{};
  FaceOrientation orientation = FaceOrientation::UPlus;
  friend bool operator==(const CellFace&, const CellFace&) = default;
};
WUV_TEXT_RECORD(CellFace, cell, orientation)

// One tile holds at most this many cell faces: its index list has three entries per face and
// a stored list holds fewer than 2^29 entries.
inline constexpr std::uint64_t kMaxSplitFaceCellsPerTile = 178'956'970;

// Stores the cell faces in order as "{directory}/{face.name}[_n].bin"; the result's
// original_name is the face's name. Refused with InvalidTileSet before anything is built:
// more than kMaxSplitFaceCellsPerTile cells, a different number of orientations than cells,
// an orientation code above 5.
wuv::Result<WriteResult> store_split_face(const Context& context, std::string directory,
                                          TileSplitFace face);

// The cell faces of a loaded tile. A stored orientation code above 5 is an error item
// carrying the code; iteration goes on after it.
class SplitFaceIter {
public:
  SplitFaceIter(std::vector<std::uint64_t> indices, std::vector<std::uint16_t> orientations);

  std::optional<wuv::Result<CellFace>> next();
  // Exactly the number of items still to come.
  std::size_t size_hint() const noexcept { return count_ - position_; }
  // Skips n items (error items as well) and returns the one after.
  std::optional<wuv::Result<CellFace>> nth(std::size_t n);

private:
  std::vector<std::uint64_t> indices_;       // i, j, k per cell face
  std::vector<std::uint16_t> orientations_;  // stored codes, unchecked
  std::size_t count_ = 0;                    // cell faces with both parts present
  std::size_t position_ = 0;
};

// Reads the tile `tile` names. An incomplete trailing group of the index list ends the
// iteration, as a short orientation list does.
wuv::Result<SplitFaceIter> load_split_face(const Context& context, const SplitFaceTile& tile);

} // namespace wuv_storage::backend::capnp_backend
