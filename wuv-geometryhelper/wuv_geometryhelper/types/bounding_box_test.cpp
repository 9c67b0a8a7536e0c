#include "wuv_geometryhelper/types/bounding_box.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/report.hpp"
#include "wuv/trace.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"
#include "wuv_geometryhelper/types/srs_params.hpp"

namespace {

using namespace wuv_geometryhelper::types::bounding_box;
using wuv_geometryhelper::types::polygon::Point2;
using Kind = AxisCoordinate::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

BoundingBox aligned(Point o, double dx, double dy, double dz) {
  return {o, {dx, 0, 0}, {0, dy, 0}, {0, 0, dz}};
}
const BoundingBox kUnit = aligned({0, 0, 0}, 1, 1, 1);

// Rotated by 45 degrees about z; edges of length `size`.
BoundingBox rotated(Point o, double size, double height) {
  const double s = size / std::sqrt(2.0);
  return {o, {s, s, 0}, {-s, s, 0}, {0, 0, height}};
}

std::string text(const auto& v) { return fmt::format("{}", wuv::dbg(v)); }

TEST(BoundingBoxTest, CornersComeInTheFixedOrder) {
  const BoundingBox box{{1, 2, 3}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  const std::array<Point, 8> expected{Point{1, 2, 3}, Point{2, 2, 3}, Point{1, 4, 3},
                                      Point{1, 2, 6}, Point{2, 4, 3}, Point{2, 2, 6},
                                      Point{1, 4, 6}, Point{2, 4, 6}};
  EXPECT_EQ(box.corners(), expected);
  const auto list = box.corner_points();
  EXPECT_EQ(list, std::vector<Point>(expected.begin(), expected.end()));
  EXPECT_EQ(box.far_corner(), (Point{2, 4, 6}));
  const BoundingBox negative{{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -2}};
  EXPECT_EQ(negative.min_max(), (std::pair{Point{-1, 0, -2}, Point{0, 1, 0}}));
}

TEST(BoundingBoxTest, ContainsPointIncludesTheBoundaryWithinTolerance) {
  const struct {
    BoundingBox box;
    Point p;
    bool inside;
    bool strictly;
  } cases[] = {
      {kUnit, {0.5, 0.5, 0.5}, true, true},
      {kUnit, {1, 1, 1}, true, false},
      {kUnit, {1 + 1e-12, 0, 0}, true, false},
      {kUnit, {1 + 1e-11, 0, 0}, false, false},
      {kUnit, {1, 0.5, 0.5}, true, false},
      {aligned({0, 0, 0}, -1, 1, 1), {-0.5, 0.5, 0.5}, true, true},
      // Flat box: z offsets are measured along u x v.
      {aligned({0, 0, 0}, 10, 10, 0), {5, 5, 0}, true, true},
      {aligned({0, 0, 0}, 10, 10, 0), {5, 5, 1e-9}, false, false},
      {aligned({0, 0, 0}, 10, 10, 0), {5, 5, 1e-11}, true, true},
      // Single-point box: exact position only.
      {aligned({1, 2, 3}, 0, 0, 0), {1, 2, 3}, true, false},
      {aligned({1, 2, 3}, 0, 0, 0), {1, 2, 3 + 1e-15}, false, false},
      // Segment along u.
      {aligned({0, 0, 0}, 2, 0, 0), {1, 0, 0}, true, true},
      {aligned({0, 0, 0}, 2, 0, 0), {1, 1e-6, 0}, false, false},
      // Coplanar proper edges: singular frame contains nothing.
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0.5, 0.5, 0}, false, false},
      {kUnit, {kNaN, 0.5, 0.5}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.box.contains_point(c.p), c.inside) << text(c.box) << " " << text(c.p);
    EXPECT_EQ(c.box.contains_point_strictly(c.p), c.strictly) << text(c.box) << " " << text(c.p);
  }
  EXPECT_TRUE(aligned({0, 0, 0}, -1, 1, 1).contains_point_axis_aligned({-0.5, 0.5, 0.5}));
  EXPECT_TRUE(kUnit.contains_point_axis_aligned({1 + 1e-12, 1, 0}));
  EXPECT_FALSE(kUnit.contains_point_axis_aligned({1 + 1e-11, 1, 0}));
}

