#include "wuv_geometry/grids/grid_bounds.hpp"

#include <limits>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"

namespace wuv_geometry::grids::grid_bounds {
namespace {

const GridOrientation kUnit{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A stream over per-cell runs held in a vector; counts how many items were taken.
template <class T>
struct RunStream {
  std::vector<std::optional<std::vector<T>>> cells;
  std::size_t taken = 0;
  std::optional<std::optional<std::span<const T>>> next() {
    if (taken == cells.size()) return std::nullopt;
    const auto& cell = cells[taken++];
    if (!cell) return std::optional<std::span<const T>>{};
    return std::optional<std::span<const T>>(std::span<const T>(*cell));
  }
};

template <class T, class Filter>
std::vector<std::optional<std::vector<T>>> drain(Filter filter) {
  std::vector<std::optional<std::vector<T>>> out;
  while (auto cell = filter.next()) out.push_back(std::move(*cell));
  return out;
}

TEST(FilterCellsInBound, KeepsTheCellsOfTheSourceBlockThatLieInTheTarget) {
  using Cells = std::vector<std::optional<std::vector<double>>>;
  struct Case {
    const char* name;
    GridBound source;
    GridBound target;
    Cells in;
    Cells out;
  };
  const Cells four{{{1.0}}, {{2.0, 2.5}}, {{3.0}}, {{4.0}}};
  const Case cases[] = {
      {"same block; items past it dropped", {{0, 0, 0}, {2, 1, 1}}, {{0, 0, 0}, {2, 1, 1}}, four,
       Cells{{{1.0}}, {{2.0, 2.5}}}},
      {"second and fourth cell", {{10, 20, 0}, {12, 22, 1}}, {{11, 20, 0}, {12, 22, 1}}, four,
       Cells{{{2.0, 2.5}}, {{4.0}}}},
      {"disjoint target", {{0, 0, 0}, {2, 2, 1}}, {{5, 5, 5}, {6, 6, 6}}, four, Cells{}},
      {"zero extent keeps nothing", {{0, 0, 0}, {2, 0, 1}}, {{0, 0, 0}, {2, 2, 1}}, four, Cells{}},
      {"a cell without a value stays one", {{0, 0, 0}, {2, 1, 1}}, {{1, 0, 0}, {2, 1, 1}},
       Cells{{{1.0}}, std::nullopt}, Cells{std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunStream<double> stream{c.in};
    EXPECT_EQ(drain<double>(filter_cells_in_bound<double>(std::move(stream), c.source, c.target)),
              c.out);
  }
}

TEST(FilterCellsInBound, ByteRunsAreCopiedAndTheStreamIsDrained) {
  std::vector<std::uint8_t> kept{7, 8};
  RunStream<std::uint8_t> stream{{std::vector<std::uint8_t>{1}, kept, std::vector<std::uint8_t>{9}}};
  struct Borrowed {
    RunStream<std::uint8_t>* stream;
    auto next() { return stream->next(); }
  };
  auto filter = filter_cells_in_bound<std::uint8_t>(Borrowed{&stream}, GridBound{{0, 0, 0}, {2, 1, 1}},
                                                    GridBound{{1, 0, 0}, {2, 1, 1}});
  auto first = filter.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, kept);
  EXPECT_FALSE(filter.next());
  EXPECT_EQ(stream.taken, 3u);
}

TEST(FlatIndex, NumbersPositionsXFastestThenYThenZ) {
  struct Case {
    const char* name;
    GridBound bound;
    std::uint64_t f;
    std::optional<CellIndex> ijk;
  };
  const Case cases[] = {
      {"inside", {{0, 0, 0}, {3, 2, 2}}, 7, CellIndex{1, 0, 1}},
      {"first", {{0, 0, 0}, {3, 2, 2}}, 0, CellIndex{0, 0, 0}},
      {"last", {{0, 0, 0}, {3, 2, 2}}, 11, CellIndex{2, 1, 1}},
      {"at the count", {{0, 0, 0}, {3, 2, 2}}, 12, std::nullopt},
      {"offset lower", {{10, 20, 30}, {12, 22, 31}}, 3, CellIndex{11, 21, 30}},
      {"upper below lower keeps a positive extent", {{5, 0, 0}, {2, 1, 1}}, 2, CellIndex{7, 0, 0}},
      {"zero extent has no positions", {{0, 0, 0}, {3, 0, 2}}, 0, std::nullopt},
      {"full int64 range on x", {{kMin, 0, 0}, {kMax, 1, 1}}, 18446744073709551614ULL,
       CellIndex{kMax - 1, 0, 0}},
      {"count beyond 64 bits", {{kMin, kMin, 0}, {kMax, kMax, 1}}, 0, std::nullopt},
      {"position beyond int64", {{kMax, 0, 0}, {0, 1, 1}}, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ijk_of_flat_index(c.bound, c.f), c.ijk);
  }
}

TEST(FlatIndex, ExtentsAndCountsNeverOverflow) {
  EXPECT_EQ(extent({{kMin, 0, 0}, {kMax, 0, 0}}, 0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(extent({{kMax, 0, 0}, {kMin, 0, 0}}, 0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(position_count({{0, 0, 0}, {3, 2, 2}}), 12U);
  EXPECT_EQ(position_count({{0, 0, 0}, {1 << 22, 1 << 21, 1 << 21}}), std::nullopt);
  EXPECT_EQ(position_count({{0, 0, 0}, {1LL << 32, 1LL << 32, 0}}), 0U);
}

TEST(FlatIndexWithin, TestsThePositionAgainstTheInnerBound) {
  const GridBound outer{{0, 0, 0}, {3, 2, 2}};
  for (std::uint64_t f = 0; f < 14; ++f) EXPECT_EQ(flat_index_within(outer, outer, f), f < 12);
  const GridBound inner{{1, 1, 0}, {3, 2, 1}};
  // Positions (1,1,0) and (2,1,0) are numbers 4 and 5.
  for (std::uint64_t f = 0; f < 12; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(flat_index_within(outer, inner, f), f == 4 || f == 5);
  }
}

TEST(GridBoundForBox, TakesMinimumAndMaximumCornerCells) {
  struct Case {
    const char* name;
    BoundingBox box;
    GridBound bound;
  };
  const Case cases[] = {
      {"inside cells", {{0.5, 0.5, 0.5}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}},
       {{0, 0, 0}, {2, 2, 2}}},
      {"far corner on a cell boundary", {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}},
       {{0, 0, 0}, {3, 3, 3}}},
      {"negative edges", {{2.5, 2.5, 2.5}, {-2, 0, 0}, {0, -2, 0}, {0, 0, -2}},
       {{0, 0, 0}, {2, 2, 2}}},
      {"corner just below an index", {{0, 0, 0}, {2.9999995, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {{0, 0, 0}, {3, 1, 1}}},
      {"negative coordinates truncate toward zero",
       {{-1.5, -0.5, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grid_bound_for_bounding_box({0, 0, 0}, kUnit, c.box), c.bound);
  }
}

TEST(GridBoundForBox, UsesTheGridOriginAndCellVectors) {
  const GridOrientation orientation{{2, 0, 0}, {0, 4, 0}, {0, 0, 0.5}};
  const BoundingBox box{{11, 22, 0}, {4, 0, 0}, {0, 8, 0}, {0, 0, 1}};
  EXPECT_EQ(grid_bound_for_bounding_box({10, 20, -1}, orientation, box),
            (GridBound{{0, 0, 2}, {2, 2, 4}}));
}

TEST(GridBoundForBox, DegenerateOrientationSaturates) {
  const GridOrientation flat{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const BoundingBox box{{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const GridBound bound = grid_bound_for_bounding_box({0, 0, 0}, flat, box);
  for (std::size_t n = 0; n < 3; ++n) {
    for (const auto x : {bound.lower[n], bound.upper[n]})
      EXPECT_TRUE(x == 0 || x == kMin || x == kMax) << x;
  }
}

TEST(GridBoundText, ShowsLowerAndUpper) {
  EXPECT_EQ(wuv::text::to_readable(GridBound{{0, -1, 2}, {3, 4, 5}}),
            "GridBound { lower: [0, -1, 2], upper: [3, 4, 5] }");
}

} // namespace
} // namespace wuv_geometry::grids::grid_bounds

namespace wuv_geometry::grids::grid_bounds {
namespace {

std::vector<std::string> capture(std::string_view filter, const auto& action) {
  wuv::testing::TraceRecorder recorder(filter);
  action();
  return recorder.lines();
}

TEST(GridBoundForBox, LogsItsInputsCornerCellsAndIndexLists) {
  const BoundingBox box{{0.5, 0.5, 0.5}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
  const auto lines = capture("off,wuv_geometry::grids::grid_bounds=trace",
                             [&] { (void)grid_bound_for_bounding_box({0, 0, 0}, kUnit, box); });
  const std::string t = "wuv_geometry::grids::grid_bounds: ";
  const std::vector<std::string> expected{
      "DEBUG " + t + "Origin: Point { x: 0.0, y: 0.0, z: 0.0 }",
      "DEBUG " + t +
          "Orientation: GridOrientation { u_direction: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
          "v_direction: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, "
          "w_direction: Vec3 { u: 0.0, v: 0.0, w: 1.0 } }",
      "DEBUG " + t +
          "BBox: BoundingBox { o: Point { x: 0.5, y: 0.5, z: 0.5 }, "
          "u: Vec3 { u: 2.0, v: 0.0, w: 0.0 }, v: Vec3 { u: 0.0, v: 2.0, w: 0.0 }, "
          "w: Vec3 { u: 0.0, v: 0.0, w: 2.0 } }",
      "TRACE " + t + "E1: [0, 0, 0]",
      "TRACE " + t + "E2: [2, 0, 0]",
      "TRACE " + t + "E3: [0, 2, 0]",
      "TRACE " + t + "E4: [0, 0, 2]",
      "TRACE " + t + "E5: [2, 2, 0]",
      "TRACE " + t + "E6: [2, 0, 2]",
      "TRACE " + t + "E7: [0, 2, 2]",
      "TRACE " + t + "E8: [2, 2, 2]",
      "TRACE " + t + "X: [0, 2, 0, 0, 2, 2, 0, 2]",
      "TRACE " + t + "Y: [0, 0, 2, 0, 2, 0, 2, 2]",
      "TRACE " + t + "Z: [0, 0, 0, 2, 0, 2, 2, 2]",
  };
  EXPECT_EQ(lines, expected);
}

TEST(CellIndexTrace, LogsCoordinatesTruncatedAndFinalIndices) {
  const auto lines = capture("off,wuv_geometry::grids=trace", [&] {
    (void)cell_index_of_point(kUnit, {0, 0, 0}, {2.9999995, -1.5, 1});
  });
  const std::vector<std::string> expected{
      "TRACE wuv_geometry::grids: 2.9999995 -1.5 1.0",
      "TRACE wuv_geometry::grids: 2.9999995 -1.5 1.0",
      "TRACE wuv_geometry::grids: 2 -1 1",
      "TRACE wuv_geometry::grids: 3 -1 1",
  };
  EXPECT_EQ(lines, expected);
}

} // namespace
} // namespace wuv_geometry::grids::grid_bounds
