#include "wuv_geometry/properties.hpp"
#include "wuv/testing/panic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_geometry::properties {
namespace {

using ::testing::ElementsAre;

constexpr std::size_t kAllKinds = 10;

template <class Source>
auto collect(ValueIter<Source> it) {
  std::vector<typename ValueIter<Source>::Value> out;
  while (auto v = it.next()) out.push_back(*v);
  return out;
}

using wuv::testing::panic_message;

// Position i is missing when the pattern says so; present positions hold base + i.
IntegerStore integer_store(std::size_t n, std::int64_t base, bool (*missing)(std::size_t)) {
  IntegerStore s;
  for (std::size_t i = 0; i < n; ++i)
    s.push(missing(i) ? std::nullopt : std::optional(base + static_cast<std::int64_t>(i)));
  return s;
}
bool every_third(std::size_t i) { return i % 3 == 0; }
bool odd(std::size_t i) { return i % 2 == 1; }

wuv::Timestamp at(std::int64_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                  std::uint32_t minute, std::uint32_t second, std::uint32_t nanos) {
  return wuv::from_civil({{year, month, day}, hour, minute, second, nanos}).value();
}

TEST(PropertyContainer, NewContainersAreEmptyOfTheirKind) {
  for (std::size_t k = 0; k < kAllKinds; ++k) {
    const auto kind = static_cast<PropertyKind>(k);
    const PropertyContainer c = new_container(kind);
    EXPECT_EQ(c.kind(), kind);
    EXPECT_EQ(len(c), 0U);
    EXPECT_TRUE(is_empty(c));
    EXPECT_FALSE(get_value_at(c, 0).has_value());
    visit_values(c, [](const auto& values) { EXPECT_EQ(values.iter().remaining(), 0U); });
  }
  EXPECT_EQ(panic_message([] { new_container(static_cast<PropertyKind>(10)); }),
            "Unknown property kind 10");
}

TEST(MaskedStore, PushGetSetKeepMaskAndZeroSlots) {
  IntegerStore s;
  s.push(5);
  s.push(std::nullopt);
  s.push(7);
  EXPECT_THAT(s.values, ElementsAre(5, 0, 7));
  EXPECT_THAT(s.missing.words(), ElementsAre(2U));
  EXPECT_EQ(s.get(1), std::nullopt);
  EXPECT_THAT(collect(s.iter()), ElementsAre(5, std::nullopt, 7));

  s.set(1, 9);
  EXPECT_EQ(s.get(1), 9);
  s.set(0, std::nullopt);
  EXPECT_THAT(s.values, ElementsAre(0, 9, 7));
  EXPECT_THAT(s.missing.words(), ElementsAre(1U));

  Float64Store f;
  f.push(std::nullopt);
  EXPECT_EQ(f.len(), 1U);
  EXPECT_EQ(f.get(0), std::nullopt);
  EXPECT_EQ(f.values[0], 0.0);

  TimestampStore t;
  t.push(std::nullopt);
  t.push(wuv::Timestamp{5, 1});
  EXPECT_EQ(t.values[0], (wuv::Timestamp{0, 0}));
  EXPECT_THAT(collect(t.iter()), ElementsAre(std::nullopt, wuv::Timestamp{5, 1}));
}

TEST(MaskedStore, SwapMovesValuesAndMissingStateAcrossWords) {
  struct Case {
    std::size_t i, j;
  };
  for (const auto& c : {Case{0, 1}, Case{1, 0}, Case{3, 64}, Case{63, 127}, Case{0, 129},
                        Case{5, 5}}) {
    IntegerStore s = integer_store(130, 100, odd);
    const auto before_i = s.get(c.i);
    const auto before_j = s.get(c.j);
    s.swap(c.i, c.j);
    EXPECT_EQ(s.get(c.i), before_j) << c.i << "," << c.j;
    EXPECT_EQ(s.get(c.j), before_i) << c.i << "," << c.j;
    EXPECT_EQ(s.values[c.j], before_i.value_or(0));
  }
}

TEST(MaskedStore, AppendJoinsBitsAtAnyOffset) {
  struct Case {
    std::size_t own, other;
  };
  for (const auto& c : {Case{60, 70}, Case{0, 70}, Case{64, 64}, Case{63, 1}, Case{1, 127},
                        Case{70, 0}}) {
    IntegerStore s = integer_store(c.own, 0, every_third);
    IntegerStore other = integer_store(c.other, 1000, odd);
    const std::size_t other_capacity = other.values.capacity();
    s.append(other);
    ASSERT_EQ(s.len(), c.own + c.other);
    ASSERT_EQ(s.missing.len(), c.own + c.other);
    for (std::size_t i = 0; i < c.own; ++i)
      EXPECT_EQ(s.missing.test(i), every_third(i)) << i;
    for (std::size_t i = 0; i < c.other; ++i) {
      EXPECT_EQ(s.missing.test(c.own + i), odd(i)) << c.own << "+" << i;
      EXPECT_EQ(s.values[c.own + i], odd(i) ? 0 : 1000 + static_cast<std::int64_t>(i));
    }
    // Bits past the end stay zero: the store equals one built by pushing in order.
    IntegerStore expected = integer_store(c.own, 0, every_third);
    for (std::size_t i = 0; i < c.other; ++i)
      expected.push(odd(i) ? std::nullopt : std::optional(1000 + static_cast<std::int64_t>(i)));
    EXPECT_EQ(s, expected);
    EXPECT_EQ(other.len(), 0U);
    EXPECT_EQ(other.missing.len(), 0U);
    EXPECT_EQ(other.values.capacity(), other_capacity);
  }
}

TEST(MaskedStore, TruncateKeepsValuesAndBitsInStep) {
  struct Case {
    std::size_t len, n, expected;
  };
  for (const auto& c : {Case{3, 2, 2}, Case{3, 3, 3}, Case{3, 4, 3}, Case{3, 0, 0},
                        Case{130, 65, 65}, Case{130, 64, 64}}) {
    IntegerStore s = integer_store(c.len, 0, every_third);
    s.truncate(c.n);
    EXPECT_EQ(s.len(), c.expected);
    EXPECT_EQ(s.missing.len(), c.expected);
    // A present value pushed after the cut must not see a stale bit.
    s.push(1);
    EXPECT_EQ(s.get(c.expected), 1);
    IntegerStore expected = integer_store(c.expected, 0, every_third);
    expected.push(1);
    EXPECT_EQ(s, expected);
  }
}

TEST(MaskedStore, ReserveGrowsExactlyAndCloneIsTight) {
  IntegerStore s = integer_store(3, 0, odd);
  s.reserve(10);
  EXPECT_EQ(s.values.capacity(), 13U);
  EXPECT_EQ(s.missing.word_capacity(), 1U);
  s.reserve(5); // enough room already
  EXPECT_EQ(s.values.capacity(), 13U);
  s.reserve(100);
  EXPECT_EQ(s.values.capacity(), 103U);
  EXPECT_EQ(s.missing.word_capacity(), 2U);

  const IntegerStore copy = s.clone();
  EXPECT_EQ(copy, s);
  EXPECT_EQ(copy.values.capacity(), 3U);
  s.shrink_to_fit();
  EXPECT_EQ(s.values.capacity(), 3U);

  s.clear();
  EXPECT_EQ(s.len(), 0U);
  EXPECT_EQ(s.values.capacity(), 3U);

  EXPECT_EQ(panic_message([&] { s.reserve(std::size_t{1} << 62); }), "Property capacity overflow");
}

TEST(Stores, RefuseIndicesAtOrBeyondTheLengthWithoutChange) {
  IntegerStore s = integer_store(3, 10, odd);
  const IntegerStore before = s;
  EXPECT_EQ(panic_message([&] { (void)s.get(3); }), "Property index 3 out of range for length 3");
  EXPECT_EQ(panic_message([&] { s.set(3, 1); }), "Property index 3 out of range for length 3");
  EXPECT_EQ(panic_message([&] { s.swap(0, 3); }), "Property index 3 out of range for length 3");
  EXPECT_EQ(s, before);

  StringStore t;
  t.push("x");
  EXPECT_NE(panic_message([&] { (void)t.get(1); }), "");
  EXPECT_NE(panic_message([&] { t.swap(1, 0); }), "");
  EXPECT_THAT(t.items, ElementsAre(std::optional<std::string>("x")));
}

TEST(OptionalStores, BoolBytesAndPresentEmptyValues) {
  BoolStore b;
  b.push(true);
  b.push(std::nullopt);
  b.push(false);
  EXPECT_THAT(b.bytes, ElementsAre(1, 2, 0));
  EXPECT_EQ(b.get(1), std::nullopt);
  EXPECT_THAT(collect(b.iter()), ElementsAre(true, std::nullopt, false));

  StringStore s;
  s.push(std::string());
  s.push(std::nullopt);
  ASSERT_TRUE(s.get(0).has_value());
  EXPECT_EQ(*s.get(0), "");
  EXPECT_EQ(s.get(1), std::nullopt);

  VecIntStore v;
  v.push(std::vector<std::int64_t>{});
  v.push(std::vector<std::int64_t>{1, 2});
  EXPECT_TRUE(v.get(0).has_value());
  EXPECT_THAT(*v.get(1), ElementsAre(1, 2));
}

TEST(OptionalStores, CloneIsDeepAndTruncateReleases) {
  VecFloat64Store src;
  src.push(std::vector<double>{1.0, 2.0});
  src.push(std::nullopt);
  VecFloat64Store copy = src.clone();
  copy.set(0, std::vector<double>{9.0});
  EXPECT_THAT(*src.get(0), ElementsAre(1.0, 2.0));
  EXPECT_THAT(*copy.get(0), ElementsAre(9.0));
  EXPECT_EQ(copy.get(1), std::nullopt);

  StringStore s;
  for (const char* text : {"a", "b", "c"}) s.push(text);
  s.truncate(1);
  EXPECT_THAT(s.items, ElementsAre(std::optional<std::string>("a")));
  s.truncate(5);
  EXPECT_EQ(s.len(), 1U);

  StringStore other;
  other.push("d");
  other.push(std::nullopt);
  s.append(other);
  EXPECT_EQ(other.len(), 0U);
  EXPECT_THAT(collect(s.iter()), ElementsAre("a", "d", std::nullopt));
  s.swap(0, 2);
  EXPECT_THAT(collect(s.iter()), ElementsAre(std::nullopt, "d", "a"));
}

TEST(ValueIter, CountsAndSkips) {
  IntegerStore s = integer_store(5, 0, every_third);
  auto it = s.iter();
  EXPECT_EQ(it.remaining(), 5U);
  it.skip(2);
  EXPECT_EQ(it.next(), std::optional(std::optional<std::int64_t>(2)));
  EXPECT_EQ(it.remaining(), 2U);
  it.skip(10);
  EXPECT_EQ(it.remaining(), 0U);
  EXPECT_EQ(it.next(), std::nullopt);

  std::vector<std::optional<std::int64_t>> seen;
  for (auto v : s.iter()) seen.push_back(v);
  EXPECT_THAT(seen, ElementsAre(std::nullopt, 1, 2, std::nullopt, 4));
}

TEST(TimestampView, StoresMillisecondsSinceTheEpoch) {
  struct Case {
    wuv::Timestamp instant;
    std::int64_t millis;
    wuv::Timestamp read_back;
  };
  const Case cases[] = {
      {at(1970, 1, 1, 0, 0, 0, 0), 0, at(1970, 1, 1, 0, 0, 0, 0)},
      {at(1969, 12, 31, 23, 59, 59, 999'000'000), -1, at(1969, 12, 31, 23, 59, 59, 999'000'000)},
      {at(2000, 1, 1, 0, 0, 0, 999'900), 946'684'800'000, at(2000, 1, 1, 0, 0, 0, 0)},
      {at(1900, 3, 1, 12, 0, 0, 1'500'000), -2'203'847'999'999, at(1900, 3, 1, 12, 0, 0, 1'000'000)},
  };
  for (const auto& c : cases) {
    PropertyContainer ts = new_container(PropertyKind::Timestamp);
    ASSERT_TRUE(push_value(ts, std::optional(c.instant)).has_value());
    ASSERT_TRUE(push_value(ts, std::optional<wuv::Timestamp>()).has_value());
    const IntegerStore* raw = concrete<IntegerStore>(ts);
    ASSERT_NE(raw, nullptr);
    EXPECT_THAT(raw->values, ElementsAre(c.millis, 0));
    EXPECT_THAT(raw->missing.words(), ElementsAre(2U));
    visit_values(ts, [&](const auto& view) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(view)>, TimestampView>)
        EXPECT_THAT(collect(view.iter()), ElementsAre(c.read_back, std::nullopt));
      else
        ADD_FAILURE() << "Timestamp kind must read through the view";
    });
  }
}

