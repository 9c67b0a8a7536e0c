#include "wuv_storage/tiling/kd_tiling/grid_tiler.hpp"

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler {
namespace {

using wuv_geometry::buffered_geometry::RawProperty;
namespace properties = wuv_geometry::properties;

GridBound box(std::int64_t x0, std::int64_t y0, std::int64_t z0, std::int64_t x1, std::int64_t y1,
              std::int64_t z1) {
  return GridBound{{x0, y0, z0}, {x1, y1, z1}};
}

bool is_invalid_tile_set(const wuv::Report& report) {
  const auto* error = report.root_as<StorageError>();
  return error != nullptr && std::holds_alternative<storage_error::InvalidTileSet>(*error);
}

TEST(GridTilerTileSize, EdgesFollowTheConfiguredCellCount) {
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>> cases{
      {0, 0, 0, 0},         {1, 1, 1, 1},          {2, 2, 1, 1},       {3, 2, 1, 1},
      {5, 2, 2, 1},         {6, 2, 2, 1},          {7, 2, 2, 2},       {9, 3, 2, 2},
      {28, 4, 3, 3},        {100, 5, 5, 4},        {1000, 10, 10, 10}, {1001, 11, 10, 10},
      {4096, 16, 16, 16},   {5000, 18, 17, 17},    {10000, 22, 22, 21}, {65536, 41, 40, 40},
      {100000, 47, 46, 46}, {1000000, 100, 100, 100}};
  for (const auto& [n, u, v, w] : cases) {
    const GridTiler t = tile_size_from_cell_count(n, GridBound{}, GridBound{}, nullptr);
    EXPECT_EQ(std::make_tuple(t.u, t.v, t.w), std::make_tuple(u, v, w)) << "n=" << n;
  }
}

TEST(GridTilerTileSize, PerfectCubesAndHugeCountsDoNotOverflow) {
  for (std::uint64_t c = 2; c < 300; ++c) {
    const GridTiler t = tile_size_from_cell_count(c * c * c, GridBound{}, GridBound{}, nullptr);
    EXPECT_EQ(std::make_tuple(t.u, t.v, t.w), std::make_tuple(c, c, c)) << c;
  }
  const GridTiler t = tile_size_from_cell_count(std::numeric_limits<std::uint64_t>::max(),
                                                GridBound{}, GridBound{}, nullptr);
  const unsigned __int128 product = static_cast<unsigned __int128>(t.u) * t.v * t.w;
  EXPECT_GE(t.u, 2642245u);
  EXPECT_GT(product, static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max()) / 2);
}

TEST(GridTilerTileSize, LogsBoundsAndEdges) {
  wuv::testing::TraceRecorder recorder("wuv_storage::tiling::kd_tiling::grid_tiler=debug");
  tile_size_from_cell_count(100, box(0, 0, 0, 2, 2, 2), box(0, 0, 0, 1, 1, 1), nullptr);
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"Global bounds", "TileSize"}));
  EXPECT_EQ(recorder.events().at(1).fields, "u=5 v=5 w=4");
}

TEST(GridTilerBlocks, CountsAndBoundsOfTheWorkedGrid) {
  const GridBound cells = box(0, 0, 0, 100, 80, 50);
  const GridTiler t = tile_size_from_cell_count(4096, cells, cells, nullptr);
  EXPECT_EQ(tile_counts_per_axis(t).value(), (TileCounts{7, 5, 4}));
  EXPECT_EQ(block_count(t).value(), 140u);
  const std::vector<std::pair<std::uint64_t, GridBound>> blocks{
      {0, box(0, 0, 0, 16, 16, 16)},
      {6, box(96, 0, 0, 100, 16, 16)},
      {7, box(0, 16, 0, 16, 32, 16)},
      {139, box(96, 64, 48, 100, 80, 50)}};
  for (const auto& [n, expected] : blocks) EXPECT_EQ(block_bound(t, n).value(), expected) << n;
  const auto beyond = block_bound(t, 140);
  ASSERT_FALSE(beyond);
  EXPECT_TRUE(is_invalid_tile_set(beyond.error()));
}

