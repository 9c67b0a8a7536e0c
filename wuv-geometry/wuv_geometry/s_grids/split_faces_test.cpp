#include "wuv_geometry/s_grids/split_faces.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::s_grids::split_faces {
namespace {

using buffered_geometry::new_split_face;
using split_nodes::FullSplitNode;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

BufferedSplitFace face_of(std::vector<std::uint64_t> indices, std::vector<std::uint8_t> orients) {
  BufferedSplitFace face = new_split_face(true, "fault", indices.size());
  for (std::size_t c = 0; c < indices.size(); ++c) push_cell(face, indices[c], orients[c]);
  return face;
}

TEST(PushCell, CountsCellsAndCopiesListsSharedWithAnotherHolder) {
  BufferedSplitFace face = new_split_face(false, "f", 3);
  EXPECT_EQ(push_cell(face, 7, 1), 1u);
  const BufferedSplitFace other = face;
  EXPECT_EQ(push_cell(face, 8, 2), 2u);
  EXPECT_EQ(push_cell(face, 9, 3), 3u);
  EXPECT_EQ(*face.cell_indices, (std::vector<std::uint64_t>{7, 8, 9}));
  EXPECT_EQ(*face.cell_orientations, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(*other.cell_indices, (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(*other.cell_orientations, (std::vector<std::uint8_t>{1}));
}

TEST(ToCellPositions, KeepsCellsInsideTheBoundAsPositions) {
  const GridBound four_three_two{{10, 20, 30}, {14, 23, 32}};
  struct Case {
    std::string name;
    GridBound bound;
    std::vector<std::uint64_t> indices;
    std::vector<CellIndex> cells;
    std::vector<std::uint8_t> orientations;
  };
  const Case cases[] = {
      {"4 x 3 x 2 cells", four_three_two, {13, 24, 0, 23},
       {{11, 20, 31}, {10, 20, 30}, {13, 22, 31}}, {1, 3, 4}},
      {"upper below lower counts from lower", {{14, 23, 32}, {10, 20, 30}}, {13},
       {{15, 23, 33}}, {1}},
      {"zero extent drops all", {{10, 20, 30}, {14, 20, 32}}, {0, 1}, {}, {}},
      {"largest flat number dropped", four_three_two,
       {std::numeric_limits<std::uint64_t>::max()}, {}, {}},
      {"positions beyond int64 dropped", {{kMax - 1, 0, 0}, {kMax - 5, 1, 1}}, {0, 3},
       {{kMax - 1, 0, 0}}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> orients;
    for (std::size_t n = 0; n < c.indices.size(); ++n) orients.push_back(std::uint8_t(n + 1));
    const SplitFaceCells got = to_cell_positions(face_of(c.indices, orients), c.bound);
    EXPECT_EQ(got, (SplitFaceCells{"fault", c.cells, c.orientations, true}));
  }
}

TEST(ToCellPositionsIn, KeepsOnlyAllowedCellsInFaceOrder) {
  const BufferedSplitFace face = face_of({13, 2, 5, 40, 5, 13}, {1, 2, 3, 4, 5, 6});
  const GridBound bound{{10, 20, 30}, {14, 23, 32}};
  const std::vector<std::uint64_t> allowed{40, 5, 13};
  EXPECT_EQ(to_cell_positions_in(face, bound, allowed),
            (SplitFaceCells{"fault",
                            {{11, 20, 31}, {11, 21, 30}, {11, 21, 30}, {11, 20, 31}},
                            {1, 3, 5, 6},
                            true}));
  EXPECT_EQ(to_cell_positions_in(face, bound, {}), (SplitFaceCells{"fault", {}, {}, true}));
}

TEST(SplitFaceCells, ReadableText) {
  EXPECT_EQ(fmt::format("{}", wuv::dbg(SplitFaceCells{"f", {{1, 2, 3}}, {4}, false})),
            "SplitFaceCells { name: \"f\", cells: [[1, 2, 3]], orientations: [4], sided: false }");
}

// Nodes (0..2, 0..2, 0..1) of 2 x 2 x 1 cells, node n at (n, 10 n, 100 n).
BufferedSGrid grid(std::size_t points) {
  std::vector<Point> pts;
  for (std::size_t n = 0; n < points; ++n) pts.push_back({double(n), 10.0 * n, 100.0 * n});
  auto sgrid = buffered_geometry::new_sgrid({}, GridBound{{0, 0, 0}, {3, 3, 2}}, std::move(pts),
                                            std::nullopt, false, split_nodes::new_split_nodes(),
                                            {}, true);
  EXPECT_TRUE(sgrid);
  return std::move(*sgrid);
}

TEST(CornerPoint, TakesTheSplitNodeOfThatCornerElseTheGridPoint) {
  BufferedSGrid sgrid = grid(18);
  std::array<bool, 8> shifted{};
  shifted[5] = true;
  // Node (1, 1, 1) is number 1 + 3 + 9 = 13.
  buffered_geometry::add_split_node(sgrid, FullSplitNode{13, Point{-1, -2, -3}, shifted});
  struct Case {
    std::string name;
    CellCorner corner;
    Point expected;
  };
  const Case cases[] = {
      {"split corner", {5, {1, 1, 1}}, {-1, -2, -3}},
      {"same node, other corner", {4, {1, 1, 1}}, {13, 130, 1300}},
      {"first node", {0, {0, 0, 0}}, {0, 0, 0}},
      {"last node", {7, {2, 2, 1}}, {17, 170, 1700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = corner_point(sgrid, c.corner);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(*p, c.expected);
  }
}

TEST(CornerPoint, RefusesCornersTheGridDoesNotHold) {
  const BufferedSGrid sgrid = grid(17); // the last node has no point
  struct Case {
    std::string name;
    CellCorner corner;
    std::string msg;
  };
  const Case cases[] = {
      {"corner number 8", {8, {0, 0, 0}}, "cell corner number above 7"},
      {"node at the upper bound", {0, {3, 0, 0}}, "cell corner outside the grid"},
      {"node below the lower bound", {0, {0, -1, 0}}, "cell corner outside the grid"},
      {"node without point", {0, {2, 2, 1}}, "cell corner without a point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = corner_point(sgrid, c.corner);
    ASSERT_FALSE(p);
    const auto* root = p.error().root_as<error::GeometryError>();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(std::holds_alternative<error::InvalidSGrid>(*root));
    EXPECT_EQ(std::get<error::InvalidSGrid>(*root).msg, c.msg);
  }
}

} // namespace
} // namespace wuv_geometry::s_grids::split_faces
