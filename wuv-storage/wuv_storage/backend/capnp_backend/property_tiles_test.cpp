#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <capnp/serialize-packed.h>
#include <capnp/serialize.h>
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
using wuv_storage::testing::object_names;
using wuv_storage::testing::row_of;
using wuv_storage::testing::storage_root;

namespace props = wuv_geometry::properties;
using wuv_database::versioning::geometry_tile::PropertyTile;
using wuv_database::versioning::geometry_tile::TileBackend;

props::PropertyContainer container(props::PropertyKind kind,
                                   std::vector<props::PropertyValue> values) {
  props::PropertyContainer c = props::new_container(kind);
  for (auto& v : values) EXPECT_TRUE(props::push_value(c, std::move(v)));
  return c;
}

template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) return std::memcmp(&a, &b, sizeof a) == 0;
  else return a == b;
}

template <class Item, class View>
constexpr bool kComparable = std::is_same_v<Item, View> ||
                             (std::is_same_v<Item, std::string> && std::is_same_v<View, std::string_view>);
template <class E, class View>
constexpr bool kComparable<std::vector<E>, View> = std::is_same_v<View, std::span<const E>>;

// The loaded items equal the stored values at `positions` (all positions when empty), present
// values bit for bit.
void expect_matches(const props::PropertyContainer& stored, PropertyValueIter& loaded,
                    std::vector<std::size_t> positions = {}) {
  if (positions.empty())
    for (std::size_t i = 0; i < props::len(stored); ++i) positions.push_back(i);
  std::visit(
      [&](auto& iter) {
        std::visit(
            [&](const auto& holder) {
              const auto& store = holder.get();
              using Item = typename std::remove_cvref_t<decltype(iter)>::Item::value_type::value_type;
              using View = typename std::remove_cvref_t<decltype(store)>::View;
              if constexpr (!kComparable<Item, View>) {
                ADD_FAILURE() << "item and store types differ";
              } else {
              ASSERT_EQ(iter.remaining(), positions.size());
              for (const std::size_t p : positions) {
                auto item = iter.next();
                ASSERT_TRUE(item);
                ASSERT_TRUE(*item) << item->error().full();
                const std::optional<View> expected = store.get(p);
                ASSERT_EQ((*item)->has_value(), expected.has_value()) << "position " << p;
                if (!expected) continue;
                if constexpr (std::is_same_v<Item, View>) {
                  EXPECT_TRUE(same(***item, *expected)) << "position " << p;
                } else if constexpr (std::is_same_v<Item, std::string>) {
                  EXPECT_EQ(***item, *expected);
                } else {
                  const auto& got = ***item;
                  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected->begin(), expected->end(),
                                         [](auto a, auto b) { return same(a, b); }));
                }
              }
              EXPECT_FALSE(iter.next());
              }
            },
            stored.holder);
      },
      loaded);
}

using PK = props::PropertyKind;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct RoundTrip {
  std::string name;
  PK kind;
  std::vector<props::PropertyValue> values;
  PK loaded_kind;
};

