#include "wuv_geometry/concave_hull.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_geometry/error.hpp"
#include "wuv/testing/panic.hpp"

namespace wuv_geometry::concave_hull {
namespace {

using Points = std::vector<Point2>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

template <class Kind>
bool fails_with(const wuv::Result<ConcaveHull>& r) {
  if (r.has_value()) return false;
  const auto* e = r.error().root_as<error::GeometryError>();
  return e != nullptr && std::holds_alternative<Kind>(*e);
}

using wuv::testing::panic_message;

std::string start_message(const char* point, std::uint64_t k) {
  return fmt::format("concave_hull: start at {} with k {}", point, k);
}

// A vertical line of eleven points with one point beside its top: only a walk that
// sees every point at once closes around all of them.
Points line_with_flag() {
  Points p;
  for (int y = 0; y <= 10; ++y) p.push_back({0, static_cast<double>(y)});
  p.push_back({1, 10});
  return p;
}

Points line_with_flag_ring() {
  Points ring{{0, 0}, {1, 10}};
  for (int y = 10; y >= 0; --y) ring.push_back({0, static_cast<double>(y)});
  return ring;
}

TEST(ConcaveHull, FewerThanThreeDistinctPointsAreRefused) {
  const std::vector<Points> cases = {
      {},
      {{1, 1}},
      {{1, 1}, {2, 2}},
      {{1, 1}, {2, 2}, {1, 1}, {2, 2}},
      {{0, 0}, {-0.0, 0}, {0, -0.0}},
  };
  for (const Points& points : cases) {
    wuv::testing::TraceRecorder recorder("off,wuv_geometry::concave_hull=info");
    EXPECT_TRUE(fails_with<error::NotEnoughPointsForConcaveHull>(compute_concave_hull(points, 3, 1)))
        << fmt::format("{}", wuv::dbg(points));
    EXPECT_THAT(recorder.messages(), IsEmpty());
  }
}

TEST(ConcaveHull, ThreePointsGiveTheSortedTriangleWhateverKAndNoLog) {
  wuv::testing::TraceRecorder recorder("off,wuv_geometry::concave_hull=info");
  const auto hull = compute_concave_hull({{2, 0}, {1, 1}, {0, 0}, {1, 1}}, 50, 0);
  ASSERT_TRUE(hull.has_value());
  // Clockwise: the triangle is taken as sorted, without a walk.
  EXPECT_EQ(*hull, (ConcaveHull{{{0, 0}, {1, 1}, {2, 0}, {0, 0}}, 3}));
  EXPECT_THAT(recorder.messages(), IsEmpty());
}

TEST(ConcaveHull, WalksCounterClockwiseAroundTheGivenPoints) {
  struct Case {
    const char* name;
    Points points;
    ConcaveHull expected;
  };
  const std::vector<Case> cases = {
      {"square with an inner point; lowest-left corner starts",
       {{0, 4}, {4, 4}, {2, 2}, {4, 0}, {0, 0}},
       {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, 3}},
      {"repeated points count once",
       {{0, 4}, {4, 4}, {2, 2}, {4, 0}, {0, 0}, {4, 4}, {2, 2}, {0, 0}},
       {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, 3}},
      {"four points all lie on the ring, even an inner one",
       {{10, 0}, {0, 10}, {2, 2}, {0, 0}},
       {{{0, 0}, {10, 0}, {0, 10}, {2, 2}, {0, 0}}, 3}},
      {"collinear points: edges along earlier edges never cross",
       {{3, 0}, {1, 0}, {0, 0}, {2, 0}},
       {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 0}}, 3}},
      {"an outlier makes k 3 get stuck and k 4 reach round it",
       {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}, {10, 0.5}},
       {{{0, 0}, {1, 0}, {10, 0.5}, {1, 1}, {0, 1}, {0, 0}}, 4}},
  };
  for (const Case& c : cases) {
    const auto hull = compute_concave_hull(c.points, 3, 1);
    ASSERT_TRUE(hull.has_value()) << c.name;
    EXPECT_EQ(*hull, c.expected) << c.name;
  }
}

TEST(ConcaveHull, StuckWalkIsRetriedWithALargerK) {
  wuv::testing::TraceRecorder recorder("off,wuv_geometry::concave_hull=info");
  const auto hull =
      compute_concave_hull({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}, {10, 0.5}}, 0, 1);
  ASSERT_TRUE(hull.has_value());
  EXPECT_THAT(recorder.lines(),
              ElementsAre("INFO wuv_geometry::concave_hull: " + start_message("Point2 [0.0, 0.0]", 0),
                          "INFO wuv_geometry::concave_hull: all edges are intersecting previous ones",
                          "INFO wuv_geometry::concave_hull: " + start_message("Point2 [0.0, 0.0]", 4)));
}

