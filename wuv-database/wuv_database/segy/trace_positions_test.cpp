#include "wuv_database/segy/trace_positions.hpp"

#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_database::segy {
namespace {

constexpr double kFeet = 3.28084;

SegyTraceRecord record(std::int32_t x, std::int32_t y, std::int16_t coordinate_scalar,
                       std::int32_t datum, std::int16_t elevation_scalar,
                       std::uint16_t uphole = 0) {
  SegyTraceRecord r;
  r.ensemble_x = x;
  r.ensemble_y = y;
  r.coordinate_scalar = coordinate_scalar;
  r.datum_elevation_at_receiver_group = datum;
  r.elevation_scalar = elevation_scalar;
  r.uphole_time_at_group = uphole;
  return r;
}

struct PositionCase {
  std::string name;
  SegyTraceRecord record;
  MeasurementSystem unit;
  TracePositionSettings settings;
  TracePosition expected; // compared bit for bit
};

const TracePositionSettings kSpatial{ZAxisType::Spatial, std::nullopt};
const TracePositionSettings kAny{ZAxisType::Any, std::nullopt};
const TracePositionSettings kTemporal{ZAxisType::Temporal, std::nullopt};
const TracePositionSettings kTemporal2000{ZAxisType::Temporal, 2000.0};

// Expected values follow the stated order: the factor is divided by the unit first, then
// multiplied by the header value, which is not always bit-equal to value * factor / unit.
const PositionCase kCases[] = {
    {"CoordinateScalarZeroLeavesUnscaled", record(1234, -5678, 0, 17, 0), MeasurementSystem::Meters,
     kSpatial, {1234.0, -5678.0, 17.0}},
    {"NegativeScalarDivides", record(1234, -5678, -10, 0, 0), MeasurementSystem::Meters, kSpatial,
     {1234.0 * 0.1, -5678.0 * 0.1, 0.0}},
    {"PositiveScalarMultiplies", record(1234, -5678, 10, 0, 0), MeasurementSystem::Meters,
     kSpatial, {12340.0, -56780.0, 0.0}},
    {"MinusHundredIsAHundredth", record(250000, 100, -100, 0, 0), MeasurementSystem::Meters,
     kSpatial, {250000.0 * 0.01, 100.0 * 0.01, 0.0}},
    {"FeetDivideByTheFootFactor", record(1000, 2000, 1, 0, 0), MeasurementSystem::Feet, kSpatial,
     {1000.0 * (1.0 / kFeet), 2000.0 * (1.0 / kFeet), 0.0}},
    {"MetersAndUnspecifiedAreNotConverted", record(1000, 2000, 1, 50, 1),
     MeasurementSystem::Unspecified, kSpatial, {1000.0, 2000.0, 50.0}},
    {"FeetWithScalarDividesTheFactorFirst", record(123456, 7, -100, 0, 0), MeasurementSystem::Feet,
     kSpatial, {123456.0 * (0.01 / kFeet), 7.0 * (0.01 / kFeet), 0.0}},
    {"TemporalDefaultsToMinusThousand", record(0, 0, 0, 999, 0, 4000), MeasurementSystem::Meters,
     kTemporal, {0.0, 0.0, -4.0}},
    {"TemporalWithCustomDepthUnit", record(0, 0, 0, 999, 0, 4000), MeasurementSystem::Meters,
     kTemporal2000, {0.0, 0.0, -2.0}},
    {"TemporalIgnoresTheFileUnit", record(0, 0, 0, 999, 0, 4000), MeasurementSystem::Feet,
     kTemporal, {0.0, 0.0, -4.0}},
    {"TemporalAppliesTheElevationScalar", record(0, 0, 0, 0, 10, 300), MeasurementSystem::Meters,
     kTemporal, {0.0, 0.0, 300.0 * (10.0 / -1000.0)}},
    {"UpholeTimeIsUnsigned", record(0, 0, 0, 0, 0, 65535), MeasurementSystem::Meters, kTemporal,
     {0.0, 0.0, 65535.0 * (1.0 / -1000.0)}},
    {"SpatialFeetDatumWithNegativeScalar", record(0, 0, 0, 1000, -10, 4000),
     MeasurementSystem::Feet, kSpatial, {0.0, 0.0, 1000.0 * (0.1 / kFeet)}},
    {"AnyReadsTheDatumLikeSpatial", record(0, 0, 0, -250, 2, 4000), MeasurementSystem::Meters,
     kAny, {0.0, 0.0, -500.0}},
    {"ExtremeScalarsStayFinite", record(std::numeric_limits<std::int32_t>::min(), 1, -32768,
                                        std::numeric_limits<std::int32_t>::max(), 32767),
     MeasurementSystem::Meters, kSpatial,
     {-2147483648.0 * (1.0 / 32768.0), 1.0 / 32768.0, 2147483647.0 * 32767.0}},
};

class TracePositionCases : public testing::TestWithParam<PositionCase> {};

TEST_P(TracePositionCases, ComputesThePoint) {
  const PositionCase& c = GetParam();
  EXPECT_EQ(trace_position(c.record, c.unit, c.settings), c.expected)
      << wuv::text::to_readable(trace_position(c.record, c.unit, c.settings));
}

INSTANTIATE_TEST_SUITE_P(Table, TracePositionCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(TracePositionsEdgeCases, MatchTheDocumentedValues) {
  // The worked examples, within rounding of the other evaluation order.
  EXPECT_DOUBLE_EQ(trace_position(record(1000, 0, 1, 0, 0), MeasurementSystem::Feet, kSpatial).x,
                   1000.0 / kFeet);
  EXPECT_DOUBLE_EQ(
      trace_position(record(0, 0, 0, 1000, -10), MeasurementSystem::Feet, kSpatial).z,
      100.0 / kFeet);
  EXPECT_DOUBLE_EQ(
      trace_position(record(1234, 0, -10, 0, 0), MeasurementSystem::Meters, kSpatial).x, 123.4);
}

TEST(ScalarFactor, FollowsTheSignRule) {
  EXPECT_EQ(scalar_factor(0), 1.0);
  EXPECT_EQ(scalar_factor(1), 1.0);
  EXPECT_EQ(scalar_factor(-1), 1.0);
  EXPECT_EQ(scalar_factor(100), 100.0);
  EXPECT_EQ(scalar_factor(-100), 1.0 / 100.0);
  EXPECT_EQ(scalar_factor(-32768), 1.0 / 32768.0);
}

TEST(TracePositions, EmptyRecordsYieldNothing) {
  const TracePositions positions = trace_positions({}, MeasurementSystem::Meters, kSpatial);
  EXPECT_TRUE(positions.empty());
  EXPECT_EQ(positions.begin(), positions.end());
  EXPECT_EQ(positions.nth(0), std::nullopt);
}

TEST(TracePositions, YieldsOnePointPerRecordInOrderAndSkipsLazily) {
  const std::vector<SegyTraceRecord> records = {record(1, 2, 0, 3, 0), record(10, 20, -10, 30, 0),
                                                record(5, 6, 2, 7, 3)};
  const TracePositions positions =
      trace_positions(records, MeasurementSystem::Meters, kSpatial);
  static_assert(std::forward_iterator<TracePositions::Iterator>);

  const std::vector<TracePosition> all(positions.begin(), positions.end());
  const std::vector<TracePosition> expected = {{1.0, 2.0, 3.0}, {1.0, 2.0, 30.0},
                                               {10.0, 12.0, 21.0}};
  EXPECT_EQ(all, expected);
  EXPECT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions.nth(2), expected[2]);
  EXPECT_EQ(positions.nth(3), std::nullopt);
  EXPECT_EQ(*std::next(positions.begin(), 1), expected[1]);
}

TEST(TracePositions, ReadsTheRecordsWhenAsked) {
  // The view borrows: a record changed before a position is asked for shows the change.
  std::vector<SegyTraceRecord> records = {record(1, 1, 0, 0, 0)};
  const TracePositions positions = trace_positions(records, MeasurementSystem::Meters, kAny);
  records[0].ensemble_x = 42;
  EXPECT_EQ(positions.nth(0), (TracePosition{42.0, 1.0, 0.0}));
}

TEST(TracePositions, PrintsItsTypes) {
  EXPECT_EQ(wuv::text::to_readable(TracePosition{1.0, -2.5, 0.0}),
            "TracePosition { x: 1.0, y: -2.5, z: 0.0 }");
  EXPECT_EQ(wuv::text::to_readable(kTemporal2000),
            "TracePositionSettings { z_axis_type: Temporal, custom_depth_unit: Some(2000.0) }");
}

} // namespace
} // namespace wuv_database::segy
