#include "wuv_storage/backend/capnp_backend/property_helper.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <capnp/serialize-packed.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <kj/io.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend::property_helper {
namespace {

template <class T>
using Column = std::vector<std::optional<T>>;

// Values of every stored type, in the order of PropertyValueIter.
using Values = std::variant<Column<std::int64_t>, Column<double>, Column<float>, Column<bool>,
                            Column<std::string>, Column<std::vector<std::int64_t>>,
                            Column<std::vector<double>>, Column<std::vector<float>>,
                            Column<std::vector<std::uint8_t>>>;

template <class T>
auto view_of(const Column<T>& column) {
  if constexpr (std::is_same_v<T, std::string>) {
    return ValuesView<std::string_view>{
        column.size(), [&column](std::size_t i) -> std::optional<std::string_view> {
          if (!column[i]) return std::nullopt;
          return std::string_view(*column[i]);
        }};
  } else if constexpr (requires { typename T::value_type; }) {
    using E = typename T::value_type;
    return ValuesView<std::span<const E>>{
        column.size(), [&column](std::size_t i) -> std::optional<std::span<const E>> {
          if (!column[i]) return std::nullopt;
          return std::span<const E>(*column[i]);
        }};
  } else {
    return ValuesView<T>{column.size(), [&column](std::size_t i) { return column[i]; }};
  }
}

PropertyValuesView view_of(const Values& values) {
  return std::visit([](const auto& column) { return PropertyValuesView(view_of(column)); },
                    values);
}

// `n` values of which the first `present` carry value(i), the rest are missing.
template <class T, class F>
Column<T> pattern(std::size_t n, std::size_t present, F value) {
  Column<T> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(i < present ? std::optional<T>(value(i)) : std::nullopt);
  return out;
}

std::uint64_t word_value(const capnp::word& w) {
  std::uint64_t v = 0;
  std::memcpy(&v, &w, sizeof v);
  return v;
}

// A message packed and decoded as a tile of the recorded size: the decoding limit is exactly
// size / 8 words, as for a stored tile.
struct Encoded {
  std::vector<std::uint64_t> words; // segment table and segment, unpacked
  std::shared_ptr<const DecodedTile> tile;
};

Encoded finish(capnp::MessageBuilder& message, std::uint64_t limit_factor = 1) {
  Encoded encoded;
  const auto flat = capnp::messageToFlatArray(message);
  for (const capnp::word& w : flat) encoded.words.push_back(word_value(w));
  kj::VectorOutputStream out;
  capnp::writePackedMessage(out, message);
  const auto bytes = out.getArray();
  std::vector<std::byte> packed(bytes.size());
  std::memcpy(packed.data(), bytes.begin(), bytes.size());
  const std::uint64_t size = capnp::computeSerializedSizeInWords(message) * 8;
  auto tile = DecodedTile::decode(std::move(packed), size * limit_factor);
  EXPECT_TRUE(tile) << tile.error().full();
  if (tile) encoded.tile = *tile;
  return encoded;
}

Encoded encode(const PropertyValuesView& values, std::uint64_t limit_factor = 1) {
  auto message = new_message_builder();
  auto set = start_member<TileContent::Property>(*message);
  const auto written = write_values(set, values);
  EXPECT_TRUE(written) << written.error().full();
  return finish(*message, limit_factor);
}

// A tile message made from the words of one segment.
std::shared_ptr<const DecodedTile> decode_words(const std::vector<std::uint64_t>& segment) {
  std::vector<capnp::word> words(segment.size());
  std::memcpy(static_cast<void*>(words.data()), segment.data(), segment.size() * 8);
  const kj::ArrayPtr<const capnp::word> one(words.data(), words.size());
  kj::VectorOutputStream out;
  capnp::writePackedMessage(out, kj::arrayPtr(&one, 1));
  const auto bytes = out.getArray();
  std::vector<std::byte> packed(bytes.size());
  std::memcpy(packed.data(), bytes.begin(), bytes.size());
  auto tile = DecodedTile::decode(std::move(packed), (segment.size() + 1) * 8);
  EXPECT_TRUE(tile) << tile.error().full();
  return tile ? *tile : nullptr;
}

wuv::Result<LayoutReader> layout_of(const DecodedTile& tile) {
  auto root = WUV_TRY(read_envelope(tile, VersionCheck::Require));
  return read_property_variant(root.getContent().getProperty());
}

wuv::Result<PropertyValueIter> open(const std::shared_ptr<const DecodedTile>& tile) {
  auto layout = WUV_TRY(layout_of(*tile));
  return open_values(tile, layout);
}

template <class T>
std::vector<typename TileValueIter<T>::Item> drain(TileValueIter<T>& iter) {
  std::vector<typename TileValueIter<T>::Item> items;
  while (auto item = iter.next()) items.push_back(std::move(*item));
  return items;
}

template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  } else if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  } else {
    return a == b;
  }
}