TEST(ConcaveHull, PointLeftOutsideIsNamedAndTheWalkRetried) {
  wuv::testing::TraceRecorder recorder("off,wuv_geometry::concave_hull=info");
  const Point2 far{20, 20};
  const auto hull = compute_concave_hull(
      {{0, 0}, {2, 0}, {2, 2}, {0, 2.1}, {1, 0.8}, {0.9, 1.3}, far}, 3, 1);
  ASSERT_TRUE(hull.has_value());
  const auto messages = recorder.messages();
  ASSERT_GE(messages.size(), 3U);
  EXPECT_EQ(messages[0], start_message("Point2 [0.0, 0.0]", 3));
  EXPECT_EQ(messages[1], "point was not in polygon: RPoint2 { x: 20.0, y: 20.0 }");
  EXPECT_EQ(messages[2], start_message("Point2 [0.0, 0.0]", 4));
  EXPECT_GT(hull->k, 3U);
  EXPECT_EQ(hull->ring.front(), hull->ring.back());
  EXPECT_THAT(hull->ring, ::testing::Contains(far));
}

TEST(ConcaveHull, KGrowsByStepsThatGrowFivefoldAndLogsTheUnclampedK) {
  struct Case {
    std::uint64_t k;
    std::uint64_t step;
    std::vector<std::uint64_t> logged;
  };
  const std::vector<Case> cases = {
      // 3, 4, 5, then the step becomes 5: 10, 15 (clamped to the 12 points).
      {3, 1, {3, 4, 5, 10, 15}},
      {3, 0, {3, 4, 5, 10, 15}},
      // Above the number of points: the first walk sees them all.
      {20, 1, {20}},
      // A step that would wrap k round saturates instead.
      {3, kMax, {3, kMax}},
  };
  for (const Case& c : cases) {
    wuv::testing::TraceRecorder recorder("off,wuv_geometry::concave_hull=info");
    const auto hull = compute_concave_hull(line_with_flag(), c.k, c.step);
    ASSERT_TRUE(hull.has_value()) << c.k << " " << c.step;
    EXPECT_EQ(*hull, (ConcaveHull{line_with_flag_ring(), 12}));
    std::vector<std::string> starts;
    for (const std::string& m : recorder.messages()) {
      if (m.starts_with("concave_hull: start")) starts.push_back(m);
    }
    std::vector<std::string> expected;
    for (const std::uint64_t k : c.logged) expected.push_back(start_message("Point2 [0.0, 0.0]", k));
    EXPECT_EQ(starts, expected) << c.k << " " << c.step;
  }
}

TEST(ConcaveHull, NonFiniteCoordinatesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Points> cases = {
      {{0, 0}, {4, 0}, {4, 4}, {nan, 1}},
      {{0, 0}, {4, 0}, {4, 4}, {1, nan}},
      {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {inf, 1}},
      {{0, -inf}, {4, 0}, {4, 4}},
  };
  for (const Points& points : cases) {
    EXPECT_TRUE(fails_with<error::BrokenConcaveHull>(compute_concave_hull(points, 3, 1)))
        << fmt::format("{}", wuv::dbg(points));
  }
}

TEST(ConcaveHull, SpansCoverTheCallAndEachStep) {
  wuv::testing::TraceRecorder recorder("off,wuv_geometry::concave_hull=info");
  ASSERT_TRUE(compute_concave_hull({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 3, 1).has_value());
  std::vector<std::string> names;
  for (const auto& s : recorder.spans()) names.push_back(s.name);
  // Four walk steps, then the call itself closes.
  EXPECT_THAT(names, ElementsAre("find_next_hull_vertex", "find_next_hull_vertex",
                                 "find_next_hull_vertex", "find_next_hull_vertex",
                                 "compute_concave_hull"));
}

TEST(RPoint2, HasTwoAxesAndARecordText) {
  const RPoint2 p{1.5, 2.0};
  EXPECT_EQ(coordinate(p, 0), 1.5);
  EXPECT_EQ(coordinate(p, 1), 2.0);
  EXPECT_EQ(panic_message([&] { coordinate(p, 2); }), "Point index out of bounds");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(p)), "RPoint2 { x: 1.5, y: 2.0 }");
}

} // namespace
} // namespace wuv_geometry::concave_hull
