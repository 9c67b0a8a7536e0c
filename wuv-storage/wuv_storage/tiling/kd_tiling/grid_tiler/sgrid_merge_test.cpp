#include "wuv_storage/tiling/kd_tiling/grid_tiler/sgrid_merge.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_merge {
namespace {

namespace properties = wuv_geometry::properties;
namespace geo = wuv_geometry::buffered_geometry::geometry;
using wuv_geometry::buffered_geometry::RawPropertyKind;
using wuv_geometry::grids::CellIndex;
using wuv_geometry::s_grids::node_flags::BufferedNodeFlags;
using wuv_geometry::s_grids::split_faces::SplitFaceCells;
using wuv_geometry::s_grids::split_nodes::PlacedSplitNode;

GridBound box(std::int64_t x0, std::int64_t y0, std::int64_t z0, std::int64_t x1, std::int64_t y1,
              std::int64_t z1) {
  return GridBound{{x0, y0, z0}, {x1, y1, z1}};
}

// The linear number (x fastest) of a position in `whole`.
std::uint64_t number_in(const GridBound& whole, std::int64_t x, std::int64_t y, std::int64_t z) {
  const std::int64_t nx = whole.upper[0] - whole.lower[0];
  const std::int64_t ny = whole.upper[1] - whole.lower[1];
  return static_cast<std::uint64_t>(((z - whole.lower[2]) * ny + (y - whole.lower[1])) * nx +
                                    (x - whole.lower[0]));
}

RawPropertyKind float_property(const std::vector<double>& values, bool point_aligned) {
  RawPropertyKind p{point_aligned ? properties::PropertyAttachment::Vertex
                                  : properties::PropertyAttachment::Primitive,
                    {"v", properties::new_container(properties::PropertyKind::Float64)}};
  for (double v : values)
    EXPECT_TRUE(properties::push_value(p.property.data,
                                       properties::PropertyValue(std::in_place_index<1>, v)));
  return p;
}

std::vector<double> floats(const RawPropertyKind& p) {
  std::vector<double> out;
  for (std::size_t i = 0; i < properties::len(p.property.data); ++i)
    out.push_back(*std::get<1>(*properties::get_value_at(p.property.data, i)));
  return out;
}

// A stored tile with all nodes of `nodes`: each point is its global node position, the node
// flag record (1 byte) and region flag record ({0xFF, number}, offset 1) its number in `whole`
// (node box), property "v" the node's or cell's number in `whole` (cells: whole's cell box).
BufferedSGrid tile_of(const GridBound& whole, const GridBound& nodes, bool point_aligned) {
  BufferedSGrid g;
  g.bounds = nodes;
  g.prop_alignment = point_aligned;
  std::vector<Point> points;
  std::vector<std::uint8_t> node_flags;
  std::vector<std::uint8_t> region_flags;
  std::vector<double> values;
  for (std::int64_t z = nodes.lower[2]; z < nodes.upper[2]; ++z)
    for (std::int64_t y = nodes.lower[1]; y < nodes.upper[1]; ++y)
      for (std::int64_t x = nodes.lower[0]; x < nodes.upper[0]; ++x) {
        const auto n = number_in(whole, x, y, z);
        points.push_back(Point{double(x), double(y), double(z)});
        node_flags.push_back(static_cast<std::uint8_t>(n));
        region_flags.push_back(0xFF);
        region_flags.push_back(static_cast<std::uint8_t>(n));
        if (point_aligned) values.push_back(double(n));
      }
  if (!point_aligned) {
    const GridBound cells = box(whole.lower[0], whole.lower[1], whole.lower[2], whole.upper[0] - 1,
                                whole.upper[1] - 1, whole.upper[2] - 1);
    for (std::int64_t z = nodes.lower[2]; z + 1 < nodes.upper[2]; ++z)
      for (std::int64_t y = nodes.lower[1]; y + 1 < nodes.upper[1]; ++y)
        for (std::int64_t x = nodes.lower[0]; x + 1 < nodes.upper[0]; ++x)
          values.push_back(double(number_in(cells, x, y, z)));
  }
  g.points = wuv::Cow<std::vector<Point>>(std::move(points));
  g.flags = BufferedNodeFlags{1, wuv::Cow<std::vector<std::uint8_t>>(std::move(node_flags))};
  g.region_flags = RegionFlags{2, 1, 8, {}, wuv::Cow<std::vector<std::uint8_t>>(region_flags)};
  g.metadata.properties.push_back(float_property(values, point_aligned));
  return g;
}

// The empty s-grid a load prepares for `whole`.
BufferedSGrid target_of(const GridBound& whole, bool point_aligned) {
  BufferedSGrid g;
  g.bounds = whole;
  g.prop_alignment = point_aligned;
  g.flags = BufferedNodeFlags{1, {}};
  g.region_flags = RegionFlags{2, 1, 8, {}, {}};
  g.metadata.properties.push_back(float_property({}, point_aligned));
  return g;
}

LoadedPart part_of(BufferedSGrid tile, std::optional<SGridExtras> extras = SGridExtras{}) {
  TileEntry entry;
  entry.geometry_tile.tile_grid_bounds = tile.bounds;
  return ready_part(std::move(entry),
                    TileRead(LoadedGeometry{geo::make_geometry<geo::GeometryKind::SGrid>(std::move(tile)),
                                            std::nullopt, std::move(extras)}));
}

bool is_invalid_tile_set(const wuv::Report& report) {
  const auto* error = report.root_as<StorageError>();
  return error != nullptr && std::holds_alternative<storage_error::InvalidTileSet>(*error);
}

// ---- Trimming -----------------------------------------------------------------------------

TEST(TrimSharedNodeLayers, DropsTheFirstNodeLayerOnEveryAxisAwayFromTheReferenceCorner) {
  const GridBound whole = box(0, 0, 0, 21, 21, 21);
  const struct {
    GridBound nodes;
    bool point_aligned;
    std::size_t kept;
    CellIndex lower;
  } cases[] = {
      {box(0, 0, 0, 5, 5, 5), false, 125, {0, 0, 0}},
      {box(16, 0, 0, 21, 5, 5), false, 100, {17, 0, 0}},
      {box(16, 16, 16, 21, 21, 21), false, 64, {17, 17, 17}},
      // Node-aligned values are trimmed with their nodes.
      {box(16, 0, 16, 21, 5, 21), true, 80, {17, 0, 17}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", wuv::dbg(c.nodes)));
    auto sub = trim_shared_node_layers(whole, tile_of(whole, c.nodes, c.point_aligned), SGridExtras{});
    ASSERT_TRUE(sub) << sub.error().full();
    EXPECT_EQ(sub->grid.bounds, (GridBound{c.lower, c.nodes.upper}));
    EXPECT_EQ(sub->cell_bounds,
              box(c.nodes.lower[0], c.nodes.lower[1], c.nodes.lower[2], c.nodes.upper[0] - 1,
                  c.nodes.upper[1] - 1, c.nodes.upper[2] - 1));
    // What is left is exactly the tile of the new box.
    const BufferedSGrid expected = tile_of(whole, sub->grid.bounds, c.point_aligned);
    ASSERT_EQ(sub->grid.points->size(), c.kept);
    EXPECT_EQ(*sub->grid.points, *expected.points);
    EXPECT_EQ(*sub->grid.flags->flag_data, *expected.flags->flag_data);
    EXPECT_EQ(*sub->grid.region_flags->flag_data, *expected.region_flags->flag_data);
    EXPECT_EQ(sub->grid.region_flags->flag_offset, 1u);
    if (c.point_aligned)
      EXPECT_EQ(floats(sub->grid.metadata.properties[0]), floats(expected.metadata.properties[0]));
    else // cell values are not shared between tiles
      EXPECT_EQ(floats(sub->grid.metadata.properties[0]),
                floats(tile_of(whole, c.nodes, false).metadata.properties[0]));
  }
}

TEST(TrimSharedNodeLayers, FiltersSplitNodesAndFaceCellsAndRebuildsTheNodeMap) {
  const GridBound whole = box(0, 0, 0, 7, 2, 2);
  SGridExtras extras;
  const auto node = [](CellIndex p, double d) { return PlacedSplitNode{{true}, p, Point{d, 0, 0}}; };
  extras.split_nodes.nodes = {node({4, 0, 0}, 1), node({5, 1, 0}, 2), node({4, 1, 1}, 3),
                              node({5, 1, 0}, 4)};
  extras.split_faces = {SplitFaceCells{"fault", {{4, 0, 0}, {6, 1, 0}, {5, 0, 1}}, {1, 2}, true},
                        SplitFaceCells{"other", {{4, 1, 0}}, {3}, false}};
  auto sub = trim_shared_node_layers(whole, tile_of(whole, box(4, 0, 0, 7, 2, 2), false),
                                     std::move(extras));
  ASSERT_TRUE(sub) << sub.error().full();
  ASSERT_TRUE(sub->extras);
  EXPECT_EQ(sub->extras->split_nodes.nodes,
            (std::vector<PlacedSplitNode>{node({5, 1, 0}, 2), node({5, 1, 0}, 4)}));
  ASSERT_EQ(sub->extras->split_nodes.places.size(), 1u);
  EXPECT_EQ(sub->extras->split_nodes.places.begin()->first, (CellIndex{5, 1, 0}));
  EXPECT_EQ(std::vector<std::uint64_t>(sub->extras->split_nodes.places.begin()->second.begin(),
                                       sub->extras->split_nodes.places.begin()->second.end()),
            (std::vector<std::uint64_t>{0, 1}));
  // Pairs beyond the shorter list are not considered; faces keep their place.
  ASSERT_EQ(sub->extras->split_faces.size(), 2u);
  EXPECT_EQ(sub->extras->split_faces[0], (SplitFaceCells{"", {{6, 1, 0}}, {2}, false}));
  EXPECT_EQ(sub->extras->split_faces[1], (SplitFaceCells{"", {}, {}, false}));
}

TEST(TrimSharedNodeLayers, ExtrasAreNeededOnlyWhenSomethingIsTrimmed) {
  const GridBound whole = box(0, 0, 0, 4, 2, 2);
  auto at_corner = trim_shared_node_layers(whole, tile_of(whole, box(0, 0, 0, 3, 2, 2), true),
                                           std::nullopt);
  ASSERT_TRUE(at_corner) << at_corner.error().full();
  EXPECT_FALSE(at_corner->extras);
  auto away = trim_shared_node_layers(whole, tile_of(whole, box(2, 0, 0, 4, 2, 2), true),
                                      std::nullopt);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().display(), kUnexpectedExtraData);
}

TEST(TrimSharedNodeLayers, ATileLosingAllItsNodesLosesItsFlags) {
  const GridBound whole = box(0, 0, 0, 4, 2, 2);
  auto sub = trim_shared_node_layers(whole, tile_of(whole, box(3, 0, 0, 4, 2, 2), false),
                                     SGridExtras{});
  ASSERT_TRUE(sub) << sub.error().full();
  EXPECT_TRUE(sub->grid.points->empty());
  EXPECT_FALSE(sub->grid.flags);
  EXPECT_FALSE(sub->grid.region_flags);
  EXPECT_EQ(sub->grid.bounds, box(4, 0, 0, 4, 2, 2));
}

TEST(TrimSharedNodeLayers, UnsoundTilesAreRefusedBeforeAnythingIsRead) {
  const GridBound whole = box(0, 0, 0, 4, 2, 2);
  std::vector<BufferedSGrid> tiles;
  tiles.push_back(tile_of(whole, box(2, 0, 0, 4, 2, 2), true));
  tiles.back().points.make_mut().pop_back();
  tiles.push_back(tile_of(whole, box(2, 0, 0, 4, 2, 2), true));
  tiles.back().flags->flag_data.make_mut().pop_back();
  tiles.push_back(tile_of(whole, box(2, 0, 0, 4, 2, 2), true));
  tiles.back().region_flags->flag_data.make_mut().push_back(1);
  tiles.push_back(tile_of(whole, box(2, 0, 0, 4, 2, 2), false));
  tiles.back().metadata.properties[0] = float_property({1, 2, 3}, false);
  tiles.push_back(tile_of(whole, box(2, 0, 0, 4, 2, 2), true));
  tiles.back().bounds = box(2, 0, 0, 2, 2, 2);
  for (auto& tile : tiles) {
    auto sub = trim_shared_node_layers(whole, std::move(tile), SGridExtras{});
    ASSERT_FALSE(sub);
    EXPECT_TRUE(is_invalid_tile_set(sub.error())) << sub.error().full();
  }
}

// ---- Merging ------------------------------------------------------------------------------

// The whole grid of `whole` as one tile, for comparison.
void expect_whole_grid(const BufferedSGrid& merged, const GridBound& whole, bool point_aligned) {
  const BufferedSGrid expected = tile_of(whole, whole, point_aligned);
  EXPECT_EQ(*merged.points, *expected.points);
  EXPECT_EQ(*merged.flags->flag_data, *expected.flags->flag_data);
  // The merge appends the flag bytes after the offset of each record.
  std::vector<std::uint8_t> flag_bytes;
  for (std::size_t i = 1; i < expected.region_flags->flag_data->size(); i += 2)
    flag_bytes.push_back((*expected.region_flags->flag_data)[i]);
  EXPECT_EQ(*merged.region_flags->flag_data, flag_bytes);
  EXPECT_EQ(floats(merged.metadata.properties[0]), floats(expected.metadata.properties[0]));
}

api::helper::SGridParams params_with_faces() {
  api::helper::SGridParams params;
  params.grid_metadata.split_faces.resize(2);
  params.grid_metadata.split_faces[0].name = "fault";
  params.grid_metadata.split_faces[1].name = "fault";
  params.grid_metadata.split_faces[1].sided = true;
  return params;
}

TEST(MergeSGrid, TwoTilesGiveTheWholeGridWithTheSharedLayerOnce) {
  const GridBound whole = box(0, 0, 0, 5, 2, 2);
  for (bool point_aligned : {false, true}) {
    SCOPED_TRACE(point_aligned ? "node-aligned" : "cell-aligned");
    SGridExtras a;
    a.split_nodes.nodes = {PlacedSplitNode{{true}, {2, 1, 1}, Point{9, 9, 9}}};
    a.split_faces = {SplitFaceCells{"fault", {{1, 0, 0}}, {4}, false}};
    SGridExtras b = a; // the shared node seen from the second tile is dropped there
    b.split_faces = {SplitFaceCells{"fault", {{3, 0, 0}, {9, 0, 0}}, {5, 1}, false}};
    std::vector<LoadedPart> parts;
    // Out of order on purpose: the merge sorts by lower corner.
    parts.push_back(part_of(tile_of(whole, box(2, 0, 0, 5, 2, 2), point_aligned), b));
    parts.push_back(part_of(tile_of(whole, box(0, 0, 0, 3, 2, 2), point_aligned), a));
    BufferedSGrid target = target_of(whole, point_aligned);
    auto merged = merge_sgrid(params_with_faces(), std::move(parts), target, whole);
    ASSERT_TRUE(merged) << merged.error().full();
    expect_whole_grid(target, whole, point_aligned);
    ASSERT_EQ(target.split_faces.size(), 2u);
    EXPECT_EQ(*target.split_faces[0].cell_indices, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(*target.split_faces[0].cell_orientations, (std::vector<std::uint8_t>{4, 5}));
    EXPECT_TRUE(target.split_faces[1].sided);
    ASSERT_EQ(target.split_nodes.vec->size(), 1u);
    EXPECT_EQ((*target.split_nodes.vec)[0],
              (FullSplitNode{number_in(whole, 2, 1, 1), Point{9, 9, 9}, {true}}));
  }
}

TEST(MergeSGrid, TwoByTwoTilesGiveTheWholeGridInNodeOrder) {
  const GridBound whole = box(0, 0, 0, 5, 2, 6);
  for (bool point_aligned : {false, true}) {
    SCOPED_TRACE(point_aligned ? "node-aligned" : "cell-aligned");
    std::vector<LoadedPart> parts;
    for (const GridBound& b : {box(2, 0, 3, 5, 2, 6), box(0, 0, 3, 3, 2, 6), box(2, 0, 0, 5, 2, 4),
                               box(0, 0, 0, 3, 2, 4)})
      parts.push_back(part_of(tile_of(whole, b, point_aligned)));
    BufferedSGrid target = target_of(whole, point_aligned);
    auto merged = merge_sgrid(api::helper::SGridParams{}, std::move(parts), target, whole);
    ASSERT_TRUE(merged) << merged.error().full();
    expect_whole_grid(target, whole, point_aligned);
  }
}

TEST(MergeSGrid, BadTilesFailBeforeTheirValuesAreAppended) {
  const GridBound whole = box(0, 0, 0, 5, 2, 2);
  const struct {
    std::string name;
    GridBound tile;
    GridBound loaded;
    bool tile_point_aligned;
    std::optional<SGridExtras> extras;
    std::string error;
  } cases[] = {
      {"outside the target", box(2, 0, 0, 6, 2, 2), box(0, 0, 0, 6, 2, 2), false,
       SGridExtras{}, "Invalid tile set: S-grid tile GridBound { lower: [3, 0, 0], upper: [6, 2, 2] } lies outside the grid GridBound { lower: [0, 0, 0], upper: [5, 2, 2] }"},
      {"outside the loaded bound", box(2, 0, 0, 5, 2, 2), box(0, 0, 0, 4, 2, 2), false, SGridExtras{},
       "Invalid tile set: S-grid tile GridBound { lower: [2, 0, 0], upper: [5, 2, 2] } lies outside the loaded bound GridBound { lower: [0, 0, 0], upper: [4, 2, 2] }"},
      {"other alignment", box(0, 0, 0, 5, 2, 2), whole, true, SGridExtras{},
       "Invalid tile set: S-grid tile GridBound { lower: [0, 0, 0], upper: [5, 2, 2] } holds node-aligned properties for a cell-aligned grid"},
      {"no extras", box(0, 0, 0, 5, 2, 2), whole, false, std::nullopt,
       std::string(kUnexpectedGeometryExtras)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LoadedPart> parts;
    parts.push_back(part_of(tile_of(whole, c.tile, c.tile_point_aligned), c.extras));
    BufferedSGrid target = target_of(whole, false);
    auto merged = merge_sgrid(api::helper::SGridParams{}, std::move(parts), target, c.loaded);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().display(), c.error);
    EXPECT_TRUE(target.points->empty());
  }
}

// ---- Dispatch from merge_into ---------------------------------------------------------------

DbGeometry stored_sgrid() {
  DbGeometry g;
  g.geom.geometry_type = GeometryType::SGrid;
  return g;
}

TEST(MergeIntoSGrid, ChecksParamsBoundAndTargetThenMerges) {
  const GridBound whole = box(0, 0, 0, 5, 2, 2);
  const auto run = [&](api::helper::GridParams params, std::optional<GridBound> bound,
                       BufferedGeometryData& target) {
    std::vector<LoadedPart> parts;
    parts.push_back(part_of(tile_of(whole, box(0, 0, 0, 3, 2, 2), false)));
    parts.push_back(part_of(tile_of(whole, box(2, 0, 0, 5, 2, 2), false)));
    return merge_into(bound, std::move(parts), std::move(params), stored_sgrid(), target);
  };
  const api::helper::GridParams sgrid_params = api::helper::grid_params::SGrid{};
  {
    BufferedGeometryData target = geo::make_geometry<geo::GeometryKind::SGrid>(target_of(whole, false));
    auto merged = run(api::helper::grid_params::No{}, whole, target);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().display(),
              fmt::format("{}: {}", kGridParamsNotSGrid, api::helper::kNotAnSGrid));
    merged = run(sgrid_params, std::nullopt, target);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().display(), kNoLoadedSGridBound);
    EXPECT_TRUE(geo::payload_if<geo::GeometryKind::SGrid>(target)->points->empty());
  }
  {
    BufferedGeometryData target = geo::make_geometry<geo::GeometryKind::Voxet>({});
    auto merged = run(sgrid_params, whole, target);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().display(), kNotAnSGridTarget);
  }
  {
    BufferedGeometryData target = geo::make_geometry<geo::GeometryKind::SGrid>(target_of(whole, false));
    auto merged = run(sgrid_params, whole, target);
    ASSERT_TRUE(merged) << merged.error().full();
    EXPECT_FALSE(merged->has_value());
    expect_whole_grid(*geo::payload_if<geo::GeometryKind::SGrid>(target), whole, false);
  }
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_merge
