#include "wuv_geometry/enums.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/text.hpp"

namespace wuv_geometry::enums {
namespace {

template <class T>
std::string readable(const T& value) {
  return fmt::format("{}", wuv::dbg(value));
}

TEST(GeometryType, StoredNumberEnumeratorAndDisplayName) {
  struct Case {
    std::int16_t stored;
    const char* readable;
    const char* display;
  };
  const Case cases[] = {
      {0, "PointSet", "Pointset"},
      {1, "Tin", "TIN"},
      {2, "MultiLine", "Multiline"},
      {3, "Tetrahedral", "Tetrahedral"},
      {4, "Voxet", "Voxet"},
      {5, "SubdividedGeometry", "Subdivided"},
      {6, "SGrid", "SGrid"},
      {7, "Profile", "Profile"},
      {8, "ElevationGrid", "ElevationGrid"},
      {9, "Segy2D", "Segy2d"},
      {10, "Segy3D", "Segy3d"},
  };
  for (const Case& c : cases) {
    const auto type = decode_stored(c.stored, kGeometryTypes);
    ASSERT_TRUE(type.has_value()) << c.stored;
    EXPECT_EQ(readable(*type), c.readable);
    EXPECT_EQ(fmt::format("{}", *type), c.display);
  }
}

TEST(AccessLevel, TextsByBitPosition) {
  struct Case {
    std::int16_t stored;
    const char* readable;
    const char* display;
  };
  const Case cases[] = {
      {1, "BlackList", "Blacklist"},
      {2, "Reader", "Read"},
      {4, "Modeler", "Read/Write"},
      {8, "Admin", "Admin"},
  };
  for (const Case& c : cases) {
    const auto level = decode_stored(c.stored, kAccessLevels);
    ASSERT_TRUE(level.has_value()) << c.stored;
    EXPECT_EQ(readable(*level), c.readable);
    EXPECT_EQ(fmt::format("{}", *level), c.display);
  }
  EXPECT_EQ(kDefaultAccessLevel, AccessLevel::Reader);
  EXPECT_LT(AccessLevel::Modeler, AccessLevel::Admin);
}

TEST(AccessLevel, NumberThatIsNoLevelPrintsAsNumber) {
  for (const std::int16_t n : {0, 3, 16, -8}) {
    const auto odd = static_cast<AccessLevel>(n);
    EXPECT_EQ(readable(odd), std::to_string(n));
    EXPECT_EQ(fmt::format("{}", odd), std::to_string(n));
  }
}

TEST(DecodeStored, NumberNamingNoEnumeratorFailsWithInvalidEnumValue) {
  struct Case {
    std::int16_t stored;
    bool geometry; // else access level
  };
  const Case cases[] = {{11, true}, {-1, true}, {0, false}, {3, false}, {16, false},
                        {-32768, false}};
  for (const Case& c : cases) {
    const wuv::Report report = c.geometry ? decode_stored(c.stored, kGeometryTypes).error()
                                          : decode_stored(c.stored, kAccessLevels).error();
    const auto* root = report.root_as<InvalidEnumValueError>();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->value, c.stored);
    EXPECT_EQ(report.display(), fmt::format("Invalid enum value {}", c.stored));
  }
}

TEST(InvalidEnumValueError, ReadableAndDisplayTexts) {
  EXPECT_EQ(readable(InvalidEnumValueError{12}), "InvalidEnumValueError(12)");
  EXPECT_EQ(fmt::format("{}", InvalidEnumValueError{12}), "Invalid enum value 12");
  EXPECT_EQ(fmt::format("{}", InvalidEnumValueError{-1}), "Invalid enum value -1");
}

TEST(ChangedItem, ReadableTexts) {
  using namespace changed_item;
  struct Case {
    ChangedItem item;
    const char* text;
  };
  const Case cases[] = {
      {FeatureId{17}, "FeatureId(17)"},
      {DynamicColorScaleId{3}, "DynamicColorScaleId(3)"},
      {NodeLink{9}, "NodeLink(9)"},
      {RenamedElementLink{4}, "RenamedElementLink(4)"},
      {ChangedAttribute{{"depth", "depth_m"}}, R"(ChangedAttribute(("depth", Some("depth_m"))))"},
      {ChangedAttribute{{"depth", std::nullopt}}, R"(ChangedAttribute(("depth", None)))"},
  };
  for (const Case& c : cases) EXPECT_EQ(readable(c.item), c.text);
}

TEST(CorrespondingId, NoneIsItsOwnVariant) {
  EXPECT_EQ(readable(CorrespondingId{corresponding_id::None{}}), "None");
  EXPECT_EQ(readable(CorrespondingId{corresponding_id::Existing{0}}), "Existing(0)");
  EXPECT_EQ(readable(CorrespondingId{corresponding_id::Existing{-5}}), "Existing(-5)");
  EXPECT_EQ(readable(std::optional<CorrespondingId>(corresponding_id::None{})), "Some(None)");
}

TEST(SegyOverrides, OptionalSettingsPrintNoneOrSome) {
  EXPECT_EQ(readable(std::optional<MeasurementSystem>()), "None");
  EXPECT_EQ(readable(std::optional<MeasurementSystem>(MeasurementSystem::Feet)), "Some(Feet)");
  EXPECT_EQ(readable(std::optional<TraceIdentificationCode>(
                TraceIdentificationCode::TimeDomainSeismic)),
            "Some(TimeDomainSeismic)");
  EXPECT_EQ(readable(MeasurementSystem::Unspecified), "Unspecified");
}

TEST(TraceIdentificationCode, CodesFollowTheStandardThenInvalid) {
  struct Case {
    std::int16_t number;
    const char* text;
  };
  const Case cases[] = {
      {-2, "Invalid"},      {-1, "Other"},         {0, "Unknown"},
      {1, "TimeDomainSeismic"}, {8, "Waterbreak"}, {12, "MulticomponentVertical"},
      {25, "DepthDomainSeismic"}, {27, "EFVertical"}, {33, "MFVertical"},
      {41, "RotatedSensorYaw"}, {42, "Invalid"},   {32767, "Invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(readable(trace_identification_code(c.number)), c.text);
}

} // namespace
} // namespace wuv_geometry::enums
