#include "wuv_algorithms/segmentation/common.hpp"

#include <array>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_algorithms/testing/sgrids.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_algorithms::segmentation::common {
namespace {

namespace bg = wuv_geometry::buffered_geometry;
using testing::SGridBuilder;

// (i, j, k, cell index, face, flag_marked)
using Call = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, int, bool>;

class RecordingMatcher final : public Matcher {
public:
  explicit RecordingMatcher(std::vector<MatchAnswer> per_face = {})
      : per_face_(std::move(per_face)) {}
  MatchAnswer match(const FaceQuery& q) override {
    calls.emplace_back(q.cell.i, q.cell.j, q.cell.k, q.cell.index, q.face, q.flag_marked);
    return q.face < per_face_.size() ? per_face_[q.face] : MatchAnswer{};
  }
  std::vector<Call> calls;

private:
  std::vector<MatchAnswer> per_face_;
};

std::vector<OutputMesh> outputs(std::size_t n) {
  std::vector<OutputMesh> out(n);
  for (auto& o : out) o.mesh = bg::geometry::new_mesh<3>("out", {}, {}, {}, false);
  return out;
}

std::vector<OutputMesh>
meshes_of(const wuv::Result<std::variant<std::vector<OutputMesh>, VertexLimitExceeded>>& r) {
  EXPECT_TRUE(r.has_value());
  if (!r || !std::holds_alternative<std::vector<OutputMesh>>(*r)) return {};
  return std::get<std::vector<OutputMesh>>(*r);
}

TEST(ConvertToMeshWithMatcher, AsksForEveryFaceOfIncludedCellsInCellOrder) {
  // Two cells along i, the first excluded: only the second is offered, faces 0 to 5.
  RecordingMatcher matcher;
  const auto r = convert_to_mesh_with_matcher(SGridBuilder(3, 2, 2).flag(0, 0x800000).build(),
                                              outputs(1), matcher, std::nullopt);
  meshes_of(r);
  const std::vector<Call> expected{{1, 0, 0, 1, 0, false}, {1, 0, 0, 1, 1, false},
                                   {1, 0, 0, 1, 2, false}, {1, 0, 0, 1, 3, false},
                                   {1, 0, 0, 1, 4, false}, {1, 0, 0, 1, 5, false}};
  EXPECT_EQ(matcher.calls, expected);
}

TEST(ConvertToMeshWithMatcher, CellsRunFirstAxisFastest) {
  RecordingMatcher matcher;
  meshes_of(convert_to_mesh_with_matcher(SGridBuilder(3, 3, 3).build(), outputs(1), matcher,
                                         std::nullopt));
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>> cells;
  for (std::size_t n = 0; n < matcher.calls.size(); n += 6)
    cells.emplace_back(std::get<0>(matcher.calls[n]), std::get<1>(matcher.calls[n]),
                       std::get<2>(matcher.calls[n]), std::get<3>(matcher.calls[n]));
  const decltype(cells) expected{{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 2}, {1, 1, 0, 3},
                                 {0, 0, 1, 4}, {1, 0, 1, 5}, {0, 1, 1, 6}, {1, 1, 1, 7}};
  EXPECT_EQ(cells, expected);
}

struct MarkCase {
  const char* name;
  std::array<std::uint32_t, 8> words; // flag word per corner (= node) of a single cell
  std::vector<int> marked_faces;
};

TEST(ConvertToMeshWithMatcher, FlagMarkedFaces) {
  constexpr std::uint32_t s28 = 0x10000000;
  const std::vector<MarkCase> cases{
      {"face-mark bit on P0 of low i", {0x1000, 0, 0, 0, 0, 0, 0, 0}, {0}},
      {"face-mark bit on P0 of high i", {0, 0x1000, 0, 0, 0, 0, 0, 0}, {1}},
      {"face-mark bit of the second axis on corner 0", {0x2000, 0, 0, 0, 0, 0, 0, 0}, {2}},
      {"face-mark bit on P0 of high j", {0, 0, 0x2000, 0, 0, 0, 0, 0}, {3}},
      {"face-mark bit on P0 of high k", {0, 0, 0, 0, 0x4000, 0, 0, 0}, {5}},
      {"face-mark bit on a corner that is not P0", {0, 0, 0, 0, 0, 0, 0x1000, 0}, {}},
      {"surface bit on the four corners of low i",
       {0x8000, 0, 0x8000, 0, 0x8000, 0, 0x8000, 0},
       {0}},
      {"surface bit on three corners only", {0x8000, 0, 0x8000, 0, 0, 0, 0x8000, 0}, {}},
      {"bit 28 on the four corners of low k", {s28, s28, s28, s28, 0, 0, 0, 0}, {4}},
      {"bit 28 and surface bits mixed", {s28, 0, s28, 0, 0x8000, 0, 0x8000, 0}, {0}},
      {"second-axis surface bit everywhere",
       {0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000},
       {2, 3}},
      {"third-axis surface bit everywhere",
       {0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000},
       {4, 5}},
      {"hidden-node bit marks nothing", {0x08000000, 0, 0, 0, 0, 0, 0, 0}, {}},
  };
  for (const MarkCase& c : cases) {
    SGridBuilder builder(2, 2, 2);
    for (std::uint64_t node = 0; node < 8; ++node) builder.flag(node, c.words[node]);
    RecordingMatcher matcher;
    meshes_of(convert_to_mesh_with_matcher(builder.build(), outputs(1), matcher, std::nullopt));
    std::vector<int> marked;
    for (const Call& call : matcher.calls)
      if (std::get<5>(call)) marked.push_back(std::get<4>(call));
    EXPECT_EQ(marked, c.marked_faces) << c.name;
  }
}

TEST(ConvertToMeshWithMatcher, FaceGoesToEveryNamedOutputWithItsOwnVertices) {
  RecordingMatcher matcher({MatchAnswer{1, 0}});
  const std::vector<OutputMesh> got = meshes_of(convert_to_mesh_with_matcher(
      SGridBuilder(2, 2, 2).build(), outputs(3), matcher, std::nullopt));
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t n : {0, 1}) {
    EXPECT_EQ(got[n].mesh.points->size(), 4u);
    EXPECT_EQ(got[n].vertices.size(), 4u);
    const std::vector<std::array<std::uint64_t, 3>> triangles{{0, 2, 1}, {0, 3, 2}};
    EXPECT_EQ(*got[n].mesh.primitives, triangles);
  }
  EXPECT_TRUE(got[2].mesh.points->empty());
}

