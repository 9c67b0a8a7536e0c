#include "wuv_geometry/error.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace wuv_geometry::error {
namespace {

const DegeneratedTriangle kFlatTriangle{{{0, 1, 2}}, {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}};
const InvalidGridOrientation kParallelAxes{{{{1, 0, 0}, {2, 0, 0}, {0, 0, 1}}}};

struct KindCase {
  std::size_t number;
  GeometryError error;
  std::string display;
  std::string readable;
};

const KindCase kKinds[] = {
    {0, PropertyTypeMismatch{}, "Mismatch between property type and values",
     "PropertyTypeMismatch"},
    {1, StreamExhausted{}, "Try to pull an already exhausted stream again", "StreamExhausted"},
    {2, NotEnoughPointsForConcaveHull{},
     "Cannot calculate the concave hull for less than 3 vertices",
     "NotEnoughPointsForConcaveHull"},
    {3, PropertyNotFound{}, "Desired property was not found", "PropertyNotFound"},
    {4, NamedPropertyNotFound{"depth"}, "Property by the name of \"depth\" not found.",
     "NamedPropertyNotFound { name: \"depth\" }"},
    {5, BrokenConcaveHull{}, "Was not able to calculate the geometry hull of this object.",
     "BrokenConcaveHull"},
    {6, NoPartsForCollection{"Top", -3},
     "At least one tile is required to create the collection from parts for geometry "
     "\"Top (-3)\".",
     "NoPartsForCollection { feature_name: \"Top\", feature_id: -3 }"},
    {7, EmptyCollection{}, "The collection is empty.", "EmptyCollection"},
    {8, InvalidRegionFlags{}, "Voxet Region Flags data is corrupt.", "InvalidRegionFlags"},
    {9, kParallelAxes, "Parallel vectors are not valid to describe a Grid.",
     "InvalidGridOrientation { axis: [Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
     "Vec3 { u: 2.0, v: 0.0, w: 0.0 }, Vec3 { u: 0.0, v: 0.0, w: 1.0 }] }"},
    {10, InvalidSGrid{"no nodes"}, "Invalid SGrid: no nodes", "InvalidSGrid { msg: \"no nodes\" }"},
    {11, InvalidSGridPropertyOutputType{},
     "It is currently not possible to create this output for point-based properties.",
     "InvalidSGridPropertyOutputType"},
    {12, InvalidElevationGrid{"rotated"}, "Voxet is not a valid elevation grid (rotated)",
     "InvalidElevationGrid { msg: \"rotated\" }"},
    // The input is never trimmed or normalised.
    {13, InvalidHex{" #12345"}, "Invalid hex code:  #12345", "InvalidHex { hex: \" #12345\" }"},
    {14, InvalidGeologicalProfile{7, "x"}, "Invalid geological profile line 7: x",
     "InvalidGeologicalProfile { line_idx: 7, msg: \"x\" }"},
    {15, NormalizedZeroNormal{},
     "Tried to normalize a zero normal. This might indicate that a geometry contains "
     "alternating normals",
     "NormalizedZeroNormal"},
    {16, kFlatTriangle,
     "Encountered a degenerated triangle: Triangle { vertices: [0, 1, 2] }\n\t "
     "[Point { x: 0.0, y: 0.0, z: 0.0 }, Point { x: 1.0, y: 0.0, z: 0.0 }, "
     "Point { x: 2.0, y: 0.0, z: 0.0 }]",
     "DegeneratedTriangle { broken: Triangle { vertices: [0, 1, 2] }, vertices: "
     "[Point { x: 0.0, y: 0.0, z: 0.0 }, Point { x: 1.0, y: 0.0, z: 0.0 }, "
     "Point { x: 2.0, y: 0.0, z: 0.0 }] }"},
};

TEST(GeometryError, EveryKindHasItsNumberDisplayAndReadableText) {
  static_assert(std::variant_size_v<GeometryError> == 17);
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(c.error.index(), c.number);
    EXPECT_EQ(display_text(c.error), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(wuv::text::to_readable(c.error), c.readable);
  }
}

TEST(GeometryError, DisplayTextsWriteExtremeIntegersInDecimal) {
  EXPECT_EQ(display_text(NoPartsForCollection{"", std::numeric_limits<std::int64_t>::min()}),
            "At least one tile is required to create the collection from parts for geometry "
            "\" (-9223372036854775808)\".");
  EXPECT_EQ(display_text(InvalidGeologicalProfile{std::numeric_limits<std::uint64_t>::max(), ""}),
            "Invalid geological profile line 18446744073709551615: ");
}

TEST(GeometryError, ReportKeepsTheKindAndPrintsItsText) {
  wuv::Report report(GeometryError{InvalidSGrid{"broken"}});
  report.context("while loading");
  const auto* root = report.root_as<GeometryError>();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(std::holds_alternative<InvalidSGrid>(*root));
  EXPECT_EQ(std::get<InvalidSGrid>(*root).msg, "broken");
  EXPECT_EQ(report.root_display(), "Invalid SGrid: broken");
}

TEST(GeometryError, OnlyTwoKindsGetWireErrorCodesOfTheirOwn) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.number);
    const auto wire = wire_error_of(wuv::Report(c.error));
    ASSERT_TRUE(wire.has_value());
    const auto expected = c.number == 15   ? WireErrorCode::NormalizedZeroNormal
                          : c.number == 16 ? WireErrorCode::DegeneratedTriangle
                                           : WireErrorCode::Internal;
    EXPECT_EQ(wire->code, expected);
    EXPECT_EQ(wire->triangle.has_value(), c.number == 16);
  }
  const auto wire = wire_error_of(GeometryError{kFlatTriangle});
  ASSERT_TRUE(wire.triangle.has_value());
  EXPECT_EQ(wire.triangle->broken, kFlatTriangle.broken);
  EXPECT_EQ(wire.triangle->vertices, kFlatTriangle.vertices);
}

TEST(GeometryError, ReportsOfOtherKindsAreLeftToTheCaller) {
  EXPECT_FALSE(wire_error_of(wuv::Report::message("plain")).has_value());
}

} // namespace
} // namespace wuv_geometry::error