// Every present value bit for bit, every missing value missing, nothing more.
template <class T>
void expect_reads_back(const Column<T>& expected, TileValueIter<T>& iter) {
  EXPECT_EQ(iter.remaining(), expected.size());
  const auto items = drain(iter);
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_TRUE(items[i]) << "position " << i << ": " << items[i].error().full();
    ASSERT_EQ(items[i]->has_value(), expected[i].has_value()) << "position " << i;
    if (expected[i]) {
      EXPECT_TRUE(same(**items[i], *expected[i])) << "position " << i;
    }
  }
  EXPECT_FALSE(iter.next());
  EXPECT_FALSE(iter.next());
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
const std::string kTen = "0123456789";

struct LayoutCase {
  std::string name;
  Values values;
  Layout layout;
};

std::vector<LayoutCase> layout_cases() {
  const auto i64 = [](std::size_t i) { return static_cast<std::int64_t>(i) * 7 - 20; };
  const auto f64 = [](std::size_t i) { return static_cast<double>(i) * 0.25 - 1.0; };
  const auto f32 = [](std::size_t i) { return static_cast<float>(i) * 1.5F; };
  using S = Column<std::string>;
  return {
      {"IntegerEmptyIsDense", Column<std::int64_t>{}, Layout::Int64Dense},
      {"Integer10With5MissingIsDense", pattern<std::int64_t>(10, 5, i64), Layout::Int64Dense},
      {"Integer10With6MissingIsSparse", pattern<std::int64_t>(10, 4, i64), Layout::Int64Sparse},
      {"IntegerCandidateForcesSparse",
       Column<std::int64_t>{1, std::numeric_limits<std::int64_t>::min(), 3}, Layout::Int64Sparse},
      {"IntegerAllMissingIsSparse", pattern<std::int64_t>(3, 0, i64), Layout::Int64Sparse},
      {"Float64_10With5MissingIsDense", pattern<double>(10, 5, f64), Layout::Float64Dense},
      {"Float64_10With6MissingIsSparse", pattern<double>(10, 4, f64), Layout::Float64Sparse},
      {"Float64CandidateForcesSparse", Column<double>{-1.7976931348623157e308, 2.0},
       Layout::Float64Sparse},
      {"Float64NanIsPresentInDense", Column<double>{kNan, 1.0, std::nullopt}, Layout::Float64Dense},
      {"Float64NanIsPresentInSparse", Column<double>{kNan, std::nullopt, std::nullopt},
       Layout::Float64Sparse},
      {"Float64NegativeZeroKeepsItsSign", Column<double>{-0.0, 0.0}, Layout::Float64Dense},
      {"Float32_9With3PresentIsDense", pattern<float>(9, 3, f32), Layout::Float32Dense},
      {"Float32_10With3PresentIsSparse", pattern<float>(10, 3, f32), Layout::Float32Sparse},
      {"Float32CandidateForcesSparse", Column<float>{-3.4028235e38F}, Layout::Float32Sparse},
      {"Float32NanIsPresent", Column<float>{1.5F, std::nullopt, kNanF}, Layout::Float32Dense},
      {"Float32AllMissingIsSparse", pattern<float>(4, 0, f32), Layout::Float32Sparse},
      {"Bool9With1TrueIsDense", pattern<bool>(9, 1, [](std::size_t) { return true; }),
       Layout::BoolDense},
      {"Bool10With1TrueIsSparse", pattern<bool>(10, 1, [](std::size_t) { return true; }),
       Layout::BoolSparse},
      {"BoolOneFalseForcesSparse", Column<bool>{false}, Layout::BoolSparse},
      {"BoolFalseAmongTruesForcesSparse", Column<bool>{true, true, false}, Layout::BoolSparse},
      {"BoolEmptyIsDense", Column<bool>{}, Layout::BoolDense},
      {"StringEmptyIsSparse", S{}, Layout::StringSparse},
      {"StringTwoDifferentIsPlain", S{"a", "b"}, Layout::StringValues},
      {"StringSameTenBytesThriceIsTable", S{kTen, kTen, kTen}, Layout::StringValues},
      {"StringSameTenBytesTwiceIsPlain", S{kTen, kTen}, Layout::StringValues},
      {"StringOneMissingIsPlain", S{std::nullopt, "a", "a"}, Layout::StringValues},
      {"StringNdvPresentRulesOutPlain", S{"NDV", "x"}, Layout::StringSparse},
      {"StringNdvPresentInTable", S{"NDV", "NDV", "NDV", "NDV", "NDV", "NDV", "NDV", "NDV", std::nullopt}, Layout::StringValues},
      {"StringAllMissingIsSparse", S{std::nullopt, std::nullopt}, Layout::StringSparse},
      {"StringPresentEmptyInTable", S{kTen, kTen, kTen, kTen, kTen, "", std::nullopt, ""},
       Layout::StringValues},
      {"VecIntEmptyListIsPresent",
       Column<std::vector<std::int64_t>>{std::vector<std::int64_t>{}, std::nullopt,
                                         std::vector<std::int64_t>{1, -2, INT64_MIN}},
       Layout::Int64ArraySparse},
      {"VecIntEmpty", Column<std::vector<std::int64_t>>{}, Layout::Int64ArraySparse},
      {"VecIntAllMissing", Column<std::vector<std::int64_t>>{std::nullopt}, Layout::Int64ArraySparse},
      {"VecFloat64", Column<std::vector<double>>{std::vector<double>{kNan, -0.0}, std::nullopt},
       Layout::Float64ArraySparse},
      {"VecFloat32", Column<std::vector<float>>{std::nullopt, std::vector<float>{2.5F}},
       Layout::Float32ArraySparse},
      {"VecBool", Column<std::vector<std::uint8_t>>{std::vector<std::uint8_t>{1, 0, 1}, std::nullopt},
       Layout::BoolArraySparse},
  };
}

class LayoutChoiceTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutChoiceTest, WritesTheLayoutAndReadsBackTheSameValues) {
  const LayoutCase& c = GetParam();
  const Encoded encoded = encode(view_of(c.values));
  ASSERT_TRUE(encoded.tile);
  auto layout = layout_of(*encoded.tile);
  ASSERT_TRUE(layout) << layout.error().full();
  EXPECT_EQ(layout->index(), static_cast<std::size_t>(c.layout));
  auto iter = open_values(encoded.tile, *layout);
  ASSERT_TRUE(iter) << iter.error().full();
  ASSERT_EQ(iter->index(), c.values.index());
  std::visit(
      [&](auto& typed) {
        using T = typename std::remove_cvref_t<decltype(typed)>::Item::value_type::value_type;
        expect_reads_back(std::get<Column<T>>(c.values), typed);
      },
      *iter);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, LayoutChoiceTest, ::testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PropertyHelperTest, StringCostsFollowTheEstimates) {
  struct Case {
    Column<std::string> values;
    StringLayout layout;
    std::uint64_t plain, sparse, table;
  };
  const std::vector<Case> cases = {
      {{}, StringLayout::Sparse, 0, 0, 8},
      {{"a", "b"}, StringLayout::Plain, 2, 10, 18},
      {{kTen, kTen, kTen}, StringLayout::Table, 30, 42, 30},
      {{kTen, kTen}, StringLayout::Plain, 20, 28, 26},
      {{std::nullopt, "a", "a"}, StringLayout::Plain, 5, 10, 21},
      {{"NDV", "x"}, StringLayout::Sparse, 4, 12, 20},
      {{std::nullopt, std::nullopt}, StringLayout::Sparse, 6, 0, 16},
  };
  for (const Case& c : cases) {
    const StringLayoutChoice choice = calculate_string_layout(view_of(c.values));
    EXPECT_EQ(choice.layout, c.layout);
    EXPECT_EQ(choice.plain_cost, c.plain);
    EXPECT_EQ(choice.sparse_cost, c.sparse);
    EXPECT_EQ(choice.table_cost, c.table);
  }
}