TEST(GridTilerBlocks, OffsetGridsAndEmptyAxes) {
  // 100 cells per tile over 12 x 5 x 3 cells starting at (-4, 10, 7): edges 5, 5, 4.
  const GridBound cells = box(-4, 10, 7, 8, 15, 10);
  const GridTiler t = tile_size_from_cell_count(100, cells, cells, nullptr);
  EXPECT_EQ(tile_counts_per_axis(t).value(), (TileCounts{3, 1, 1}));
  EXPECT_EQ(block_bound(t, 2).value(), box(6, 10, 7, 8, 15, 10));
  const GridTiler flat = tile_size_from_cell_count(100, box(0, 0, 0, 10, 10, 0),
                                                   box(0, 0, 0, 10, 10, 0), nullptr);
  EXPECT_EQ(tile_counts_per_axis(flat).value(), (TileCounts{2, 2, 0}));
  EXPECT_TRUE(is_invalid_tile_set(block_bound(flat, 0).error()));
}

TEST(GridTilerBlocks, ZeroEdgesAndOverflowingCountsFail) {
  const GridBound cells = box(0, 0, 0, 10, 10, 10);
  EXPECT_TRUE(is_invalid_tile_set(
      tile_counts_per_axis(tile_size_from_cell_count(0, cells, cells, nullptr)).error()));
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  const GridBound huge = box(lo, lo, lo, hi, hi, hi);
  const GridTiler t = tile_size_from_cell_count(1, huge, huge, nullptr);
  EXPECT_TRUE(is_invalid_tile_set(tile_counts_per_axis(t).error()));
  EXPECT_TRUE(is_invalid_tile_set(block_bound(t, 0).error()));
  // Counts that fit, corners that do not: a grid starting near the end of the index range.
  const GridBound edge = box(hi - 3, 0, 0, hi, 1, 1);
  const GridTiler e = tile_size_from_cell_count(8, edge, edge, nullptr); // edges 2, 2, 2
  EXPECT_EQ(block_bound(e, 1).value(), box(hi - 1, 0, 0, hi, 1, 1));
}

TEST(GridTilerBlocks, LayoutBlocksAndLayerPredicates) {
  const GridBlockLayout cells{box(0, 0, 0, 100, 80, 50), {16, 16, 16}, {7, 5, 4}};
  EXPECT_EQ(block_cell_count(cells, 6).value(), 1024u);
  EXPECT_EQ(block_cell_count(cells, 139).value(), 128u);
  const GridBlockLayout nodes{box(0, 0, 0, 101, 81, 51), {16, 16, 16}, {7, 5, 4}};
  EXPECT_EQ(block_bounds_inclusive(nodes, 139).value(), box(96, 64, 48, 101, 81, 51));
  EXPECT_EQ(block_cell_count_inclusive(nodes, 139).value(), 255u);
  EXPECT_EQ(block_bounds_inclusive(cells, 0).value(), box(0, 0, 0, 17, 17, 17));
  EXPECT_EQ(max_block_node_count(cells), 17u * 17u * 17u);
  EXPECT_FALSE(block_cell_count(cells, 140));

  const GridBlockLayout stack{box(0, 0, 0, 10, 10, 100), {16, 16, 16}, {1, 1, 7}};
  for (const auto& [x, split, node_split] :
       std::vector<std::tuple<std::uint64_t, bool, bool>>{{0, false, false},
                                                          {1600, true, false},
                                                          {1601, false, false},
                                                          {1700, false, true},
                                                          {3200, true, false},
                                                          {3300, false, true},
                                                          {10000, false, false}}) {
    EXPECT_EQ(is_layer_split_index(stack, x), split) << x;
    EXPECT_EQ(sgrid::is_node_layer_split_index(stack, x), node_split) << x;
  }
  // With one node layer per block every layer from the third on starts a new layer of blocks.
  const GridBlockLayout thin{box(0, 0, 0, 10, 10, 100), {16, 16, 1}, {1, 1, 99}};
  EXPECT_FALSE(sgrid::is_node_layer_split_index(thin, 100));
  EXPECT_TRUE(sgrid::is_node_layer_split_index(thin, 200));
  EXPECT_TRUE(sgrid::is_node_layer_split_index(thin, 300));
  EXPECT_FALSE(sgrid::is_node_layer_split_index(thin, 301));
  const GridBlockLayout no_edge{box(0, 0, 0, 10, 10, 100), {0, 0, 0}, {1, 1, 1}};
  EXPECT_FALSE(is_layer_split_index(no_edge, 0));
}

// ---- ordering and grouping ----

struct Part {
  std::optional<GridBound> bound;
  int id = 0;
};
const std::optional<GridBound>& bound_of(const Part& p) { return p.bound; }

Part part_at(std::int64_t x, std::int64_t y, std::int64_t z, int id, std::int64_t extent = 10) {
  return Part{box(x, y, z, x + extent, y + extent, z + extent), id};
}

std::vector<int> ids(const std::vector<Part>& parts) {
  std::vector<int> out;
  for (const Part& p : parts) out.push_back(p.id);
  return out;
}

