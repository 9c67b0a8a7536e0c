#include "wuv_storage/backend/capnp_backend/elevation_tiles.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <capnp/serialize-packed.h>
#include <gtest/gtest.h>
#include <kj/io.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/property_helper.hpp"
#include "wuv_storage/storage_error.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::backend::capnp_backend {
namespace {

using wuv_storage::testing::memory_context;
using wuv_storage::testing::row_of;
using wuv_storage::testing::storage_root;

using wuv_database::versioning::geometry_tile::ElevationTile;
using wuv_database::versioning::geometry_tile::TileBackend;
using Elevations = std::vector<std::optional<double>>;

constexpr double kLowest = -1.7976931348623157e308;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

ValuesView<double> view_of(const Elevations& values) {
  return {values.size(), [&values](std::size_t i) { return values[i]; }};
}

// Items with NaN compared by bits.
void expect_elevations(ElevationIter& iter, const Elevations& expected) {
  ASSERT_EQ(iter.remaining(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto item = iter.next();
    ASSERT_TRUE(item && *item) << "position " << i;
    ASSERT_EQ((*item)->has_value(), expected[i].has_value()) << "position " << i;
    if (expected[i]) {
      EXPECT_EQ(std::memcmp(&***item, &*expected[i], sizeof(double)), 0) << "position " << i;
    }
  }
  EXPECT_FALSE(iter.next());
}

// The layout discriminant of a stored tile.
std::size_t stored_layout(const Context& context, const WriteResult& written) {
  const auto tile = read_tile_object(context, written);
  EXPECT_TRUE(tile);
  const auto root = read_envelope(**tile, VersionCheck::Require);
  EXPECT_TRUE(root);
  const auto layout = property_helper::read_property_variant(root->getContent().getProperty());
  EXPECT_TRUE(layout);
  return layout->index();
}

struct Case {
  std::string name;
  Elevations values;
  property_helper::Layout layout;
};

class ElevationRoundTripTest : public ::testing::TestWithParam<Case> {};

TEST_P(ElevationRoundTripTest, StoresTheChosenLayoutAndLoadsTheSameValues) {
  const Case& c = GetParam();
  const Context context = memory_context();
  const auto written = store_elevation(context, "grid_7", view_of(c.values));
  ASSERT_TRUE(written) << written.error().full();
  EXPECT_EQ(written->identifier, "grid_7/elevations.bin");
  EXPECT_EQ(stored_layout(context, *written), static_cast<std::size_t>(c.layout));
  auto loaded = load_elevation(context, row_of<ElevationTile>(*written));
  ASSERT_TRUE(loaded) << loaded.error().full();
  expect_elevations(*loaded, c.values);
}

using L = property_helper::Layout;
INSTANTIATE_TEST_SUITE_P(
    Edges, ElevationRoundTripTest,
    ::testing::Values(Case{"Empty", {}, L::Float64Dense},
                      Case{"HalfPresentIsDense", {1.0, std::nullopt, 2.0, std::nullopt}, L::Float64Dense},
                      Case{"OnePresentOfFourIsSparse", {std::nullopt, std::nullopt, 3.5, std::nullopt},
                           L::Float64Sparse},
                      Case{"AllMissingIsSparse", {std::nullopt, std::nullopt, std::nullopt}, L::Float64Sparse},
                      Case{"LowestIsPresentAndSparse", {kLowest, 1.0}, L::Float64Sparse},
                      Case{"NanIsPresent", {kNan, std::nullopt}, L::Float64Dense},
                      Case{"Many", Elevations(2000, 12.25), L::Float64Dense}),
    [](const auto& info) { return info.param.name; });

TEST(ElevationTilesTest, StreamSourceIsCollectedThenStored) {
  const Context context = memory_context();
  const Elevations values = {4.0, std::nullopt, -2.5};
  const auto written = store_elevation_stream(context, "g", [&values]() -> ValueStream<double> {
    return [&values, i = std::size_t{0}]() mutable -> std::optional<wuv::Result<std::optional<double>>> {
      if (i == values.size()) return std::nullopt;
      return values[i++];
    };
  });
  ASSERT_TRUE(written) << written.error().full();
  auto loaded = load_elevation(context, row_of<ElevationTile>(*written));
  ASSERT_TRUE(loaded);
  expect_elevations(*loaded, values);
}

TEST(ElevationTilesTest, NoStreamOrAFailingStreamStoresNothing) {
  const Context context = memory_context();
  const auto none = store_elevation_stream(context, "g", [] { return ValueStream<double>{}; });
  ASSERT_FALSE(none);
  EXPECT_NE(storage_root<storage_error::NoStream>(none.error()), nullptr);
  EXPECT_FALSE(store_elevation_stream(context, "g", nullptr));
  EXPECT_FALSE(store_elevation(context, "g", ValuesView<double>{}));

  const auto failing = store_elevation_stream(context, "g", [] {
    return []() -> std::optional<wuv::Result<std::optional<double>>> {
      return wuv::Result<std::optional<double>>(std::unexpected(wuv::Report::message("broken")));
    };
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().display(), "broken");
  const auto listed = context.store->list();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST(ElevationTilesTest, StoringLogsAtDebug) {
  const Context context = memory_context();
  wuv::testing::TraceRecorder recorder("wuv_storage::backend::capnp_backend=debug");
  const Elevations values = {1.0};
  ASSERT_TRUE(store_elevation(context, "g", view_of(values)));
  const auto lines = recorder.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "DEBUG wuv_storage::backend::capnp_backend: Storing elevation tile."),
            lines.end());
}

TEST(ElevationTilesTest, PropertyTileOfAnotherTypeIsRefused) {
  const Context context = memory_context();
  const std::vector<std::optional<float>> floats = {1.0F};
  const std::vector<std::optional<std::string_view>> texts = {"a"};
  const std::vector<PropertyValuesView> views = {
      ValuesView<float>{1, [&](std::size_t i) { return floats[i]; }},
      ValuesView<std::string_view>{1, [&](std::size_t i) { return texts[i]; }},
      ValuesView<std::int64_t>{1, [](std::size_t) { return std::optional<std::int64_t>(3); }},
      ValuesView<bool>{1, [](std::size_t) { return std::optional(true); }},
  };
  for (const PropertyValuesView& view : views) {
    const auto written = store_property(context, "g", "other", view);
    ASSERT_TRUE(written);
    const auto loaded = load_elevation(context, row_of<ElevationTile>(*written));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "Elevation tile should be an f64 property");
  }
}

TEST(ElevationTilesTest, FlagTileIsLoggedAndCorrupt) {
  const Context context = memory_context();
  auto message = new_message_builder();
  start_member<TileContent::NodeFlags>(*message).initBytes(1);
  const auto written = write_tile_object(*message, context, "g", "node_flags");
  ASSERT_TRUE(written);
  wuv::testing::TraceRecorder recorder("wuv_storage=error");
  const auto loaded = load_elevation(context, row_of<ElevationTile>(*written));
  ASSERT_FALSE(loaded);
  const auto* corrupt = storage_root<storage_error::FileCorrupted>(loaded.error());
  ASSERT_NE(corrupt, nullptr);
  EXPECT_EQ(corrupt->filename, "g/node_flags.bin");
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{
                                  "ERROR wuv_storage::backend::capnp_backend: Expected property "
                                  "(elevation), but found another tile"}));
}

