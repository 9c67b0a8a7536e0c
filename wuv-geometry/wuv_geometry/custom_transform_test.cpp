#include "wuv_geometry/custom_transform.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "wuv/text.hpp"

namespace wuv_geometry::custom_transform {
namespace {

CustomTransform with_parameter_matrix(CustomTransform t) {
  t.matrix = parameter_matrix(t);
  return t;
}

// The request's swaps (Y, X, Z), translate x by 10, scale y by 2.
const CustomTransform kSwapped = with_parameter_matrix(
    {{0, 0, 0}, {10, 0, 0}, {1, 2, 1}, Axis::Y, Axis::X, Axis::Z, {}});
const CustomTransform kScaled = with_parameter_matrix(
    {{1, 1, 1}, {0, 0, 0}, {2, 4, 8}, Axis::X, Axis::Y, Axis::Z, {}});

Point moved(const CustomTransform& t, Point p) {
  double x[] = {p.x};
  double y[] = {p.y};
  double z[] = {p.z};
  apply(t, x, y, z);
  return {x[0], y[0], z[0]};
}

TEST(CustomTransform, ParameterMatrixAndInverseFollowTheSwapFields) {
  struct Case {
    const char* name;
    CustomTransform transform;
    Matrix4 matrix;
    Point input;
    Point output;
    CustomTransform inverse;
  };
  const Case cases[] = {
      {"swapped",
       kSwapped,
       {{{0, 2, 0, 0}, {1, 0, 0, 10}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
       {1, 1, 1},
       {2, 11, 1},
       {{0, 10, 0},
        {-0.0, -10, -0.0},
        {0.5, 1, 1},
        Axis::Y,
        Axis::X,
        Axis::Z,
        {{{0, 1, 0, -10}, {0.5, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}}},
      {"scaled about (1, 1, 1)",
       kScaled,
       {{{2, 0, 0, -1}, {0, 4, 0, -3}, {0, 0, 8, -7}, {0, 0, 0, 1}}},
       {2, 2, 2},
       {3, 5, 9},
       {{1, 1, 1},
        {-0.0, -0.0, -0.0},
        {0.5, 0.25, 0.125},
        Axis::X,
        Axis::Y,
        Axis::Z,
        {{{0.5, 0, 0, 0.5}, {0, 0.25, 0, 0.75}, {0, 0, 0.125, 0.875}, {0, 0, 0, 1}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.transform.matrix, c.matrix);
    EXPECT_EQ(moved(c.transform, c.input), c.output);
    const CustomTransform inv = inverse(c.transform);
    EXPECT_EQ(wuv::text::to_readable(inv), wuv::text::to_readable(c.inverse));
    EXPECT_EQ(inv.matrix, parameter_matrix(inv));
    EXPECT_EQ(moved(inv, c.output), c.input);
  }
}

TEST(CustomTransform, InverseIgnoresTheMatrixItInverts) {
  CustomTransform t = kScaled;
  t.matrix[0][0] = 99;
  EXPECT_EQ(inverse(t), inverse(kScaled));
}

TEST(CustomTransform, RepeatedSwapFieldLetsTheLaterOneWin) {
  CustomTransform t = with_parameter_matrix(
      {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, Axis::X, Axis::X, Axis::Z, {}});
  const CustomTransform inv = inverse(t);
  EXPECT_EQ(inv.x_axis_swap, Axis::Y);
  EXPECT_EQ(inv.y_axis_swap, Axis::Y);
  EXPECT_EQ(inv.z_axis_swap, Axis::Z);
}

TEST(CustomTransform, ApplyMovesOnlyAsManyPointsAsTheShortestArrayHolds) {
  std::vector<double> x = {1, 1, 1};
  std::vector<double> y = {1, 2};
  std::vector<double> z = {1, 1, 1, 1, 1};
  apply(kSwapped, x, y, z);
  EXPECT_EQ(x, (std::vector<double>{2, 4, 1}));
  EXPECT_EQ(y, (std::vector<double>{11, 11}));
  EXPECT_EQ(z, (std::vector<double>{1, 1, 1, 1, 1}));
  std::vector<double> empty;
  apply(kSwapped, empty, y, z); // nothing to do, nothing touched
  EXPECT_EQ(y, (std::vector<double>{11, 11}));
}

TEST(CustomTransformPass, IsNeverAnIdentityAndPrintsItsTransform) {
  const CustomTransformPass unit{CustomTransform{}};
  EXPECT_FALSE(unit.is_identity());
  EXPECT_EQ(wuv::text::to_readable(unit),
            "CustomTransform { origin: Point { x: 0.0, y: 0.0, z: 0.0 }, translate: Vec3 { u: "
            "0.0, v: 0.0, w: 0.0 }, scale: Vec3 { u: 1.0, v: 1.0, w: 1.0 }, x_axis_swap: X, "
            "y_axis_swap: Y, z_axis_swap: Z, matrix: [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], "
            "[0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 0.0, 1.0]] }");

  const passes::PassManager manager{std::make_shared<CustomTransformPass>(kSwapped),
                                    std::make_shared<passes::EmptyPass>()};
  std::vector<Point> points = {{1, 1, 1}, {0, 0.5, 3}};
  ASSERT_TRUE(passes::apply_to_points(manager, points));
  EXPECT_EQ(points, (std::vector<Point>{{2, 11, 1}, {1, 10, 3}}));
  ASSERT_TRUE(passes::apply_to_points(passes::inverse(manager), points));
  EXPECT_EQ(points, (std::vector<Point>{{1, 1, 1}, {0, 0.5, 3}}));
}

TEST(CustomTransform, SwapFieldOutsideTheAxesIsAProgrammingError) {
  CustomTransform t = kScaled;
  t.y_axis_swap = static_cast<Axis>(3);
  const auto result = wuv::catch_panic([&] { (void)inverse(t); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "axis out of range: 3");
}

} // namespace
} // namespace wuv_geometry::custom_transform