std::vector<RoundTrip> round_trips() {
  using I = std::optional<std::int64_t>;
  using D = std::optional<double>;
  using F = std::optional<float>;
  using B = std::optional<bool>;
  using S = std::optional<std::string>;
  using VI = std::optional<std::vector<std::int64_t>>;
  using VD = std::optional<std::vector<double>>;
  using VF = std::optional<std::vector<float>>;
  using VB = std::optional<std::vector<std::uint8_t>>;
  using TS = std::optional<wuv::Timestamp>;
  const std::string ten = "0123456789";
  return {
      {"IntegerEmpty", PK::Integer, {}, PK::Integer},
      {"IntegerDense", PK::Integer, {I(1), I(), I(INT64_MAX)}, PK::Integer},
      {"IntegerSparse", PK::Integer, {I(), I(), I(INT64_MIN)}, PK::Integer},
      {"Float64Dense", PK::Float64, {D(1.5), D(kNan), D()}, PK::Float64},
      {"Float64Sparse", PK::Float64, {D(), D(), D(-0.0)}, PK::Float64},
      {"Float32Dense", PK::Float32, {F(1.5F), F(), F(-3.4028235e38F)}, PK::Float32},
      {"BoolDense", PK::Bool, {B(true), B(), B(true)}, PK::Bool},
      {"BoolSparse", PK::Bool, {B(false), B(true)}, PK::Bool},
      {"StringPlain", PK::String, {S("a"), S(), S("ü")}, PK::String},
      {"StringTable", PK::String, {S(ten), S(ten), S(ten), S(), S("")}, PK::String},
      {"StringSparse", PK::String, {S(), S("NDV"), S()}, PK::String},
      {"VecInt", PK::VecInt, {VI(std::vector<std::int64_t>{}), VI(), VI({{3, -4}})}, PK::VecInt},
      {"VecFloat64", PK::VecFloat64, {VD({{kNan, 2.0}}), VD()}, PK::VecFloat64},
      {"VecFloat32", PK::VecFloat32, {VF(), VF({{0.5F}})}, PK::VecFloat32},
      {"VecBool", PK::VecBool, {VB({{1, 0, 0, 1}}), VB(std::vector<std::uint8_t>{})}, PK::VecBool},
      {"TimestampAsInteger", PK::Timestamp,
       {TS(wuv::Timestamp{-1, 500'000'000}), TS(), TS(wuv::Timestamp{0, 999'000})}, PK::Integer},
  };
}

class PropertyRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

// The row's recorded size is the decoding limit: reading with exactly size / 8 words passes.
TEST_P(PropertyRoundTripTest, StoredValuesLoadBackWithTheRecordedSize) {
  const RoundTrip& c = GetParam();
  const Context context = memory_context();
  const props::PropertyContainer values = container(c.kind, c.values);
  const auto written = store_property(context, "part_1", "depth", values_view(values));
  ASSERT_TRUE(written) << written.error().full();
  EXPECT_EQ(written->identifier, "part_1/depth.bin");
  EXPECT_EQ(written->size % 8, 0U);
  auto loaded = load_property(context, row_of<PropertyTile>(*written));
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(kind_of(*loaded), c.loaded_kind);
  expect_matches(values, *loaded);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, PropertyRoundTripTest, ::testing::ValuesIn(round_trips()),
                         [](const auto& info) { return info.param.name; });

TEST(PropertyTilesTest, TimestampsComeBackAsMilliseconds) {
  const Context context = memory_context();
  const auto values = container(PK::Timestamp, {std::optional(wuv::Timestamp{-1, 500'000'000}),
                                                std::optional<wuv::Timestamp>(),
                                                std::optional(wuv::Timestamp{0, 999'000})});
  const auto written = store_property(context, "p", "t", values_view(values));
  ASSERT_TRUE(written);
  auto loaded = load_property(context, row_of<PropertyTile>(*written));
  ASSERT_TRUE(loaded);
  auto& ints = std::get<TileValueIter<std::int64_t>>(*loaded);
  EXPECT_EQ(ints.next()->value(), -500);
  EXPECT_EQ(ints.next()->value(), std::nullopt);
  EXPECT_EQ(ints.next()->value(), 0);
  EXPECT_FALSE(ints.next());
}

TEST(PropertyTilesTest, PositionsSelectTheTileElementsInTheirOrder) {
  const Context context = memory_context();
  const auto values = container(PK::String, {std::optional<std::string>("a"),
                                             std::optional<std::string>(),
                                             std::optional<std::string>("c")});
  const std::vector<std::size_t> positions = {2, 0, 1, 2};
  const auto written = store_property(context, "p", "names", values_view(values, positions));
  ASSERT_TRUE(written) << written.error().full();
  auto loaded = load_property(context, row_of<PropertyTile>(*written));
  ASSERT_TRUE(loaded);
  expect_matches(values, *loaded, positions);
}

TEST(PropertyTilesTest, FurtherTilesOfOneNameGetNumberedNames) {
  const Context context = memory_context();
  const auto values = container(PK::Float64, {std::optional(1.0)});
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const auto written = store_property(context, "part_1", "depth", values_view(values));
    ASSERT_TRUE(written);
    names.push_back(written->identifier);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"part_1/depth.bin", "part_1/depth_0.bin",
                                             "part_1/depth_1.bin"}));
}

TEST(PropertyTilesTest, StreamIsReadToItsEndBeforeWriting) {
  const Context context = memory_context();
  std::vector<std::optional<std::string>> items = {"x", std::nullopt, "y"};
  std::size_t next = 0;
  const ValueStream<std::string> stream = [&]() -> std::optional<wuv::Result<std::optional<std::string>>> {
    if (next == items.size()) return std::nullopt;
    return items[next++];
  };
  const auto written = store_property_stream(context, "p", "s", 
      PropertyValueStream(std::in_place_type<std::remove_const_t<decltype(stream)>>, stream));
  ASSERT_TRUE(written) << written.error().full();
  auto loaded = load_property(context, row_of<PropertyTile>(*written));
  ASSERT_TRUE(loaded);
  auto& strings = std::get<TileValueIter<std::string>>(*loaded);
  EXPECT_EQ(*strings.next()->value(), "x");
  EXPECT_EQ(strings.next()->value(), std::nullopt);
  EXPECT_EQ(*strings.next()->value(), "y");
  EXPECT_FALSE(strings.next());
}

TEST(PropertyTilesTest, StreamFailureEndsTheWriteWithNothingStored) {
  const Context context = memory_context();
  int calls = 0;
  const ValueStream<double> stream = [&]() -> std::optional<wuv::Result<std::optional<double>>> {
    ++calls;
    if (calls == 3) return wuv::Result<std::optional<double>>(std::unexpected(wuv::Report::message("sensor gone")));
    return wuv::Result<std::optional<double>>(std::optional<double>(1.0 * calls));
  };
  const auto written = store_property_stream(context, "p", "s", 
      PropertyValueStream(std::in_place_type<std::remove_const_t<decltype(stream)>>, stream));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "sensor gone");
  EXPECT_EQ(calls, 3); // nothing read after the failure
  EXPECT_TRUE(object_names(context).empty());
}

TEST(PropertyTilesTest, MissingValuesAreNoStream) {
  const Context context = memory_context();
  const auto from_stream =
      store_property_stream(context, "p", "s", PropertyValueStream(std::in_place_type<ValueStream<bool>>));
  ASSERT_FALSE(from_stream);
  EXPECT_NE(storage_root<storage_error::NoStream>(from_stream.error()), nullptr);
  const auto from_view = store_property(context, "p", "s", PropertyValuesView(ValuesView<float>{}));
  ASSERT_FALSE(from_view);
  EXPECT_NE(storage_root<storage_error::NoStream>(from_view.error()), nullptr);
  EXPECT_TRUE(object_names(context).empty());
}

// ---- Damaged and foreign tiles -----------------------------------------------------------

// Puts a message made of the given segment words and returns the row of it.
PropertyTile put_words(const Context& context, const std::vector<std::uint64_t>& segment) {
  std::vector<capnp::word> words(segment.size());
  std::memcpy(static_cast<void*>(words.data()), segment.data(), segment.size() * 8);
  const kj::ArrayPtr<const capnp::word> one(words.data(), words.size());
  kj::VectorOutputStream out;
  capnp::writePackedMessage(out, kj::arrayPtr(&one, 1));
  const auto bytes = out.getArray();
  const std::span<const std::byte> packed(reinterpret_cast<const std::byte*>(bytes.begin()),
                                          bytes.size());
  EXPECT_TRUE(context.store->put(*object_store::ObjectPath::parse("raw/tile.bin"), packed));
  return row_of<PropertyTile>(WriteResult{"raw/tile.bin", "", (segment.size() + 1) * 8, {}});
}

TEST(PropertyTilesTest, AnotherTileKindIsLoggedAndCorrupt) {
  const Context context = memory_context();
  auto message = new_message_builder();
  start_member<TileContent::NodeFlags>(*message).initBytes(2);
  const auto written = write_tile_object(*message, context, "part_1", "node_flags");
  ASSERT_TRUE(written);
  wuv::testing::TraceRecorder recorder("wuv_storage=error");
  const auto loaded = load_property(context, row_of<PropertyTile>(*written));
  ASSERT_FALSE(loaded);
  const auto* corrupt = storage_root<storage_error::FileCorrupted>(loaded.error());
  ASSERT_NE(corrupt, nullptr);
  EXPECT_EQ(corrupt->filename, "part_1/node_flags.bin");
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{
                                  "ERROR wuv_storage::backend::capnp_backend: Expected property, "
                                  "but found geometry tile"}));
}

TEST(PropertyTilesTest, SchemaVersionOtherThanOneIsAMismatch) {
  const Context context = memory_context();
  struct Case {
    std::vector<std::uint64_t> words;
    std::uint16_t found;
  };
  const std::vector<Case> cases = {
      // Version 2, property, an empty int64Dense.
      {{0x0001000100000000, 0x0000000000000002, 0x0001000100000000, 0x0, 0x0}, 2},
      // A root without data section.
      {{0x0001000000000000, 0x0}, 0},
  };
  for (const Case& c : cases) {
    const auto loaded = load_property(context, put_words(context, c.words));
    ASSERT_FALSE(loaded);
    const auto* mismatch = storage_root<storage_error::SchemaVersionMismatch>(loaded.error());
    ASSERT_NE(mismatch, nullptr) << loaded.error().full();
    EXPECT_EQ(mismatch->old_version, c.found);
    EXPECT_EQ(mismatch->new_version, 1);
  }
}

TEST(PropertyTilesTest, LayoutFourteenIsNotInTheFormat) {
  const Context context = memory_context();
  const auto loaded = load_property(
      context, put_words(context, {0x0001000100000000, 0x0000000000000001, 0x0001000100000000,
                                   0x000000000000000E, 0x0}));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "Union discriminant 14 is not part of the tile format");
}

TEST(PropertyTilesTest, AnotherStorageKindIsRefusedBeforeReading) {
  const Context context = memory_context();
  PropertyTile row;
  row.filename = "never/written.bin";
  row.filesize = 80;
  row.backend = TileBackend::PackedCapnp;
  const auto loaded = load_property(context, row);
  ASSERT_FALSE(loaded);
  const auto* invalid = storage_root<storage_error::InvalidBackend>(loaded.error());
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->stored_with, StorageKind::PackedCapnp);
  EXPECT_EQ(invalid->load_with, StorageKind::UncompressedCapnp);
}