ElevationTile put_words(const Context& context, const std::vector<std::uint64_t>& segment) {
  std::vector<capnp::word> words(segment.size());
  std::memcpy(static_cast<void*>(words.data()), segment.data(), segment.size() * 8);
  const kj::ArrayPtr<const capnp::word> one(words.data(), words.size());
  kj::VectorOutputStream out;
  capnp::writePackedMessage(out, kj::arrayPtr(&one, 1));
  const auto bytes = out.getArray();
  const std::span<const std::byte> packed(reinterpret_cast<const std::byte*>(bytes.begin()),
                                          bytes.size());
  EXPECT_TRUE(context.store->put(*object_store::ObjectPath::parse("raw/elevations.bin"), packed));
  return row_of<ElevationTile>(WriteResult{"raw/elevations.bin", "", (segment.size() + 1) * 8, {}});
}

TEST(ElevationTilesTest, DenseLayoutWithoutDataSectionReadsZerosAsMissing) {
  const Context context = memory_context();
  // float64Dense without a data word; values [0.0, 2.0].
  auto loaded = load_elevation(
      context, put_words(context, {0x0001000100000000, 0x0000000000000001, 0x0001000100000000,
                                   0x0000000000000001, 0x0001000000000000, 0x0000001500000001,
                                   0x0000000000000000, 0x4000000000000000}));
  ASSERT_TRUE(loaded) << loaded.error().full();
  expect_elevations(*loaded, {std::nullopt, 2.0});
}

TEST(ElevationTilesTest, DamagedEnvelopeAndRowFailBeforeAnyValue) {
  const Context context = memory_context();
  const auto version_2 = load_elevation(
      context, put_words(context, {0x0001000100000000, 0x0000000000000002, 0x0001000100000000,
                                   0x0000000000000001, 0x0}));
  ASSERT_FALSE(version_2);
  const auto* mismatch = storage_root<storage_error::SchemaVersionMismatch>(version_2.error());
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->old_version, 2);

  const auto no_data = load_elevation(context, put_words(context, {0x0001000000000000, 0x0}));
  ASSERT_FALSE(no_data);
  const auto* zero = storage_root<storage_error::SchemaVersionMismatch>(no_data.error());
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->old_version, 0);

  ElevationTile other_kind;
  other_kind.filename = "not/there.bin";
  other_kind.filesize = 64;
  other_kind.backend = TileBackend::CompressedZstdCapnp;
  const auto refused = load_elevation(context, other_kind);
  ASSERT_FALSE(refused);
  const auto* invalid = storage_root<storage_error::InvalidBackend>(refused.error());
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->stored_with, StorageKind::CompressedZstdCapnp);
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