TEST(GridTilerOrder, SortsByLowerCornerZThenYThenXStably) {
  std::vector<Part> parts{part_at(0, 0, 16, 1), part_at(0, 16, 0, 2), part_at(16, 0, 0, 3),
                          part_at(0, 0, -16, 4), part_at(16, 0, 0, 5, 3)};
  ASSERT_TRUE(sort_tiles_by_grid_bound(parts, bound_of));
  EXPECT_EQ(ids(parts), (std::vector<int>{4, 3, 5, 2, 1}));
}

TEST(GridTilerOrder, MissingBoundFailsOnlyWhenAComparisonIsNeeded) {
  std::vector<Part> one{Part{std::nullopt, 1}};
  EXPECT_TRUE(sort_tiles_by_grid_bound(one, bound_of));
  std::vector<Part> two{part_at(5, 0, 0, 1), Part{std::nullopt, 2}};
  const auto sorted = sort_tiles_by_grid_bound(two, bound_of);
  ASSERT_FALSE(sorted);
  EXPECT_EQ(sorted.error().root_display(), "Gridbound is set");
  EXPECT_EQ(ids(two), (std::vector<int>{1, 2}));
}

std::vector<std::vector<int>> layer_ids(const PartLayer<Part>& layer) {
  std::vector<std::vector<int>> out;
  for (const auto& row : layer) out.push_back(ids(row));
  return out;
}

TEST(GridTilerGroup, YieldsLayersOfRows) {
  PartCursor<Part> cursor{{part_at(0, 0, 0, 1), part_at(10, 0, 0, 2), part_at(0, 10, 0, 3),
                           part_at(10, 10, 0, 4), part_at(0, 0, 5, 5)}};
  auto first = group_sub_grids(cursor, bound_of);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(layer_ids(**first), (std::vector<std::vector<int>>{{1, 2}, {3, 4}}));
  auto second = group_sub_grids(cursor, bound_of);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(layer_ids(**second), (std::vector<std::vector<int>>{{5}}));
  for (int i = 0; i < 2; ++i) {
    auto done = group_sub_grids(cursor, bound_of);
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
  }
}

TEST(GridTilerGroup, GroupsConsecutiveRunsOnly) {
  PartCursor<Part> cursor{{part_at(0, 0, 0, 1), part_at(0, 10, 0, 2), part_at(5, 0, 0, 3),
                           part_at(9, 0, 0, 4, 3)}};
  auto layer = group_sub_grids(cursor, bound_of);
  ASSERT_TRUE(layer && *layer);
  EXPECT_EQ(layer_ids(**layer), (std::vector<std::vector<int>>{{1}, {2}, {3, 4}}));
}

TEST(GridTilerGroup, MissingBoundFailsEvenOnTheNextLayersFirstPart) {
  PartCursor<Part> cursor{{part_at(0, 0, 0, 1), Part{std::nullopt, 2}}};
  auto layer = group_sub_grids(cursor, bound_of);
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.error().root_display(), "Grid bound is set");
}

// ---- appends ----

RawProperty float_property(std::string name, std::vector<std::optional<double>> values) {
  RawProperty p{std::move(name), properties::new_container(properties::PropertyKind::Float64)};
  for (auto v : values)
    EXPECT_TRUE(properties::push_value(p.data, properties::PropertyValue(std::in_place_index<1>, v)));
  return p;
}

std::vector<std::optional<double>> floats(const RawProperty& p) {
  std::vector<std::optional<double>> out;
  for (std::size_t i = 0; i < properties::len(p.data); ++i)
    out.push_back(std::get<1>(*properties::get_value_at(p.data, i)));
  return out;
}

TEST(GridTilerMergeProperties, AppendsTheRangeWithMissingMarks) {
  const RawProperty source = float_property("a", {1.0, std::nullopt, 3.0, 4.0, 5.0});
  RawProperty target = float_property("a", {9.0});
  ASSERT_TRUE(merge_properties(source, target, GridBound{}, 0, 3));
  EXPECT_EQ(floats(target), (std::vector<std::optional<double>>{9.0, 1.0, std::nullopt, 3.0, 4.0}));
  ASSERT_TRUE(merge_properties(source, target, GridBound{}, 4, 4));
  ASSERT_TRUE(merge_properties(source, target, GridBound{}, 3, 2));
  EXPECT_EQ(floats(target).size(), 6u);
  EXPECT_EQ(floats(target).back(), 5.0);
}