TEST(PropertyHelperTest, TableHoldsEmptyTextForMissingAndForAPresentEmptyString) {
  const Column<std::string> values = {kTen, kTen, kTen, kTen, kTen, "", std::nullopt, ""};
  const Encoded encoded = encode(view_of(Values(values)), 4);
  const auto layout = layout_of(*encoded.tile);
  ASSERT_TRUE(layout);
  const auto string_values = std::get<schema::StringValues::Reader>(*layout);
  ASSERT_EQ(string_values.which(), schema::StringValues::TABLE);
  const auto table = string_values.getTable();
  EXPECT_EQ(table.getNoDataIndex(), 0U);
  std::vector<std::string> strings;
  for (const auto text : table.getStrings()) strings.emplace_back(text.cStr());
  EXPECT_EQ(strings, (std::vector<std::string>{"", kTen, ""}));
  std::vector<std::uint32_t> indexes;
  for (const auto index : table.getIndexes()) indexes.push_back(index);
  EXPECT_EQ(indexes, (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 2, 0, 2}));
}

TEST(PropertyHelperTest, DenseIntegersHaveTheHandDerivedWords) {
  const Column<std::int64_t> values = {1, std::nullopt, 3};
  const Encoded encoded = encode(view_of(Values(values)));
  EXPECT_EQ(encoded.words, (std::vector<std::uint64_t>{
                               0x0000000A00000000,   // one segment of 10 words
                               0x0001000100000000,   // root -> TileMessage
                               0x0000000000000001,   // version 1, property
                               0x0001000100000000,   // -> PropertyValueSet
                               0x0000000000000000,   // int64Dense
                               0x0001000100000000,   // -> Int64Dense
                               0x8000000000000000,   // noDataValue
                               0x0000001D00000001,   // values: 3 eight-byte elements
                               0x0000000000000001, 0x8000000000000000, 0x0000000000000003}));
}

TEST(PropertyHelperTest, SparseBooleansHaveTheHandDerivedWords) {
  const Column<bool> values = {std::nullopt, true, false};
  const Encoded encoded = encode(view_of(Values(values)));
  EXPECT_EQ(encoded.words, (std::vector<std::uint64_t>{
                               0x0000000A00000000, 0x0001000100000000, 0x0000000000000001,
                               0x0001000100000000,
                               0x0000000000000005,   // boolSparse
                               0x0001000100000000,   // -> BoolSparse
                               0x0000000000000003,   // fullCount 3
                               0x0000001700000001,   // entries: composite list of 2 words
                               0x0000000100000008,   // tag: 2 entries of 1 data word
                               0x0000000100000001,   // index 1, value true (bit 32)
                               0x0000000000000002})); // index 2, value false
}

TEST(PropertyHelperTest, PlainStringsHaveTheHandDerivedWords) {
  const Column<std::string> values = {"a", std::nullopt};
  const Encoded encoded = encode(view_of(Values(values)));
  EXPECT_EQ(encoded.words, (std::vector<std::uint64_t>{
                               0x0000000E00000000, 0x0001000100000000, 0x0000000000000001,
                               0x0001000100000000,
                               0x0000000000000007,   // stringValues
                               0x0001000100000000,   // -> StringValues
                               0x0000000000000001,   // plain
                               0x0002000000000000,   // -> PlainStrings (0 data, 2 pointers)
                               0x0000001600000005,   // values: 2 pointers, 1 word ahead
                               0x0000002200000011,   // noDataValue: 4 bytes, 4 words ahead
                               0x0000001200000005,   // "a\0"
                               0x0000002200000005,   // "NDV\0"
                               0x0000000000000061, 0x000000000056444E, 0x000000000056444E}));
}