TEST(TimestampView, SharesTheIntegerStore) {
  PropertyContainer ts = new_container(PropertyKind::Timestamp);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(push_value(ts, std::optional(wuv::Timestamp{i, 0})).has_value());
  const auto shared = concrete_shared<IntegerStore>(ts);
  ASSERT_TRUE(shared.has_value());
  PropertyContainer ints{PropertyContainer::Holder(std::in_place_index<0>, *shared)};
  EXPECT_EQ(get_value_at(ints, 2), PropertyValue(std::optional<std::int64_t>(2000)));
  EXPECT_EQ(get_value_at(ts, 2), PropertyValue(std::optional(wuv::Timestamp{2, 0})));

  truncate(ts, 1);
  EXPECT_EQ(len(ts), 1U);
  EXPECT_EQ(concrete<IntegerStore>(ts)->missing.len(), 1U);
  EXPECT_EQ(len(ints), 3U); // the truncation copied the shared store first

  IntegerStore out_of_range;
  out_of_range.push(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(panic_message([&] { (void)TimestampView{&out_of_range}.get(0); }),
            "The stored value was expected to have been made from a timestamp");
}

TEST(PropertyContainer, SharedHolderCopiesOnFirstWriteOnly) {
  PropertyContainer a = new_container(PropertyKind::Float64);
  ASSERT_TRUE(push_value(a, std::optional(1.5)).has_value());
  PropertyContainer b = a; // shares the store
  EXPECT_TRUE(same_store(std::get<1>(a.holder), std::get<1>(b.holder)));

  ASSERT_TRUE(push_value(b, std::optional(2.5)).has_value());
  EXPECT_EQ(len(a), 1U);
  EXPECT_EQ(len(b), 2U);
  EXPECT_FALSE(same_store(std::get<1>(a.holder), std::get<1>(b.holder)));
  EXPECT_TRUE(std::get<1>(b.holder).is_unique());

  const Float64Store* written = concrete<Float64Store>(b);
  ASSERT_TRUE(push_value(b, std::optional<double>()).has_value());
  EXPECT_EQ(concrete<Float64Store>(b), written); // no second copy
  EXPECT_EQ(get_value_at(b, 2), PropertyValue(std::optional<double>()));
}

TEST(PropertyContainer, GetValueAtCopiesOrAnswersNoValue) {
  PropertyContainer s = new_container(PropertyKind::String);
  ASSERT_TRUE(push_value(s, std::optional<std::string>("abc")).has_value());
  ASSERT_TRUE(push_value(s, std::optional<std::string>()).has_value());
  EXPECT_EQ(get_value_at(s, 0), PropertyValue(std::optional<std::string>("abc")));
  EXPECT_EQ(get_value_at(s, 1), PropertyValue(std::optional<std::string>()));
  EXPECT_EQ(get_value_at(s, 2), std::nullopt);

  PropertyContainer v = new_container(PropertyKind::VecBool);
  ASSERT_TRUE(push_value(v, std::optional(std::vector<std::uint8_t>{1, 0})).has_value());
  EXPECT_EQ(get_value_at(v, 0), PropertyValue(std::optional(std::vector<std::uint8_t>{1, 0})));
  const auto missing = get_value_at(new_container(PropertyKind::Integer), 0);
  EXPECT_FALSE(missing.has_value());
}

TEST(PropertyContainer, PushValueChecksKinds) {
  PropertyContainer f = new_container(PropertyKind::Float32);
  ASSERT_TRUE(push_value(f, std::optional<float>()).has_value());
  EXPECT_EQ(len(f), 1U);
  EXPECT_EQ(get_value_at(f, 0), PropertyValue(std::optional<float>()));

  const auto refused = push_value(f, std::optional(1.0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Property type mismatch");
  EXPECT_TRUE(refused.error().root_is<PropertyKindMismatch>());
  EXPECT_EQ(len(f), 1U);

  PropertyContainer ints = new_container(PropertyKind::Integer);
  EXPECT_FALSE(push_value(ints, std::optional(wuv::Timestamp{})).has_value());
  PropertyContainer ts = new_container(PropertyKind::Timestamp);
  EXPECT_FALSE(push_value(ts, std::optional<std::int64_t>(1)).has_value());
  EXPECT_TRUE(is_empty(ints));
  EXPECT_TRUE(is_empty(ts));
}

TEST(PropertyContainer, AppendAcceptsOnlyTheSameStoreType) {
  PropertyContainer ts = new_container(PropertyKind::Timestamp);
  ASSERT_TRUE(push_value(ts, std::optional(wuv::Timestamp{1, 0})).has_value());
  PropertyContainer ints = new_container(PropertyKind::Integer);
  ASSERT_TRUE(push_value(ints, std::optional<std::int64_t>(-1)).has_value());
  ASSERT_TRUE(push_value(ints, std::optional<std::int64_t>()).has_value());
  const PropertyContainer ints_copy = ints; // another geometry keeps its values
  append(ts, ints);
  EXPECT_EQ(len(ts), 3U);
  EXPECT_EQ(get_value_at(ts, 1),
            PropertyValue(std::optional(wuv::Timestamp{-1, 999'000'000})));
  EXPECT_EQ(get_value_at(ts, 2), PropertyValue(std::optional<wuv::Timestamp>()));
  EXPECT_EQ(len(ints), 0U);
  EXPECT_EQ(len(ints_copy), 2U);

  struct Case {
    PropertyKind target, other;
  };
  for (const auto& c : {Case{PropertyKind::Float32, PropertyKind::Float64},
                        Case{PropertyKind::VecFloat64, PropertyKind::VecInt},
                        Case{PropertyKind::Bool, PropertyKind::VecBool}}) {
    PropertyContainer target = new_container(c.target);
    PropertyContainer other = new_container(c.other);
    EXPECT_EQ(panic_message([&] { append(target, other); }), "We know that type");
  }
}

TEST(PropertyContainer, UntypedOperationsReachTheStore) {
  PropertyContainer b = new_container(PropertyKind::Bool);
  for (const auto v : {std::optional(true), std::optional<bool>(), std::optional(false)})
    ASSERT_TRUE(push_value(b, v).has_value());
  const PropertyContainer shared = b;
  const PropertyContainer deep = deep_clone(b);
  EXPECT_FALSE(same_store(std::get<3>(deep.holder), std::get<3>(b.holder)));

  swap(b, 0, 1);
  EXPECT_EQ(concrete<BoolStore>(b)->bytes, (std::vector<std::uint8_t>{2, 1, 0}));
  EXPECT_EQ(concrete<BoolStore>(shared)->bytes, (std::vector<std::uint8_t>{1, 2, 0}));
  EXPECT_EQ(concrete<BoolStore>(deep)->bytes, (std::vector<std::uint8_t>{1, 2, 0}));
  EXPECT_NE(panic_message([&] { swap(b, 0, 3); }), "");

  reserve(b, 10);
  EXPECT_EQ(concrete<BoolStore>(b)->bytes.capacity(), 13U);
  truncate(b, 1);
  EXPECT_EQ(len(b), 1U);
  clear(b);
  EXPECT_TRUE(is_empty(b));
  EXPECT_EQ(len(shared), 3U);

  EXPECT_EQ(concrete<Float64Store>(b), nullptr);
  EXPECT_EQ(concrete_mut<IntegerStore>(b), nullptr);
}

TEST(PushEntry, CopiesASharedStoreOnceAndReturnsTheOldLength) {
  CachedPropertyContainer<StringStore> first(StringStore{});
  EXPECT_EQ(push_entry(first, std::optional<std::string>("a")), 0U);
  std::optional<CachedPropertyContainer<StringStore>> second = first;

  EXPECT_EQ(push_entry(*second, std::optional<std::string>("b")), 1U);
  EXPECT_THAT(first->items, ElementsAre(std::optional<std::string>("a")));
  EXPECT_THAT((*second)->items, ElementsAre(std::optional<std::string>("a"),
                                            std::optional<std::string>("b")));

  // Once the other holder is gone the first writes in place again.
  second.reset();
  const StringStore* before = &first.get();
  EXPECT_EQ(push_entry(first, std::nullopt), 1U);
  EXPECT_EQ(&first.get(), before);
  EXPECT_THAT(first->items, ElementsAre(std::optional<std::string>("a"), std::nullopt));
}

TEST(PushEntry, MissingIntegerIsAZeroWithItsBitSet) {
  CachedPropertyContainer<IntegerStore> holder(IntegerStore{});
  EXPECT_EQ(push_entry(holder, std::optional<std::int64_t>(7)), 0U);
  EXPECT_EQ(push_entry(holder, std::nullopt), 1U);
  EXPECT_THAT(holder->values, ElementsAre(7, 0));
  EXPECT_EQ(holder->get(1), std::nullopt);
  EXPECT_TRUE(holder->missing.test(1));
}

TEST(PushEntry, TimestampsAreStoredAsWholeMilliseconds) {
  CachedPropertyContainer<IntegerStore> holder(IntegerStore{});
  EXPECT_EQ(push_timestamp_entry(holder, at(1970, 1, 1, 0, 0, 0, 1'999'900)), 0U);
  EXPECT_EQ(push_timestamp_entry(holder, std::nullopt), 1U);
  EXPECT_EQ(push_timestamp_entry(holder, at(1969, 12, 31, 23, 59, 59, 999'000'000)), 2U);
  EXPECT_THAT(holder->values, ElementsAre(1, 0, -1));
  EXPECT_EQ(TimestampView{&holder.get()}.get(1), std::nullopt);
}

TEST(GetValue, ReadsInPlaceAndAnswersNullForMissing) {
  Float64Store s;
  s.push(2.5);
  s.push(std::nullopt);
  const double* present = get_value(s, 0);
  ASSERT_NE(present, nullptr);
  EXPECT_EQ(present, &s.values[0]);
  EXPECT_EQ(get_value(s, 1), nullptr);
  EXPECT_EQ(panic_message([&] { (void)get_value(s, 2); }),
            "Property index 2 out of range for length 2");
}

} // namespace
} // namespace wuv_geometry::properties

namespace wuv_geometry::properties {
namespace {

struct TestPoint {
  double x, y, z;
  friend bool operator==(const TestPoint&, const TestPoint&) = default;
};

struct HullFixture {
  std::vector<TestPoint> points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  std::vector<AttachedProperty> source;
  std::vector<AttachedProperty> target;
  wuv::Cow<std::vector<TestPoint>> target_points;

  HullFixture() {
    AttachedProperty depth{PropertyAttachment::Vertex, new_container(PropertyKind::Float64)};
    AttachedProperty cell{PropertyAttachment::Primitive, new_container(PropertyKind::Integer)};
    AttachedProperty name{PropertyAttachment::Vertex, new_container(PropertyKind::String)};
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(push_value(depth.values, std::optional(i * 10.0)).has_value());
      EXPECT_TRUE(push_value(cell.values, std::optional<std::int64_t>(i)).has_value());
      EXPECT_TRUE(push_value(name.values, i == 2 ? std::optional<std::string>()
                                                 : std::optional(std::to_string(i)))
                      .has_value());
    }
    for (const auto& p : {depth, cell, name})
      target.push_back({p.attachment, new_container(p.values.kind())});
    source = {std::move(depth), std::move(cell), std::move(name)};
  }

  HullVertexRemap<TestPoint> remap(bool copy) {
    return HullVertexRemap<TestPoint>{points, source, &target_points, target, copy, {}};
  }
};

TEST(RemapHullVertex, NumbersVerticesInFirstSeenOrderAndCopiesVertexValues) {
  HullFixture f;
  const auto other_geometry = f.target_points; // shares the target point array
  auto r = f.remap(true);
  std::vector<std::size_t> new_indices;
  for (const std::size_t old : {3, 1, 3, 2, 1}) new_indices.push_back(remap_hull_vertex(r, old));
  EXPECT_THAT(new_indices, ElementsAre(0, 1, 0, 2, 1));
  EXPECT_THAT(f.target_points.get(), ElementsAre(TestPoint{3, 0, 0}, TestPoint{1, 0, 0},
                                                 TestPoint{2, 0, 0}));
  EXPECT_TRUE(other_geometry.get().empty());

  EXPECT_THAT(concrete<Float64Store>(f.target[0].values)->values, ElementsAre(30.0, 10.0, 20.0));
  EXPECT_TRUE(is_empty(f.target[1].values)); // primitive property skipped
  EXPECT_THAT(collect(concrete<StringStore>(f.target[2].values)->iter()),
              ElementsAre("3", "1", std::nullopt));
  EXPECT_EQ(panic_message([&] { remap_hull_vertex(r, 4); }),
            "Property index 4 out of range for length 4");
}

TEST(RemapHullVertex, LeavesPropertiesAloneWhenNotCopying) {
  HullFixture f;
  auto r = f.remap(false);
  EXPECT_EQ(remap_hull_vertex(r, 2), 0U);
  EXPECT_EQ(f.target_points.get().size(), 1U);
  for (const auto& p : f.target) EXPECT_TRUE(is_empty(p.values));
}

TEST(RemapHullVertex, TargetOfAnotherKindIsAProgrammingError) {
  HullFixture f;
  f.target[0].values = new_container(PropertyKind::Float32);
  auto r = f.remap(true);
  EXPECT_EQ(panic_message([&] { remap_hull_vertex(r, 0); }),
            "We created the container with the right type");
}

} // namespace
TEST(PropertyContainerText, PrintsKindAndStoreAsHeldWithoutFailing) {
  PropertyContainer integers = new_container(PropertyKind::Integer);
  push_value(integers, PropertyValue(std::optional<std::int64_t>(1)));
  push_value(integers, PropertyValue(std::optional<std::int64_t>()));
  EXPECT_EQ(wuv::text::to_readable(integers),
            "Integer(BufferedPropertyValues { values: [1, 0], missing: [false, true] })");

  // A stored millisecond count no time stamp can have still prints.
  PropertyContainer stamps = new_container(PropertyKind::Timestamp);
  std::get<9>(stamps.holder).make_mut().push(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(wuv::text::to_readable(stamps),
            "Timestamp(BufferedPropertyValues { values: [9223372036854775807], missing: [false] })");

  PropertyContainer flags = new_container(PropertyKind::Bool);
  push_value(flags, PropertyValue(std::optional<bool>(true)));
  EXPECT_EQ(wuv::text::to_readable(flags), "Bool(BoolPropertyValues { bytes: [1] })");

  PropertyContainer names = new_container(PropertyKind::String);
  push_value(names, PropertyValue(std::optional<std::string>("a")));
  push_value(names, PropertyValue(std::optional<std::string>()));
  EXPECT_EQ(wuv::text::to_readable(names), "String(OptionalPropertyValues { items: [Some(\"a\"), None] })");
}

} // namespace wuv_geometry::properties
