#include "wuv_geometry/s_grids/cell_centers.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_geometry::s_grids::cell_centers {
namespace {

// Nodes at unit spacing from (0, 0, 0), first index fastest.
std::vector<Point> unit_nodes(int nx, int ny, int nz) {
  std::vector<Point> points;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) points.push_back(Point{double(i), double(j), double(k)});
  return points;
}

TEST(CellCenters, AveragesTheEightCornersOfEveryCellInCellOrder) {
  struct Case {
    const char* name;
    GridBound bound;
    std::vector<Point> points;
    std::string centers;
  };
  const Case cases[] = {
      {"one cell", {{0, 0, 0}, {2, 2, 2}}, unit_nodes(2, 2, 2), "[Point { x: 0.5, y: 0.5, z: 0.5 }]"},
      {"first axis fastest", {{0, 0, 0}, {3, 2, 2}}, unit_nodes(3, 2, 2),
       "[Point { x: 0.5, y: 0.5, z: 0.5 }, Point { x: 1.5, y: 0.5, z: 0.5 }]"},
      {"second axis next", {{0, 0, 0}, {2, 3, 3}}, unit_nodes(2, 3, 3),
       "[Point { x: 0.5, y: 0.5, z: 0.5 }, Point { x: 0.5, y: 1.5, z: 0.5 }, "
       "Point { x: 0.5, y: 0.5, z: 1.5 }, Point { x: 0.5, y: 1.5, z: 1.5 }]"},
      {"twisted cell",
       {{0, 0, 0}, {2, 2, 2}},
       {{0, 0, 0}, {2, 0, 1}, {0, 3, 0}, {1, 1, 1}, {0, 0, 4}, {1, 0, 5}, {0, 2, 3}, {4, 2, 2}},
       "[Point { x: 1.0, y: 1.0, z: 2.0 }]"},
      // Summed in corner order, then scaled: 1e16 absorbs the ones that follow it.
      {"corner order of the sum",
       {{0, 0, 0}, {2, 2, 2}},
       {{1e16, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {-1e16, 0, 0}, {1, 0, 0}, {1, 0, 0},
        {1, 0, 0}},
       "[Point { x: 0.375, y: 0.0, z: 0.0 }]"},
      {"one node along z", {{0, 0, 0}, {3, 3, 1}}, unit_nodes(3, 3, 1), "[]"},
      {"no nodes", {{0, 0, 0}, {0, 3, 3}}, {}, "[]"},
      // Extents are |upper - lower|; the indices themselves do not enter.
      {"upper below lower", {{5, -1, 9}, {3, -3, 7}}, unit_nodes(2, 2, 2),
       "[Point { x: 0.5, y: 0.5, z: 0.5 }]"},
      // Laid out as 2 x 2 x 2 nodes, the first eight points of a 3 x 2 x 2 lattice.
      {"extra points unused", {{0, 0, 0}, {2, 2, 2}}, unit_nodes(3, 2, 2),
       "[Point { x: 0.875, y: 0.375, z: 0.25 }]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto centers = cell_centers(c.bound, c.points);
    ASSERT_TRUE(centers.has_value()) << centers.error().display();
    EXPECT_EQ(wuv::text::to_readable(*centers), c.centers);
    EXPECT_EQ(centers->capacity(), centers->size());
  }
}

TEST(CellCenters, RefusesNodeListsTheBoundCannotHave) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    GridBound bound;
    std::vector<Point> points;
    std::string message;
  };
  const Case cases[] = {
      {"short list", {{0, 0, 0}, {2, 2, 2}}, unit_nodes(7, 1, 1),
       "Invalid SGrid: 7 node points for 8 nodes"},
      {"nodes past 64 bits", {{0, 0, 0}, {kMax, kMax, 2}}, unit_nodes(2, 2, 2),
       "Invalid SGrid: the node count of the bounds does not fit 64 bits"},
      {"huge bound", {{0, 0, 0}, {kMax, 1, 2}}, unit_nodes(2, 2, 2),
       "Invalid SGrid: 8 node points for 18446744073709551614 nodes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto centers = cell_centers(c.bound, c.points);
    ASSERT_FALSE(centers.has_value());
    EXPECT_EQ(centers.error().display(), c.message);
  }
}

} // namespace
} // namespace wuv_geometry::s_grids::cell_centers