TEST(BoundingBoxTest, LocalCoordinatesTagZeroEdges) {
  const auto single = aligned({1, 2, 3}, 0, 0, 0).local_coordinates({0, 0, 0});
  for (const AxisCoordinate& c : single) EXPECT_EQ(c, (AxisCoordinate{Kind::ZeroAxis, 42.0}));
  const auto flat = aligned({0, 0, 0}, 10, 10, 0).local_coordinates({5, 2.5, 1e-9});
  EXPECT_EQ(flat[0], (AxisCoordinate{Kind::Value, 0.5}));
  EXPECT_EQ(flat[1], (AxisCoordinate{Kind::Value, 0.25}));
  EXPECT_EQ(flat[2].kind, Kind::ZeroAxis);
  EXPECT_DOUBLE_EQ(flat[2].t, 1e-11);
  EXPECT_EQ(text(flat[0]), "Value(0.5)");
  EXPECT_EQ(text(AxisCoordinate{Kind::ZeroAxis, 42.0}), "ZeroAxis(42.0)");
}

TEST(BoundingBoxTest, AxisAlignmentAndParallelism) {
  EXPECT_TRUE(kUnit.is_axis_aligned());
  EXPECT_TRUE(aligned({0, 0, 0}, 2, 0, 0).is_axis_aligned());
  EXPECT_FALSE((BoundingBox{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}.is_axis_aligned()));
  EXPECT_TRUE((BoundingBox{{0, 0, 0}, {1, 1e-12, 0}, {0, 1, 0}, {0, 0, 1}}.is_axis_aligned()));

  const BoundingBox point = aligned({0, 0, 0}, 0, 0, 0);
  EXPECT_FALSE(point.is_parallel(point));
  EXPECT_TRUE(kUnit.is_parallel(kUnit));
  EXPECT_FALSE(kUnit.is_parallel(aligned({0, 0, 0}, -1, 1, 1)));
  EXPECT_TRUE(kUnit.is_parallel(aligned({5, 5, 5}, 3, 0, 7)));
  EXPECT_FALSE(kUnit.is_parallel(rotated({0, 0, 0}, 1, 1)));
}

TEST(BoundingBoxTest, ContainsOtherBoxes) {
  EXPECT_TRUE(kUnit.contains(kUnit));
  EXPECT_TRUE(kUnit.contains(aligned({0.25, 0.25, 0.25}, 0.5, 0.5, 0.5)));
  EXPECT_FALSE(kUnit.contains(aligned({0.25, 0.25, 0.25}, 0.8, 0.5, 0.5)));
  EXPECT_TRUE(kUnit.contains(rotated({0.5, 0.1, 0}, 0.5, 1)));
  EXPECT_FALSE(kUnit.contains(rotated({0.5, 0, 0}, 1, 1)));
  const BoundingBox big = rotated({0, 0, 0}, 10, 10);
  EXPECT_TRUE(big.contains(rotated({0, 1, 1}, 2, 2)));      // parallel: two corners
  EXPECT_TRUE(big.contains(aligned({-0.5, 3, 1}, 1, 1, 1))); // every corner
  EXPECT_FALSE(big.contains(aligned({0, 0, 0}, 1, 1, 1)));
}

TEST(BoundingBoxTest, DistanceExpansionAndExtents) {
  EXPECT_EQ(kUnit.distance_to_point({0.5, 0.5, 0.5}), std::nullopt);
  EXPECT_EQ(kUnit.distance_to_point({2, 0.5, 0.5}), (std::pair{1.0, Point{1, 0.5, 0.5}}));
  EXPECT_EQ(aligned({0, 0, 0}, 2, 0, 0).distance_to_point({1, 3, 4}),
            (std::pair{5.0, Point{1, 0, 0}}));

  EXPECT_EQ(kUnit.expanded(1), aligned({-1, -1, -1}, 3, 3, 3));
  EXPECT_EQ(aligned({0, 0, 0}, 2, 2, 0).expanded(1), aligned({-1, -1, 0}, 4, 4, 0));
  EXPECT_EQ(aligned({0, 0, 0}, 4, 4, 4).expanded(-1), aligned({1, 1, 1}, 2, 2, 2));

  EXPECT_EQ((Vec3{0, 3, 4}.normalized()), (Vec3{0, 0.6, 0.8}));
  EXPECT_EQ((Vec3{1e-16, 0, 0}.normalized()), std::nullopt);
  EXPECT_FALSE((Vec3{kNaN, 0, 0}.is_zero()));

  EXPECT_EQ(min_max_of_points(std::span<const std::vector<Point2>>{}),
            (BoundingBox{}));
  const std::vector<std::vector<Point2>> rings{{{1, 2}}, {{3, -1}}};
  EXPECT_EQ(min_max_of_points(rings), (BoundingBox{{1, -1, 0}, {2, 0, 0}, {0, 3, 0}, {}}));

  EXPECT_EQ(from_chained_points({}), std::nullopt);
  const std::vector<Point> one{{1, 2, 3}};
  EXPECT_EQ(from_chained_points(one), (std::pair{Point{1, 2, 3}, Point{1, 2, 3}}));
  const std::vector<Point> many{{1, 5, 3}, {-1, 2, 9}, {0, 7, -4}};
  EXPECT_EQ(from_chained_points(many), (std::pair{Point{-1, 2, -4}, Point{1, 7, 9}}));
}

