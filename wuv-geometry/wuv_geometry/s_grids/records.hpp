// Rows about an s-grid that travel between the database, the tile loading and the logs: a
// stored split face, the summary of one split face that the loading merges across tiles, and a
// named region with its position. Only their readable texts are behaviour here; they go into
// log lines and error messages. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "wuv/text.hpp"

namespace wuv_geometry::s_grids::records {

// One row of the table split_faces, fields in its column order.
struct SplitFace {
  std::int64_t id = 0;
  std::string name;
  bool sided = false;
  std::int64_t geometry_id = 0;
  std::int64_t geom_version_id = 0;
  std::int64_t lower_bound = 0;
  std::int64_t upper_bound = 0;
  friend bool operator==(const SplitFace&, const SplitFace&) = default;
};
WUV_TEXT_RECORD(SplitFace, id, name, sided, geometry_id, geom_version_id, lower_bound,
                upper_bound)

struct SplitFaceMetadata {
  bool sided = false;
  std::string name;
  std::uint64_t count = 0; // cells of the face
  friend bool operator==(const SplitFaceMetadata&, const SplitFaceMetadata&) = default;
};
WUV_TEXT_RECORD(SplitFaceMetadata, sided, name, count)

// The name-first form of a region (a row of voxet_region_names). Region flags keep their own
// position-first grids::region_flags::Region, whose text the stored layouts already print.
struct Region {
  std::string name;
  std::uint64_t position = 0;
  friend bool operator==(const Region&, const Region&) = default;
};
WUV_TEXT_RECORD(Region, name, position)

} // namespace wuv_geometry::s_grids::records
