#include "wuv_geometry/common/property.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wuv/text.hpp"

namespace {

using namespace wuv_geometry::common::property;
using wuv_geometry::buffered_geometry::PropertyAttachment;
using wuv_geometry::buffered_geometry::RawProperty;
using wuv_geometry::properties::new_container;
using wuv_geometry::properties::PropertyContainer;

RawPropertyKind empty_property(PropertyKind kind) {
  return RawPropertyKind{PropertyAttachment::Vertex, RawProperty{"p", new_container(kind)}};
}

template <class T>
ItemStream<T> stream_of(std::vector<wuv::Result<std::optional<T>>> items) {
  return ItemStream<T>{std::move(items)};
}

std::string text(const RawPropertyKind& p) { return wuv::text::to_readable(p.property.data); }

// A stream that counts its pulls, to show that a refused kind never reads it.
struct CountingStream {
  int* pulls;
  std::optional<wuv::Result<std::optional<double>>> next() {
    ++*pulls;
    return std::nullopt;
  }
};

TEST(ExtendFromStream, AppendsEachEntryType) {
  struct Case {
    std::string name;
    PropertyKind kind;
    std::function<wuv::Result<void>(RawPropertyKind&)> extend;
    std::string expected;
  };
  using I = std::optional<std::int64_t>;
  const std::vector<Case> cases = {
      {"missing floats", PropertyKind::Float32,
       [](RawPropertyKind& p) {
         return extend_from_stream<float>(p, stream_of<float>({std::nullopt, std::nullopt, std::nullopt}));
       },
       "Float32(BufferedPropertyValues { values: [0.0, 0.0, 0.0], missing: [true, true, true] })"},
      {"integers", PropertyKind::Integer,
       [](RawPropertyKind& p) { return extend_from_stream<std::int64_t>(p, stream_of<std::int64_t>({I(-3), I()})); },
       "Integer(BufferedPropertyValues { values: [-3, 0], missing: [false, true] })"},
      {"integers as time stamps", PropertyKind::Timestamp,
       [](RawPropertyKind& p) {
         return extend_from_stream<std::int64_t>(p, stream_of<std::int64_t>({I(0), I(-1), I()}));
       },
       "Timestamp(BufferedPropertyValues { values: [0, -1, 0], missing: [false, false, true] })"},
      {"texts", PropertyKind::String,
       [](RawPropertyKind& p) {
         return extend_from_stream<std::string>(
             p, stream_of<std::string>({std::optional<std::string>("a"), std::nullopt}));
       },
       "String(OptionalPropertyValues { items: [Some(\"a\"), None] })"},
      {"lists of Booleans", PropertyKind::VecBool,
       [](RawPropertyKind& p) {
         return extend_from_stream<std::vector<bool>>(
             p, stream_of<std::vector<bool>>({std::optional(std::vector<bool>{true, false})}));
       },
       "VecBool(OptionalPropertyValues { items: [Some([1, 0])] })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPropertyKind p = empty_property(c.kind);
    ASSERT_TRUE(c.extend(p).has_value());
    EXPECT_EQ(text(p), c.expected);
  }
}

TEST(ExtendFromStream, TimeStampsReadBackAsInstants) {
  RawPropertyKind p = empty_property(PropertyKind::Timestamp);
  ASSERT_TRUE(extend_from_stream<std::int64_t>(p, stream_of<std::int64_t>({0, -1})).has_value());
  auto first = wuv_geometry::properties::get_value_at(p.property.data, 0);
  auto second = wuv_geometry::properties::get_value_at(p.property.data, 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(wuv::text::to_readable(std::get<9>(*first)), "Some(1970-01-01T00:00:00Z)");
  EXPECT_EQ(wuv::text::to_readable(std::get<9>(*second)), "Some(1969-12-31T23:59:59.999Z)");
}

TEST(ExtendFromStream, FailuresKeepWhatWasAppendedBefore) {
  RawPropertyKind stamps = empty_property(PropertyKind::Timestamp);
  auto r = extend_from_stream<std::int64_t>(
      stamps, stream_of<std::int64_t>({5, 1'000'000'000'000'000'000, 6}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Invalid timestamp");
  EXPECT_EQ(text(stamps), "Timestamp(BufferedPropertyValues { values: [5], missing: [false] })");

  RawPropertyKind floats = empty_property(PropertyKind::Float64);
  auto failed = extend_from_stream<double>(
      floats, stream_of<double>({1.5, std::unexpected(wuv::Report::message("disk gone")), 2.5}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "disk gone");
  EXPECT_EQ(text(floats), "Float64(BufferedPropertyValues { values: [1.5], missing: [false] })");
}

TEST(ExtendFromStream, AnotherKindIsRefusedWithoutReadingTheStream) {
  RawPropertyKind p = empty_property(PropertyKind::Float32);
  int pulls = 0;
  auto r = extend_from_stream<double>(p, CountingStream{&pulls});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Mismatch between property type and values");
  EXPECT_EQ(pulls, 0);
  // Time stamps are filled by integers only.
  RawPropertyKind stamps = empty_property(PropertyKind::Timestamp);
  EXPECT_FALSE(extend_from_stream<double>(stamps, stream_of<double>({1.0})).has_value());
  EXPECT_EQ(text(stamps), "Timestamp(BufferedPropertyValues { values: [], missing: [] })");
}

TEST(ExtendFromStream, EmptyStreamCopiesNoSharedStore) {
  RawPropertyKind p = empty_property(PropertyKind::Integer);
  const PropertyContainer other = p.property.data;
  ASSERT_TRUE(extend_from_stream<std::int64_t>(p, stream_of<std::int64_t>({})).has_value());
  EXPECT_TRUE(same_store(std::get<0>(p.property.data.holder), std::get<0>(other.holder)));
  // An appended entry makes the store unique; the other holder keeps the old values.
  ASSERT_TRUE(extend_from_stream<std::int64_t>(p, stream_of<std::int64_t>({7})).has_value());
  EXPECT_FALSE(same_store(std::get<0>(p.property.data.holder), std::get<0>(other.holder)));
  EXPECT_EQ(wuv_geometry::properties::len(other), 0u);
}

TEST(ExtendFromStream, TextsAreMovedIntoTheStore) {
  RawPropertyKind p = empty_property(PropertyKind::String);
  std::string long_text(1000, 'x');
  const char* buffer = long_text.data();
  ItemStream<std::string> stream;
  // Not an initializer list, which would copy.
  stream.items.emplace_back(std::optional<std::string>(std::move(long_text)));
  ASSERT_TRUE(extend_from_stream<std::string>(p, std::move(stream)).has_value());
  const auto& store = std::get<4>(p.property.data.holder).get();
  ASSERT_EQ(store.items.size(), 1u);
  EXPECT_EQ(store.items[0]->data(), buffer);
}

} // namespace
