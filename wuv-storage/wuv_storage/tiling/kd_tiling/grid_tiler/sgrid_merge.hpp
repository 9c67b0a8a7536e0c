// Putting loaded s-grid tiles back together. Neighbouring tiles share their boundary node
// layer, so each loaded tile first drops the node layers it shares with the tile before it
// (trim_shared_node_layers); merge_sgrid then appends the tiles' values layer of tiles by
// layer, node row by node row, in the target's final node order, so nothing is ever written
// into an earlier place. Blocking; one call owns its parts and only it touches the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/s_grids/records.hpp"
#include "wuv_storage/api/helper.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler.hpp"
#include "wuv_storage/tiling/kd_tiling/merge.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_merge {

inline constexpr std::string_view kLogTarget =
    "wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_merge";

inline constexpr std::string_view kUnexpectedExtraData = "Unexpected extra geometry data";
inline constexpr std::string_view kUnexpectedGeometryExtras = "Unexpected geometry extras";

using wuv_geometry::buffered_geometry::BufferedSGrid;
using wuv_geometry::buffered_geometry::FullSplitNode;
using wuv_geometry::buffered_geometry::Point;
using wuv_geometry::buffered_geometry::RawProperty;
using wuv_geometry::s_grids::records::SplitFaceMetadata;

// One loaded tile after trimming: its grid (nodes it contributes, in global node indices),
// its cell box (global cell indices, as loaded: lower node corner to upper node corner - 1)
// and its extras.
struct SubGrid {
  BufferedSGrid grid;
  GridBound cell_bounds;
  std::optional<SGridExtras> extras;
};

// On every axis on which the tile's lower node corner differs from the reference box's lower
// corner, drops the tile's first node layer with everything indexed by node: points, node
// flags and region flags (whole records; absent when no node is left), node-aligned property
// values, split nodes and split-face cells outside the new node box (the node-position map is
// rebuilt for the kept split nodes; a face keeps its place in the list but loses its name and
// sidedness, which the merge takes from the grid's parameters). Then raises the lower node
// corner by one on those axes. A tile at the reference corner comes back as it was.
// Fails with InvalidTileSet, before anything is changed, for a tile that is not sound: an
// axis without nodes, a node count beyond 64 bits, points, node-flag or region-flag records
// or property values that do not match its node (or, cell-aligned properties, cell) count.
// A tile that needs trimming without s-grid extras fails with kUnexpectedExtraData.
wuv::Result<SubGrid> trim_shared_node_layers(const GridBound& reference, BufferedSGrid grid,
                                             std::optional<SGridExtras> extras);

// Where the merged s-grid goes. Each call appends at the end; the merge never positions a
// value. The in-memory s-grid is one form (BufferedSGridSink); a download sender can be
// another.
class SGridSink {
public:
  virtual ~SGridSink() = default;
  // Makes face `face.name` known so that cells can be added to it by its number.
  virtual wuv::Result<void> register_split_face(const SplitFaceMetadata& face) = 0;
  virtual wuv::Result<void> push_point(const Point& point) = 0;
  // The flag bytes of the next node: the new node's index, nothing when the sink keeps no
  // node flags, or an error for a record of the wrong size.
  virtual wuv::Result<std::optional<std::uint64_t>> append_node_flags(
      std::span<const std::uint8_t> record) = 0;
  virtual wuv::Result<void> add_split_node(const FullSplitNode& node) = 0;
  // Adds a cell to face `face`; a face number the sink does not know drops the cell.
  virtual wuv::Result<void> add_split_face_cell(std::size_t face, std::uint64_t cell_index,
                                                std::uint8_t orientation) = 0;
  // Appends values first..last of `source` to the sink property of the same name; fails with
  // "Property with name {} not found" when there is none (see grid_tiler::merge_properties
  // for the rest).
  virtual wuv::Result<void> merge_property(const RawProperty& source, const GridBound& bounds,
                                           std::uint64_t first, std::uint64_t last) = 0;
  // As grid_tiler::merge_region_flags with the sink's flags.
  virtual wuv::Result<void> merge_region_flags(std::uint64_t first, std::uint64_t last,
                                               const std::optional<RegionFlags>& source,
                                               const GridBound& bounds) = 0;
  // The node box of the s-grid being assembled: the reference box of the trimming, and the
  // box split nodes and split-face cells are numbered in.
  virtual GridBound bounds() const = 0;
  // True when properties hold one value per node, false for one per cell.
  virtual bool point_aligned() const = 0;
};

// The in-memory s-grid as a merge sink; the caller prepares its bounds, alignment, property
// list (empty values), and optional node and region flags.
class BufferedSGridSink final : public SGridSink {
public:
  explicit BufferedSGridSink(BufferedSGrid& grid) : grid_(&grid) {}
  wuv::Result<void> register_split_face(const SplitFaceMetadata& face) override;
  wuv::Result<void> push_point(const Point& point) override;
  wuv::Result<std::optional<std::uint64_t>> append_node_flags(
      std::span<const std::uint8_t> record) override;
  wuv::Result<void> add_split_node(const FullSplitNode& node) override;
  wuv::Result<void> add_split_face_cell(std::size_t face, std::uint64_t cell_index,
                                        std::uint8_t orientation) override;
  wuv::Result<void> merge_property(const RawProperty& source, const GridBound& bounds,
                                   std::uint64_t first, std::uint64_t last) override;
  wuv::Result<void> merge_region_flags(std::uint64_t first, std::uint64_t last,
                                       const std::optional<RegionFlags>& source,
                                       const GridBound& bounds) override;
  GridBound bounds() const override;
  bool point_aligned() const override;

private:
  BufferedSGrid* grid_;
};

// Merges `parts` (selected s-grid tiles with their pending reads, consumed) into `sink`:
// registers the split faces of `params` in order, then takes the tiles sorted by lower corner
// one layer (equal lower z) at a time, reads and trims that layer's tiles (against the sink's
// bounds) and appends, per node row (z, then y) and per tile of the row in x order, the
// tile's node-aligned property values, region-flag records, node-flag records and points;
// then per tile its split-face cells and split nodes that lie in the sink's bounds, numbered
// in them; then, for a cell-aligned sink, per cell row and tile the cell property values.
// At most one layer of read tiles is held at a time. Fails with the first error: a read's own
// error or kUnexpectedExtraData unchanged; an internal error for a read that yields nothing
// ("Grid tile exists") or another kind, a tile without a grid bound, a run outside its tile
// ("{} {} {} must be in grid"), a sink property missing, a node-flag record the sink refuses;
// InvalidTileSet for an unsound tile (see trim_shared_node_layers), one outside
// `loaded_bound` or (trimmed) outside the sink's bounds, or one whose properties attach
// otherwise than the sink's; kUnexpectedGeometryExtras for a tile without s-grid extras.
// Every tile is checked before any of its values is appended. What was appended before a
// failure stays; the caller discards the target then.
wuv::Result<void> merge_sgrid(const api::helper::SGridParams& params,
                              std::vector<LoadedPart> parts, SGridSink& sink,
                              const GridBound& loaded_bound);

// merge_sgrid into an in-memory s-grid (the form merge_into uses).
wuv::Result<void> merge_sgrid(const api::helper::SGridParams& params,
                              std::vector<LoadedPart> parts, BufferedSGrid& target,
                              const GridBound& loaded_bound);

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_merge