TEST(PropertyHelperTest, TimestampsAreStoredAsMillisecondsRoundedDown) {
  const std::vector<std::optional<wuv::Timestamp>> stamps = {
      wuv::Timestamp{-1, 500'000'000}, // 1969-12-31T23:59:59.500
      wuv::Timestamp{-1, 999'500'000}, // 1969-12-31T23:59:59.9995
      wuv::Timestamp{0, 999'000},      // 1970-01-01T00:00:00.000999
      std::nullopt,
      wuv::Timestamp{1, 2'000'000}};
  const ValuesView<wuv::Timestamp> view{stamps.size(), [&](std::size_t i) { return stamps[i]; }};
  const Encoded encoded = encode(PropertyValuesView(view));
  auto iter = open(encoded.tile);
  ASSERT_TRUE(iter);
  ASSERT_EQ(kind_of(*iter), PropertyKind::Integer);
  expect_reads_back(Column<std::int64_t>{-500, -1, 0, std::nullopt, 1002},
                    std::get<TileValueIter<std::int64_t>>(*iter));
}

TEST(PropertyHelperTest, ScalarWritersTraceTheirDecision) {
  wuv::testing::TraceRecorder recorder("trace");
  encode(view_of(Values(Column<std::int64_t>{1, 2})));
  encode(view_of(Values(Column<std::int64_t>{std::nullopt, std::nullopt, 5})));
  std::vector<std::string> lines;
  for (const auto& e : recorder.events())
    if (e.target == kLogTarget) lines.push_back(e.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"searching no data value", "end search", "count 2",
                                             "searching no data value", "end search",
                                             " spares_count 1, full_count 3"}));
}

TEST(PropertyHelperTest, ViewWithoutValuesIsNoStream) {
  auto message = new_message_builder();
  auto set = start_member<TileContent::Property>(*message);
  for (const PropertyValuesView& view :
       {PropertyValuesView(ValuesView<double>{}), PropertyValuesView(ValuesView<std::string_view>{}),
        PropertyValuesView(ValuesView<wuv::Timestamp>{3, {}}),
        PropertyValuesView(ValuesView<std::span<const float>>{})}) {
    const auto written = write_values(set, view);
    ASSERT_FALSE(written);
    const auto* error = written.error().root_as<StorageError>();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(std::holds_alternative<storage_error::NoStream>(*error));
  }
}

TEST(PropertyHelperTest, RefusesMoreValuesThanOneListHoldsInsteadOfCuttingThem) {
  // All present: the dense layout needs one list element per value.
  const ValuesView<bool> view{kMaxListElements + 1, [](std::size_t) { return true; }};
  auto message = new_message_builder();
  auto set = start_member<TileContent::Property>(*message);
  const auto written = write_bool_values(set, view);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(),
            "Invalid tile set: a property tile holds at most 536870911 values, got 536870912");
}

TEST(PropertyHelperTest, RefusesValuesThatChangeBetweenTheTwoPasses) {
  int calls = 0;
  // Missing in the counting pass, present in the writing pass.
  const ValuesView<std::int64_t> view{2, [&calls](std::size_t) -> std::optional<std::int64_t> {
                                        return calls++ < 2 ? std::nullopt : std::optional<std::int64_t>(1);
                                      }};
  auto message = new_message_builder();
  auto set = start_member<TileContent::Property>(*message);
  const auto written = write_int64_values(set, view);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(),
            "Invalid tile set: the property values changed while they were written");
}

// ---- Reading hand-built layouts ----------------------------------------------------------

TEST(PropertyHelperTest, SparseEntriesOutOfOrderAreNeverMatched) {
  auto message = new_message_builder();
  auto sparse = start_member<TileContent::Property>(*message).initInt64Sparse();
  sparse.setFullCount(8);
  auto entries = sparse.initEntries(3);
  const std::uint32_t indexes[] = {2, 5, 3};
  for (unsigned k = 0; k < 3; ++k) {
    entries[k].setIndex(indexes[k]);
    entries[k].setValue(100 + indexes[k]);
  }
  const Encoded encoded = finish(*message);
  auto iter = open(encoded.tile);
  ASSERT_TRUE(iter);
  expect_reads_back(Column<std::int64_t>{std::nullopt, std::nullopt, 102, std::nullopt,
                                         std::nullopt, 105, std::nullopt, std::nullopt},
                    std::get<TileValueIter<std::int64_t>>(*iter));
}

