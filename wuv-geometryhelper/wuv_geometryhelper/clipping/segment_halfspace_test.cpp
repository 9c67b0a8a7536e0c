#include "wuv_geometryhelper/clipping/segment_halfspace.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace wuv_geometryhelper::clipping::segment_halfspace;

std::string text(const auto& v) { return fmt::format("{}", wuv::dbg(v)); }

const Plane kBelowXOne{{1, 0, 0}, -1};  // keeps x < 1
const Plane kAboveYHalf{{0, -1, 0}, 0.5}; // keeps y > 0.5
const double kJustAboveOne = 1 + 2.220446049250313e-16;
const double kBeyondTolerance = 1 + 4.440892098500626e-16;

TEST(ClipSegmentByHalfspacesTest, CutsBackEachEndKeepingTheirOrder) {
  const struct {
    const char* name;
    Segment3 segment;
    std::vector<Plane> halfspaces;
    std::optional<Segment3> expected;
  } cases[] = {
      {"cut at the end", {{0, 0, 0}, {2, 0, 0}}, {kBelowXOne}, Segment3{{0, 0, 0}, {1, 0, 0}}},
      {"cut at the start", {{2, 0, 0}, {0, 0, 0}}, {kBelowXOne}, Segment3{{1, 0, 0}, {0, 0, 0}}},
      {"from the plane outwards", {{1, 0, 0}, {2, 0, 0}}, {kBelowXOne}, std::nullopt},
      {"from outside onto the plane", {{2, 0, 0}, {1, 0, 0}}, {kBelowXOne}, std::nullopt},
      {"from the plane inwards", {{1, 0, 0}, {0, 0, 0}}, {kBelowXOne},
       Segment3{{1, 0, 0}, {0, 0, 0}}},
      {"in the plane", {{1, 0, 0}, {1, 5, 3}}, {kBelowXOne}, Segment3{{1, 0, 0}, {1, 5, 3}}},
      {"outside the first", {{3, 0, 0}, {4, 0, 0}}, {kBelowXOne, {{-1, 0, 0}, -100}},
       std::nullopt},
      {"both ends cut", {{0, 0, 0}, {2, 2, 0}}, {kBelowXOne, kAboveYHalf},
       Segment3{{0.5, 0.5, 0}, {1, 1, 0}}},
      {"no half-spaces", {{3, 0, 0}, {4, 0, 0}}, {}, Segment3{{3, 0, 0}, {4, 0, 0}}},
      // Up to one machine epsilon beyond the plane counts as kept.
      {"end within the tolerance", {{0, 0, 0}, {kJustAboveOne, 0, 0}}, {kBelowXOne},
       Segment3{{0, 0, 0}, {kJustAboveOne, 0, 0}}},
      {"end beyond the tolerance", {{0, 0, 0}, {kBeyondTolerance, 0, 0}}, {kBelowXOne},
       Segment3{{0, 0, 0}, {1, 0, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(clip_segment_by_halfspaces(c.segment, c.halfspaces)), text(c.expected))
        << c.name;
  }
}

TEST(SegmentTriangleIntersectionTest, FindsCrossingsOnBothFacesWithInclusiveBounds) {
  const Triangle3 triangle{Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}};
  const struct {
    const char* name;
    Segment3 segment;
    std::optional<Point> expected;
  } cases[] = {
      {"through the face", {{0.25, 0.25, -1}, {0.25, 0.25, 1}}, Point{0.25, 0.25, 0}},
      {"reversed", {{0.25, 0.25, 1}, {0.25, 0.25, -1}}, Point{0.25, 0.25, 0}},
      {"slanted", {{0, 0, -1}, {1, 0.5, 1}}, Point{0.5, 0.25, 0}},
      {"ends on the face", {{0.25, 0.25, -1}, {0.25, 0.25, 0}}, Point{0.25, 0.25, 0}},
      {"starts on the face", {{0.25, 0.25, 0}, {0.25, 0.25, 2}}, Point{0.25, 0.25, 0}},
      {"through an edge", {{0.5, 0, -1}, {0.5, 0, 1}}, Point{0.5, 0, 0}},
      {"through the hypotenuse", {{0.5, 0.5, 1}, {0.5, 0.5, -1}}, Point{0.5, 0.5, 0}},
      {"through a vertex", {{1, 0, 1}, {1, 0, -1}}, Point{1, 0, 0}},
      {"stops short", {{0.25, 0.25, -1}, {0.25, 0.25, -0.5}}, std::nullopt},
      {"passes beside", {{0.75, 0.75, -1}, {0.75, 0.75, 1}}, std::nullopt},
      {"in the plane of the triangle", {{-1, 0.2, 0}, {2, 0.2, 0}}, std::nullopt},
      {"parallel above", {{-1, 0.2, 1}, {2, 0.2, 1}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(segment_triangle_intersection(c.segment, triangle)), text(c.expected))
        << c.name;
  }
  const Triangle3 degenerate{Point{0, 0, 0}, Point{1, 1, 0}, Point{2, 2, 0}};
  EXPECT_EQ(segment_triangle_intersection({{0.5, 0.5, -1}, {0.5, 0.5, 1}}, degenerate),
            std::nullopt);
}

TEST(BoxedSegmentTest, SweepsThePlanViewExtentOverTheReferenceHeight) {
  // Skewed reference box: its corners span z from -5 to 10.
  const BoundingBox reference{{7, 7, -5}, {1, 0, 2}, {0, 1, 3}, {0.5, 0, 10}};
  const auto boxed = BoxedSegment::make({3, 1}, {1, 2}, reference);
  EXPECT_EQ(boxed.segment, (Segment2{{3, 1}, {1, 2}}));
  EXPECT_EQ(boxed.bbox, (BoundingBox{{1, 1, -5}, {2, 0, 0}, {0, 1, 0}, {0, 0, 15}}));
  EXPECT_EQ(boxed.apex, (Point{3, 2, 10}));
  EXPECT_TRUE(boxed.bbox.is_axis_aligned());

  const auto along_x = BoxedSegment::make({0, 4}, {5, 4}, reference);
  EXPECT_EQ(along_x.bbox, (BoundingBox{{0, 4, -5}, {5, 0, 0}, {0, 0, 0}, {0, 0, 15}}));
  EXPECT_EQ(along_x.apex, (Point{5, 4, 10}));
}

} // namespace