TEST(BoundingBoxTest, IntersectionOfAlignedAndParallelBoxes) {
  const struct {
    BoundingBox a;
    BoundingBox b;
    std::optional<BoundingBox> expected;
  } cases[] = {
      // Touching faces do not meet.
      {kUnit, aligned({1, 0, 0}, 1, 1, 1), std::nullopt},
      {kUnit, aligned({0.5, 0, 0}, 1, 1, 1), aligned({0.5, 0, 0}, 0.5, 1, 1)},
      // A flat box through the cube.
      {kUnit, aligned({0.5, 0.5, 0.5}, 1, 1, 0), aligned({0.5, 0.5, 0.5}, 0.5, 0.5, 0)},
      // Negative edges are taken as intervals.
      {aligned({1, 1, 1}, -1, -1, -1), aligned({0.5, 0.5, 0.5}, 1, 1, 1),
       aligned({0.5, 0.5, 0.5}, 0.5, 0.5, 0.5)},
      // Containment comes first: the inner box unchanged, even rotated.
      {aligned({-5, -5, -5}, 10, 10, 10), rotated({0, 0, 0}, 1, 1), rotated({0, 0, 0}, 1, 1)},
      {rotated({0, 0, 0}, 1, 1), aligned({-5, -5, -5}, 10, 10, 10), rotated({0, 0, 0}, 1, 1)},
      // Parallel rotated boxes overlapping by half along u.
      {rotated({0, 0, 0}, 2, 1), rotated({std::sqrt(0.5), std::sqrt(0.5), 0}, 2, 1),
       std::nullopt /* checked below */},
      // Flat rotated boxes in parallel planes.
      {rotated({0, 0, 0}, 2, 0), rotated({0.1, 0, 1}, 2, 0), std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto r = cases[i].a.intersection(cases[i].b);
    ASSERT_TRUE(r.has_value()) << i;
    if (i == 6) continue;
    EXPECT_EQ(*r, cases[i].expected) << i << ": " << text(*r);
  }
  const auto half = cases[6].a.intersection(cases[6].b);
  ASSERT_TRUE(half.has_value() && half->has_value());
  const BoundingBox& h = **half;
  EXPECT_NEAR(h.o.x, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(h.o.y, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(h.u.length(), 1.0, 1e-12);
  EXPECT_NEAR(h.v.length(), 2.0, 1e-12);
  EXPECT_NEAR(h.w.length(), 1.0, 1e-12);
  EXPECT_TRUE(h.is_parallel(cases[6].a));
}

TEST(BoundingBoxTest, FlatParallelBoxesInOnePlaneMeetInTheirPlane) {
  const auto r = rotated({0, 0, 0}, 2, 0).intersection(rotated({std::sqrt(0.5), std::sqrt(0.5), 0}, 2, 0));
  ASSERT_TRUE(r.has_value() && r->has_value());
  const BoundingBox& h = **r;
  EXPECT_NEAR(h.o.x, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(h.u.length(), 1.0, 1e-12);
  EXPECT_NEAR(h.v.length(), 2.0, 1e-12);
  EXPECT_EQ(h.w, (Vec3{0, 0, 0}));
}

TEST(BoundingBoxTest, NonParallelBoxesFallBackToSeparatingAxes) {
  // Rotated unit cube whose corners all have x >= 1.1.
  const BoundingBox apart = rotated({1.1 + 1 / std::sqrt(2.0), 0, 0}, 1, 1);
  const auto r = kUnit.intersection(apart);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt::format("{}", r.error()),
            "Intersection of non-parallel bounding boxes is currently unsupported.");
  EXPECT_FALSE(kUnit.intersects(apart));

  // A flat rotated box above the cube projects onto z as a single value: not separating.
  EXPECT_TRUE(kUnit.intersects(rotated({0.5, -0.2, 5}, 1, 0)));
  EXPECT_TRUE(kUnit.intersects(rotated({0.5, -0.2, 0.5}, 1, 1)));
  EXPECT_FALSE(kUnit.intersects(rotated({0.5, -0.2, 1.5}, 1, 1)));
  EXPECT_FALSE(kUnit.intersects(aligned({1, 0, 0}, 1, 1, 1)));
  // A single-point box projects as a single value onto every axis, so nothing separates
  // it from a box of another orientation.
  EXPECT_TRUE(aligned({7, 8, 9}, 0, 0, 0).intersects(rotated({0, 0, 0}, 1, 1)));
  EXPECT_TRUE(kUnit.intersects(aligned({0.5, 0, 0}, 1, 1, 1)));
}

TEST(BoundingBoxTest, UnionEnclosesBothBoxes) {
  EXPECT_EQ(kUnit.union_with(aligned({2, 2, 2}, 1, 1, 1)), aligned({0, 0, 0}, 3, 3, 3));
  // Not parallel: the axis-aligned box of all sixteen corners.
  const BoundingBox mixed = kUnit.union_with(rotated({0, 0, 0}, std::sqrt(2.0), 2));
  EXPECT_EQ(mixed, aligned({-1, 0, 0}, 2, 2, 2));
  // Parallel: in the first box's directions.
  const BoundingBox a = rotated({0, 0, 0}, std::sqrt(2.0), 1);
  const BoundingBox b = rotated({1, 1, 0}, std::sqrt(2.0), 1);
  const BoundingBox u = a.union_with(b);
  EXPECT_TRUE(u.is_parallel(a));
  EXPECT_NEAR(u.u.length(), 2 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(u.v.length(), std::sqrt(2.0), 1e-12);
  EXPECT_TRUE(u.contains(a) && u.contains(b));

  EXPECT_EQ(BoundingBox::union_all({}), std::nullopt);
  EXPECT_EQ(BoundingBox::union_all({kUnit}), kUnit);
  EXPECT_EQ(BoundingBox::union_all({kUnit, aligned({2, 0, 0}, 1, 1, 1), aligned({0, -1, 0}, 1, 1, 1)}),
            aligned({0, -1, 0}, 3, 2, 1));
}

using wuv_geometryhelper::types::srs_params::AxisMapping;
using wuv_geometryhelper::types::srs_params::Epsg;
using wuv_geometryhelper::types::srs_params::SrsParams;
using Srs = SrsParams;

TEST(BoundingBoxTest, TaggedUnionKeepsTheReferenceSystem) {
  using Tagged = std::optional<std::pair<BoundingBox, Srs>>;
  const Tagged a{{kUnit, Srs{Epsg{4326}, std::nullopt}}};
  const Tagged b{{aligned({2, 2, 2}, 1, 1, 1), Srs{Epsg{4326}, std::nullopt}}};
  EXPECT_EQ(union_tagged<Srs>(a, std::nullopt), a);
  EXPECT_EQ(union_tagged<Srs>(std::nullopt, b), b);
  EXPECT_EQ(union_tagged<Srs>(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(union_tagged<Srs>(a, b),
            (Tagged{{aligned({0, 0, 0}, 3, 3, 3), Srs{Epsg{4326}, std::nullopt}}}));
  // Another code, or the same code with another axis mapping, is another system.
  for (const Srs& other : {Srs{Epsg{3857}, std::nullopt},
                           Srs{Epsg{4326}, AxisMapping::TraditionalGisOrder}}) {
    const auto mixed = wuv::catch_panic([&] { return union_tagged<Srs>(a, Tagged{{kUnit, other}}); });
    ASSERT_FALSE(mixed.has_value());
    EXPECT_EQ(mixed.error().root_display(),
              "Bounding boxes of different reference systems cannot be combined");
  }
  EXPECT_EQ(text(Srs{Epsg{4326}, AxisMapping::AuthorityCompliant}),
            "SrsParams { variant: Epsg(4326), axis_mapping: Some(AuthorityCompliant) }");
}

TEST(BoundingBoxTest, CmpOrdersLexicographicallyAndSkipsNaNVectors) {
  BoundingBox a = kUnit;
  BoundingBox b = kUnit;
  b.u.v = 0.5;
  EXPECT_EQ(a.cmp(b), std::weak_ordering::less);
  EXPECT_EQ(b.cmp(a), std::weak_ordering::greater);
  EXPECT_EQ(a.cmp(a), std::weak_ordering::equivalent);
  // The origins differ first in a NaN: they count as equal and the edges decide.
  a.o.x = kNaN;
  b.o = {0, -100, -100};
  EXPECT_EQ(a.cmp(b), std::weak_ordering::less);
  // The first unequal component decides; later ones are not looked at.
  BoundingBox c = kUnit;
  c.o = {-1, 100, 100};
  EXPECT_EQ(c.cmp(kUnit), std::weak_ordering::less);
  BoundingBox z = kUnit;
  z.o.x = -0.0;
  EXPECT_EQ(z.cmp(kUnit), std::weak_ordering::equivalent);
}

TEST(BoundingBoxTest, ErrorTexts) {
  EXPECT_EQ(fmt::format("{}", NonParallelBoundingBoxError{}),
            "Intersection of non-parallel bounding boxes is currently unsupported.");
  EXPECT_EQ(fmt::format("{}", BoundingBoxError{BoundingBoxComparisonError{"NaN"}}),
            "Bounding boxes could not be compared: NaN");
  EXPECT_EQ(wuv::Report(BoundingBoxError{NonParallelBoundingBoxError{}}).display(),
            "Intersection of non-parallel bounding boxes is currently unsupported.");
  EXPECT_EQ(text(BoundingBoxComparisonError{"x"}), "BoundingBoxComparisonError { msg: \"x\" }");
  EXPECT_EQ(text(NonParallelBoundingBoxError{}), "NonParallelBoundingBoxError");
}

struct Recorder final : wuv::trace::Layer {
  std::vector<std::string>* messages;
  explicit Recorder(std::vector<std::string>* out) : messages(out) {}
  void on_event(const wuv::trace::Event& event, wuv::trace::SpanChain) override {
    messages->emplace_back(event.message);
  }
};

TEST(BoundingBoxTest, ContainsPointTracesEachBoundAndTheVerdict) {
  std::vector<std::string> messages;
  std::vector<std::unique_ptr<wuv::trace::Layer>> layers;
  layers.push_back(std::make_unique<Recorder>(&messages));
  auto filter = wuv::trace::parse_filter("wuv_geometryhelper::types::bounding_box=trace");
  ASSERT_TRUE(filter.has_value());
  wuv::trace::ScopedDispatcher scope(*filter, std::move(layers));

  EXPECT_FALSE(kUnit.contains_point({0.5, 2, 0.25}));
  ASSERT_EQ(messages.size(), 7u);
  EXPECT_EQ(messages[0], "t1 > 0: 0.5 > 0? true");
  EXPECT_EQ(messages[3], "t2 < 1: 2 < 1? false");
  EXPECT_EQ(messages[4], "t3 > 0: 0.25 > 0? true");
  EXPECT_EQ(messages[6],
            "BoundingBox { o: Point { x: 0.0, y: 0.0, z: 0.0 }, u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
            "v: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 1.0 } } contains "
            "Point { x: 0.5, y: 2.0, z: 0.25 } -> Value(0.5) Value(2.0) Value(0.25) => false");

  messages.clear();
  const BoundingBox rotated_apart = rotated({2, 0, 0}, 1, 1);
  EXPECT_FALSE(kUnit.intersects(rotated_apart));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].substr(0, 20), "\nself: BoundingBox {");
  EXPECT_NE(messages[0].find("},\nother: BoundingBox {"), std::string::npos);
  // The separating-axis test reports the projections onto a.u and their verdict.
  const auto projection = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("\t0 1 : 1.29");
  });
  ASSERT_NE(projection, messages.end());
  ASSERT_NE(projection + 1, messages.end());
  EXPECT_TRUE(projection[1].ends_with(" => false")) << projection[1];
}

} // namespace