TEST(GridTilerMergeProperties, CopiesSharedTargetsAndTexts) {
  RawProperty source{"t", properties::new_container(properties::PropertyKind::String)};
  for (const char* text : {"x", "yy", "zzz"})
    ASSERT_TRUE(properties::push_value(
        source.data, properties::PropertyValue(std::in_place_index<4>, std::string(text))));
  RawProperty target{"t", properties::new_container(properties::PropertyKind::String)};
  const RawProperty other = target; // shares the store
  ASSERT_TRUE(merge_properties(source, target, GridBound{}, 1, 2));
  EXPECT_EQ(properties::len(target.data), 2u);
  EXPECT_EQ(properties::len(other.data), 0u);
  EXPECT_EQ(std::get<4>(*properties::get_value_at(target.data, 1)), "zzz");
}

TEST(GridTilerMergeProperties, MismatchAndOutOfRangeFailWithoutAppending) {
  wuv::testing::TraceRecorder recorder("wuv_storage::tiling::kd_tiling::grid_tiler=error");
  const RawProperty source = float_property("a", {1.0, 2.0});
  RawProperty ints{"a", properties::new_container(properties::PropertyKind::Integer)};
  const auto mismatch = merge_properties(source, ints, GridBound{}, 0, 1);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().root_display(), "internal error: entered unreachable code");
  EXPECT_EQ(properties::len(ints.data), 0u);
  ASSERT_EQ(recorder.lines().size(), 1u);
  EXPECT_EQ(recorder.lines()[0],
            "ERROR wuv_storage::tiling::kd_tiling::grid_tiler: Failed to merge properties due to "
            "type mismatch a=Float64 b=Integer");
  RawProperty target = float_property("a", {});
  EXPECT_FALSE(merge_properties(source, target, GridBound{}, 1, 2));
  EXPECT_FALSE(merge_properties(source, target, GridBound{}, 0,
                                std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(properties::len(target.data), 0u);
}

RegionFlags flags_of(std::uint64_t esize, std::uint64_t offset, std::vector<std::uint8_t> data) {
  RegionFlags f;
  f.flag_esize = esize;
  f.flag_offset = offset;
  f.flag_data = wuv_geometry::grids::region_flags::FlagBuffer(std::move(data));
  return f;
}

TEST(GridTilerMergeRegionFlags, AppendsRecordsFromTheirOffset) {
  const std::optional<RegionFlags> sub = flags_of(3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  std::optional<RegionFlags> target = flags_of(3, 1, {0xAA});
  const std::optional<RegionFlags> other = target; // shares the buffer
  ASSERT_TRUE(merge_region_flags(1, 2, sub, target, GridBound{}));
  EXPECT_EQ(*target->flag_data, (std::vector<std::uint8_t>{0xAA, 5, 6, 8, 9}));
  EXPECT_EQ(*other->flag_data, (std::vector<std::uint8_t>{0xAA}));
  ASSERT_TRUE(merge_region_flags(2, 1, sub, target, GridBound{}));
  EXPECT_EQ(target->flag_data->size(), 5u);
  std::optional<RegionFlags> none;
  EXPECT_TRUE(merge_region_flags(0, 5, std::nullopt, none, GridBound{}));
}

TEST(GridTilerMergeRegionFlags, MismatchAndOutOfRangeFail) {
  const std::optional<RegionFlags> sub = flags_of(2, 0, {1, 2, 3, 4});
  std::optional<RegionFlags> none;
  const auto one_sided = merge_region_flags(3, 1, sub, none, GridBound{});
  ASSERT_FALSE(one_sided);
  EXPECT_EQ(one_sided.error().root_display(),
            "internal error: entered unreachable code: Either both subvoxet and final voxet have "
            "flags or they both don't.");
  std::optional<RegionFlags> target = flags_of(2, 0, {});
  const auto beyond = merge_region_flags(1, 2, sub, target, box(0, 0, 0, 2, 1, 1));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().root_display(),
            "internal error: entered unreachable code: We cannot possibly be out of "
            "bounds.(Start=1,End=2,idx=2, localbounds=GridBound { lower: [0, 0, 0], upper: [2, 1, "
            "1] },sub_voxet_flags.len()=2");
  EXPECT_TRUE(target->flag_data->empty());
  EXPECT_FALSE(merge_region_flags(0, std::numeric_limits<std::uint64_t>::max(), sub, target,
                                  GridBound{}));
  const std::optional<RegionFlags> broken = flags_of(0, 0, {1});
  EXPECT_FALSE(merge_region_flags(0, 0, broken, target, GridBound{}));
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::grid_tiler