TEST(PropertyHelperTest, SparseEntriesAtOrBeyondFullCountAreNeverReached) {
  auto message = new_message_builder();
  auto sparse = start_member<TileContent::Property>(*message).initFloat32Sparse();
  sparse.setFullCount(4);
  auto entries = sparse.initEntries(3);
  entries[0].setIndex(1);
  entries[0].setValue(2.0F);
  entries[1].setIndex(3);
  entries[1].setValue(4.0F);
  entries[2].setIndex(4);
  entries[2].setValue(9.0F);
  const Encoded encoded = finish(*message);
  auto iter = open(encoded.tile);
  ASSERT_TRUE(iter);
  expect_reads_back(Column<float>{std::nullopt, 2.0F, std::nullopt, 4.0F},
                    std::get<TileValueIter<float>>(*iter));
}

TEST(PropertyHelperTest, DenseElementEqualToStoredNoDataValueReadsMissing) {
  auto message = new_message_builder();
  auto dense = start_member<TileContent::Property>(*message).initFloat32Dense();
  dense.setNoDataValue(7.0F);
  auto values = dense.initValues(3);
  values.set(0, 1.5F);
  values.set(1, 7.0F);
  values.set(2, kNanF);
  const Encoded encoded = finish(*message);
  auto iter = open(encoded.tile);
  ASSERT_TRUE(iter);
  expect_reads_back(Column<float>{1.5F, std::nullopt, kNanF},
                    std::get<TileValueIter<float>>(*iter));
}

TEST(PropertyHelperTest, SkipAndNthFollowThePositions) {
  auto message = new_message_builder();
  auto sparse = start_member<TileContent::Property>(*message).initInt64Sparse();
  sparse.setFullCount(10);
  auto entries = sparse.initEntries(3);
  const std::uint32_t indexes[] = {1, 4, 8};
  for (unsigned k = 0; k < 3; ++k) {
    entries[k].setIndex(indexes[k]);
    entries[k].setValue(indexes[k]);
  }
  const Encoded encoded = finish(*message);
  auto iter = open(encoded.tile);
  ASSERT_TRUE(iter);
  auto& ints = std::get<TileValueIter<std::int64_t>>(*iter);
  EXPECT_EQ(ints.skip(4), 0U);                        // passes 0..3, uses up entry 1
  EXPECT_EQ(ints.next()->value(), 4);                 // position 4
  EXPECT_EQ(ints.nth(0)->value(), std::nullopt);      // position 5
  EXPECT_EQ(ints.nth(2)->value(), 8);                 // position 8
  EXPECT_EQ(ints.remaining(), 1U);
  EXPECT_EQ(ints.skip(5), 4U);                        // only position 9 was left
  EXPECT_FALSE(ints.next());
  EXPECT_FALSE(ints.nth(0));
}

// Builds a string layout whose texts and indexes are given directly.
Encoded table_tile(const std::vector<std::string>& strings, const std::vector<std::uint32_t>& indexes) {
  auto message = new_message_builder();
  auto table = start_member<TileContent::Property>(*message).initStringValues().initTable();
  auto list = table.initStrings(static_cast<unsigned>(strings.size()));
  for (unsigned i = 0; i < strings.size(); ++i)
    list.set(i, capnp::Text::Reader(strings[i].data(), strings[i].size()));
  auto ix = table.initIndexes(static_cast<unsigned>(indexes.size()));
  for (unsigned i = 0; i < indexes.size(); ++i) ix.set(i, indexes[i]);
  return finish(*message);
}

TEST(PropertyHelperTest, TableIndexOutsideTheTableIsAnErrorItem) {
  const Encoded encoded = table_tile({"", "x"}, {1, 2, 0, 1});
  auto iter = open(encoded.tile);
  ASSERT_TRUE(iter);
  const auto items = drain(std::get<TileValueIter<std::string>>(*iter));
  ASSERT_EQ(items.size(), 4U);
  EXPECT_EQ(*items[0], "x");
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error().display(), "String table index 2 is outside the table of 2 texts");
  EXPECT_EQ(*items[2], std::nullopt);
  EXPECT_EQ(*items[3], "x");
}

