#include "wuv_geometry/grids.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "wuv_geometry/error.hpp"
#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::grids {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const GridOrientation kUnit{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST(GridFromAxes, AcceptsOrRejectsAxisTriples) {
  struct Case {
    const char* name;
    Vec3 u, v, w;
    bool valid;
  };
  const Case cases[] = {
      {"orthogonal cells of any size", {2, 0, 0}, {0, 3, 0}, {0, 0, 4}, true},
      {"zero u below 2^-52", {1e-17, 0, 0}, {0, 1, 0}, {0, 0, 1}, false},
      {"tiny u above 2^-52", {1e-15, 0, 0}, {0, 1, 0}, {0, 0, 1}, true},
      {"u exactly 2^-52 is not zero", {2.220446049250313e-16, 0, 0}, {0, 1, 0}, {0, 0, 1}, true},
      {"zero w", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, false},
      {"u and v the same way", {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, false},
      {"v and w the same way", {1, 0, 0}, {0, 1, 1}, {0, 2, 2}, false},
      {"opposite directions are accepted", {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, true},
      {"skewed but not parallel", {1, 0, 0}, {1, 1e-3, 0}, {0, 0, 1}, true},
      {"coplanar is not checked", {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = grid_from_axes(c.u, c.v, c.w);
    ASSERT_EQ(result.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*result, (GridOrientation{c.u, c.v, c.w}));
      continue;
    }
    const auto* error = result.error().root_as<error::GeometryError>();
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(std::holds_alternative<error::InvalidGridOrientation>(*error));
    EXPECT_EQ(std::get<error::InvalidGridOrientation>(*error).axis,
              (std::array<Vec3, 3>{c.u, c.v, c.w}));
    EXPECT_EQ(result.error().display(), "Parallel vectors are not valid to describe a Grid.");
  }
}

TEST(GridFromAxes, PayloadIsAllThreeAxesWhateverTheCause) {
  const Vec3 u{1, 0, 0}, v{0, 0, 0}, w{3, 0, 0};
  const auto result = grid_from_axes(u, v, w);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(wuv::text::to_readable(*result.error().root_as<error::GeometryError>()),
            "InvalidGridOrientation { axis: [Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
            "Vec3 { u: 0.0, v: 0.0, w: 0.0 }, Vec3 { u: 3.0, v: 0.0, w: 0.0 }] }");
}

TEST(GridCoordinates, SolvesForTheCellVectors) {
  EXPECT_EQ(grid_coordinates_of_point({{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}, {0, 0, 0}, {10, 10, 10}),
            (GridCoordinates{5, 3.3333333333333335, 2.5}));
  EXPECT_EQ(grid_coordinates_of_point({{1, 1, 0}, {-1, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {1, 3, 5}),
            (GridCoordinates{2, 1, 5}));
  EXPECT_EQ(grid_coordinates_of_point(kUnit, {10, 20, 30}, {11.5, 19, 30}),
            (GridCoordinates{1.5, -1, 0}));
}

TEST(CellIndex, RoundsUpJustBelowAnIntegerAndTruncatesTowardZero) {
  struct Case {
    double coordinate;
    std::int64_t index;
  };
  const Case cases[] = {
      {2.9999995, 3}, {2.999998, 2}, {3.0, 3}, {3.7, 3},   {-0.0000005, 0},
      {-0.5, 0},      {-1.5, -1},    {kNaN, 0}, {1e300, INT64_MAX}, {-1e300, INT64_MIN},
      {kInf, INT64_MAX}, {-kInf, INT64_MIN}, {-9223372036854775808.0, INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coordinate);
    EXPECT_EQ(cell_index_of_point(kUnit, {0, 0, 0}, {c.coordinate, 0.25, 0}),
              (CellIndex{c.index, 0, 0}));
  }
  EXPECT_EQ(cell_index_of_point({{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}, {0, 0, 0}, {10, 10, 10}),
            (CellIndex{5, 3, 2}));
}

TEST(CellIndex, DegenerateOrientationGivesSaturatedOrZeroIndices) {
  // w = u + v: the determinant is zero.
  const GridOrientation coplanar{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const auto g = grid_coordinates_of_point(coplanar, {0, 0, 0}, {1, 2, 3});
  for (double x : g) EXPECT_FALSE(std::isfinite(x));
  const auto index = cell_index_of_point(coplanar, {0, 0, 0}, {1, 2, 3});
  for (std::size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const std::int64_t expected = std::isnan(g[n]) ? 0 : g[n] > 0 ? INT64_MAX : INT64_MIN;
    EXPECT_EQ(index[n], expected);
  }
}

TEST(GridNodeElevation, PlacesTheNodeInPlanViewWithItsHeight) {
  properties::Float64Store heights;
  for (int n = 0; n < 6; ++n) heights.push(n == 4 ? std::nullopt : std::optional(100.0 + n));
  const GridOrientation orientation{{2, 0, 7}, {0, 3, 9}, {0, 0, 1}};
  const Point origin{10, 20, 1000};
  // Row length 3: node (2, 1) is index 5.
  EXPECT_EQ(grid_node_elevation_point(origin, orientation, 3, 2, 1, heights),
            (Point{14, 23, 105}));
  EXPECT_EQ(grid_node_elevation_point(origin, orientation, 3, 0, 0, heights),
            (Point{10, 20, 100}));
  // Flagged missing: nothing, even though the slot holds a finite 0.0.
  EXPECT_EQ(grid_node_elevation_point(origin, orientation, 3, 1, 1, heights), std::nullopt);
}

TEST(GridNodeElevation, NodesOutsideTheHeightsAreProgrammingErrors) {
  properties::Float64Store heights;
  heights.push(1.0);
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  EXPECT_THROW((void)grid_node_elevation_point({}, kUnit, 3, 1, 0, heights), wuv::Panic);
  EXPECT_THROW((void)grid_node_elevation_point({}, kUnit, huge, 0, 2, heights), wuv::Panic);
  EXPECT_THROW((void)grid_node_elevation_point({}, kUnit, 1, huge, 1, heights), wuv::Panic);
}

TEST(GridOrientationText, ListsTheThreeDirections) {
  EXPECT_EQ(wuv::text::to_readable(GridOrientation{{1, 0, 0}, {0, 2, 0}, {0, 0, 0.5}}),
            "GridOrientation { u_direction: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
            "v_direction: Vec3 { u: 0.0, v: 2.0, w: 0.0 }, "
            "w_direction: Vec3 { u: 0.0, v: 0.0, w: 0.5 } }");
}

} // namespace
} // namespace wuv_geometry::grids