// Texts are followed lazily, so a limit one word short surfaces at the last text read.
TEST(PropertyTilesTest, RecordedSizeOneWordShortFailsTheLastRead) {
  const Context context = memory_context();
  const auto values = container(PK::String, {std::optional<std::string>("a"),
                                             std::optional<std::string>("b")});
  const auto written = store_property(context, "p", "s", values_view(values));
  ASSERT_TRUE(written);
  PropertyTile row = row_of<PropertyTile>(*written);
  row.filesize -= 8;
  auto loaded = load_property(context, row);
  ASSERT_TRUE(loaded) << loaded.error().full();
  auto& strings = std::get<TileValueIter<std::string>>(*loaded);
  EXPECT_EQ(*strings.next()->value(), "a");
  const auto last = strings.next();
  ASSERT_TRUE(last);
  ASSERT_FALSE(*last);
  EXPECT_TRUE(last->error().root_is<DecodeError>()) << last->error().full();
  EXPECT_FALSE(strings.next());
}

TEST(PropertyTilesTest, OperationsRunInTheirSpans) {
  const Context context = memory_context();
  wuv::testing::TraceRecorder recorder("info");
  const auto values = container(PK::Bool, {std::optional(true)});
  const auto written = store_property(context, "p", "b", values_view(values));
  ASSERT_TRUE(written);
  ASSERT_TRUE(load_property(context, row_of<PropertyTile>(*written)));
  std::vector<std::string> names;
  for (const auto& span : recorder.spans())
    if (span.name.find("_property") != std::string::npos) names.push_back(span.name);
  EXPECT_EQ(names, (std::vector<std::string>{"wuv_storage::backend::capnp_backend::store_property",
                                             "wuv_storage::backend::capnp_backend::load_property"}));
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