TEST(ConvertToMeshWithMatcher, StopsOnceMoreVerticesThanTheLimitAreMade) {
  // Face 0 into two outputs: 8 vertices in all.
  struct Case {
    std::uint64_t limit;
    bool exceeded;
  };
  for (const Case c : {Case{8, false}, Case{7, true}, Case{3, true}, Case{0, true}}) {
    RecordingMatcher matcher({MatchAnswer{0, 1}});
    const auto r = convert_to_mesh_with_matcher(SGridBuilder(2, 2, 2).build(), outputs(2), matcher,
                                                VertexLimit{c.limit, 0});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::holds_alternative<VertexLimitExceeded>(*r), c.exceeded) << c.limit;
    // The walk stops at once: with limit 3 the first output's face already passes it.
    if (c.limit == 3) {
      EXPECT_EQ(matcher.calls.size(), 1u);
    }
  }
}

TEST(ConvertToMeshWithMatcher, MalformedGridIsRefusedBeforeAnyFace) {
  bg::BufferedSGrid sgrid = SGridBuilder(2, 2, 2).build();
  sgrid.bounds.upper = {2, 2, 3}; // 12 nodes, 8 points
  RecordingMatcher matcher;
  const auto r = convert_to_mesh_with_matcher(sgrid, outputs(1), matcher, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().root_display(), "Invalid SGrid: 8 points for 12 nodes");
  EXPECT_TRUE(matcher.calls.empty());
}

TEST(ConvertToMeshWithMatcher, AnswerBeyondTheOutputsIsAProgrammingError) {
  RecordingMatcher matcher({MatchAnswer{1}});
  EXPECT_THROW(convert_to_mesh_with_matcher(SGridBuilder(2, 2, 2).build(), outputs(1), matcher,
                                            std::nullopt),
               wuv::Panic);
}

TEST(PushShared, CopiesASharedListOnceAndAppendsInPlaceAfterwards) {
  wuv::Cow<std::vector<bg::Point>> points(std::vector<bg::Point>{{1, 2, 3}});
  const wuv::Cow<std::vector<bg::Point>> reader = points;
  EXPECT_EQ(push_shared(points, {4, 5, 6}), (std::pair<std::uint64_t, std::uint64_t>{1, 3}));
  EXPECT_EQ(reader->size(), 1u); // the other holder still sees the old list
  EXPECT_FALSE(same_store(points, reader));
  points.make_mut().reserve(8);
  const bg::Point* data = points->data();
  EXPECT_EQ(push_shared(points, {7, 8, 9}), (std::pair<std::uint64_t, std::uint64_t>{2, 6}));
  EXPECT_EQ(points->data(), data); // sole holder: no copy
  EXPECT_EQ(points->at(2).z, 9);
}

} // namespace
} // namespace wuv_algorithms::segmentation::common