TEST(PropertyHelperTest, TextsThatAreNotUtf8AreErrorItemsInEveryTextLayout) {
  const std::string bad = "ok\xFF";
  std::vector<Encoded> tiles;
  tiles.push_back(table_tile({"", bad, "fine"}, {1, 2}));
  tiles.push_back(encode(view_of(Values(Column<std::string>{bad, "fine"}))));       // plain
  tiles.push_back(encode(view_of(Values(Column<std::string>{bad, "NDV"}))));        // sparse
  for (const Encoded& encoded : tiles) {
    auto iter = open(encoded.tile);
    ASSERT_TRUE(iter);
    const auto items = drain(std::get<TileValueIter<std::string>>(*iter));
    ASSERT_EQ(items.size(), 2U);
    ASSERT_FALSE(items[0]);
    EXPECT_TRUE(items[0].error().root_is<Utf8Error>());
    EXPECT_EQ(items[0].error().display(), "invalid utf-8 sequence from index 2");
    ASSERT_TRUE(items[1]);
    EXPECT_TRUE(items[1]->has_value());
  }
}

TEST(PropertyHelperTest, UnknownDiscriminantsAreNotInTheFormat) {
  // Layout 14 in the property struct.
  const auto layout_14 = decode_words({0x0001000100000000, 0x0000000000000001, 0x0001000100000000,
                                       0x000000000000000E, 0x0000000000000000});
  ASSERT_TRUE(layout_14);
  const auto layout = layout_of(*layout_14);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().display(), "Union discriminant 14 is not part of the tile format");

  // Inner text layout 2.
  const auto inner_2 = decode_words({0x0001000100000000, 0x0000000000000001, 0x0001000100000000,
                                     0x0000000000000007, 0x0001000100000000, 0x0000000000000002,
                                     0x0000000000000000});
  ASSERT_TRUE(inner_2);
  const auto opened = open(inner_2);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "Union discriminant 2 is not part of the tile format");
}

TEST(PropertyHelperTest, LayoutWithoutDataSectionReadsZeroAsNoData) {
  // int64Dense whose struct has no data word: noDataValue 0, so a stored 0 reads missing.
  const auto tile = decode_words({0x0001000100000000, 0x0000000000000001, 0x0001000100000000,
                                  0x0000000000000000, 0x0001000000000000, 0x0000001500000001,
                                  0x0000000000000000, 0x0000000000000004});
  ASSERT_TRUE(tile);
  auto iter = open(tile);
  ASSERT_TRUE(iter) << iter.error().full();
  expect_reads_back(Column<std::int64_t>{std::nullopt, 4},
                    std::get<TileValueIter<std::int64_t>>(*iter));
}

TEST(PropertyHelperTest, ValueListOfTheWrongKindFailsTheOpening) {
  // int64Dense whose values pointer holds a list of pointers.
  const auto tile = decode_words({0x0001000100000000, 0x0000000000000001, 0x0001000100000000,
                                  0x0000000000000000, 0x0001000100000000, 0x0000000000000000,
                                  0x0000000E00000001, 0x0000000000000000});
  ASSERT_TRUE(tile);
  const auto opened = open(tile);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().root_is<DecodeError>());
}

TEST(PropertyHelperTest, ArrayEntryOfTheWrongKindIsAnErrorItem) {
  // int64ArraySparse, fullCount 2, entries (0 -> a struct pointer), (1 -> [7]).
  const auto tile = decode_words({
      0x0001000100000000, 0x0000000000000001, 0x0001000100000000,
      0x0000000000000008,                     // int64ArraySparse
      0x0001000100000000, 0x0000000000000002, // fullCount 2
      0x0000002700000001,                     // entries: composite, 4 words
      0x0001000100000008,                     // tag: 2 entries, 1 data word, 1 pointer
      0x0000000000000000, 0x0000000000000008, // index 0, value -> struct 2 words ahead
      0x0000000000000001, 0x0000000D00000005, // index 1, value -> [7] 1 word ahead
      0x0000000000000000,                     // the struct (0 data, 0 pointers) is null-like
      0x0000000000000007});
  ASSERT_TRUE(tile);
  auto iter = open(tile);
  ASSERT_TRUE(iter) << iter.error().full();
  const auto items = drain(std::get<TileValueIter<std::vector<std::int64_t>>>(*iter));
  ASSERT_EQ(items.size(), 2U);
  EXPECT_FALSE(items[0]);
  ASSERT_TRUE(items[1]) << items[1].error().full();
  EXPECT_EQ(*items[1], (std::vector<std::int64_t>{7}));
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend::property_helper
