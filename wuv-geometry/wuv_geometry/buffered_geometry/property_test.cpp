#include "wuv_geometry/buffered_geometry/property.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wuv/text.hpp"
#include "wuv/trace.hpp"
#include "wuv_geometry/error.hpp"
#include "wuv/testing/panic.hpp"

namespace {

using namespace wuv_geometry::buffered_geometry;
using namespace wuv_geometry::buffered_geometry::property;
using wuv_geometry::properties::new_container;
using wuv_geometry::properties::PropertyContainer;
using wuv_geometry::properties::PropertyKind;
using wuv_geometry::properties::PropertyValue;
using I = std::optional<std::int64_t>;
using F64 = std::optional<double>;
using Str = std::optional<std::string>;

using wuv::testing::panic_message;

PropertyContainer container_of(PropertyKind kind, std::vector<PropertyValue> values) {
  PropertyContainer c = new_container(kind);
  for (auto& v : values)
    if (!wuv_geometry::properties::push_value(c, std::move(v))) ADD_FAILURE() << "wrong kind";
  return c;
}

RawPropertyKind prop(std::string name, PropertyContainer c,
                     PropertyAttachment attachment = PropertyAttachment::Vertex) {
  return RawPropertyKind{attachment, RawProperty{std::move(name), std::move(c)}};
}

std::string text(const PropertyContainer& c) { return wuv::text::to_readable(c); }

// 1970-01-01T00:00:01.9999Z: the sub-millisecond part is dropped on the way in.
const wuv::Timestamp kJustBeforeTwoSeconds{1, 999'900'000};

struct FilterCase {
  std::string name;
  PropertyKind kind;
  std::vector<PropertyValue> values;
  std::vector<bool> keep;
  std::string expected;
};

TEST(Filter, KeepsFlaggedEntriesWithTheirMissingMarks) {
  const std::vector<FilterCase> cases = {
      {"float64 drops the first", PropertyKind::Float64, {F64(1.5), F64(), F64(2.5)},
       {false, true, true},
       "Float64(BufferedPropertyValues { values: [0.0, 2.5], missing: [true, false] })"},
      {"all flags clear", PropertyKind::String, {Str("a"), Str()}, {false, false},
       "String(OptionalPropertyValues { items: [] })"},
      {"all flags set", PropertyKind::String, {Str("a"), Str(), Str("")}, {true, true, true},
       "String(OptionalPropertyValues { items: [Some(\"a\"), None, Some(\"\")] })"},
      {"booleans", PropertyKind::Bool,
       {std::optional<bool>(true), std::optional<bool>(), std::optional<bool>(false)},
       {true, true, false}, "Bool(BoolPropertyValues { bytes: [1, 2] })"},
      {"lists are copied", PropertyKind::VecInt,
       {std::optional<std::vector<std::int64_t>>({1, 2}), std::optional<std::vector<std::int64_t>>(),
        std::optional<std::vector<std::int64_t>>(std::vector<std::int64_t>{3})},
       {true, false, true}, "VecInt(OptionalPropertyValues { items: [Some([1, 2]), Some([3])] })"},
      {"time stamps as whole milliseconds", PropertyKind::Timestamp,
       {std::optional<wuv::Timestamp>(), std::optional<wuv::Timestamp>(kJustBeforeTwoSeconds)},
       {true, true},
       "Timestamp(BufferedPropertyValues { values: [0, 1999], missing: [true, false] })"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawPropertyKind p = prop("p", container_of(c.kind, c.values), PropertyAttachment::Primitive);
    ASSERT_TRUE(filter(p, c.keep).has_value());
    EXPECT_EQ(text(p.property.data), c.expected);
    EXPECT_EQ(p.property.data.kind(), c.kind);
    EXPECT_EQ(p.property.name, "p");
    EXPECT_EQ(p.attachment, PropertyAttachment::Primitive);
  }
}

TEST(Filter, KeepListOfAnotherLengthChangesNothing) {
  RawPropertyKind p = prop("p", container_of(PropertyKind::Integer, {I(1), I(), I(3)}));
  const std::string before = text(p.property.data);
  for (const std::vector<bool>& keep : {std::vector<bool>{true, true}, std::vector<bool>(4, false)}) {
    auto r = filter(p, keep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Property length and filter list mismatch");
    EXPECT_EQ(text(p.property.data), before);
  }
}

TEST(Filter, AnotherGeometrySharingTheStoreKeepsItsEntries) {
  RawPropertyKind p = prop("p", container_of(PropertyKind::Integer, {I(1), I(2)}));
  const PropertyContainer shared = p.property.data;
  ASSERT_TRUE(filter(p, {false, true}).has_value());
  EXPECT_EQ(text(p.property.data),
            "Integer(BufferedPropertyValues { values: [2], missing: [false] })");
  EXPECT_EQ(text(shared),
            "Integer(BufferedPropertyValues { values: [1, 2], missing: [false, false] })");
}

// Collects WARN events as `message | fields`.
struct Recorder final : wuv::trace::Layer {
  std::vector<std::string>* events;
  explicit Recorder(std::vector<std::string>* out) : events(out) {}
  void on_event(const wuv::trace::Event& event, wuv::trace::SpanChain) override {
    std::string line(event.message);
    line += " | ";
    wuv::trace::append_fields(line, event.fields);
    events->push_back(std::move(line));
  }
};

struct WarnCapture {
  std::vector<std::string> events;
  std::unique_ptr<wuv::trace::ScopedDispatcher> scope;
  WarnCapture() {
    std::vector<std::unique_ptr<wuv::trace::Layer>> layers;
    layers.push_back(std::make_unique<Recorder>(&events));
    auto f = wuv::trace::parse_filter("wuv_geometry::buffered_geometry::property=warn");
    EXPECT_TRUE(f.has_value());
    scope = std::make_unique<wuv::trace::ScopedDispatcher>(*f, std::move(layers));
  }
};

TEST(CopyValueToOther, AppendsTheEntryOfEachKind) {
  struct Case {
    PropertyKind kind;
    std::vector<PropertyValue> source;
    std::size_t index;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {PropertyKind::Float64, {F64(1.5), F64()}, 1,
       "Float64(BufferedPropertyValues { values: [7.0, 0.0], missing: [false, true] })"},
      {PropertyKind::String, {Str("x"), Str("moved?")}, 1,
       "String(OptionalPropertyValues { items: [Some(\"seed\"), Some(\"moved?\")] })"},
      {PropertyKind::VecFloat32, {std::optional<std::vector<float>>(std::vector<float>{0.1f})}, 0,
       "VecFloat32(OptionalPropertyValues { items: [None, Some([0.1])] })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wuv::text::to_readable(c.kind));
    RawProperty source{"s", container_of(c.kind, c.source)};
    RawProperty target{"t", new_container(c.kind)};
    // A seed entry shows that the copy goes to the end.
    if (c.kind == PropertyKind::Float64) push_value(target.data, PropertyValue(F64(7.0)));
    if (c.kind == PropertyKind::String) push_value(target.data, PropertyValue(Str("seed")));
    if (c.kind == PropertyKind::VecFloat32)
      push_value(target.data, PropertyValue(std::optional<std::vector<float>>()));
    const std::string source_before = text(source.data);
    ASSERT_TRUE(copy_value_to_other(source, target, c.index).has_value());
    EXPECT_EQ(text(target.data), c.expected);
    EXPECT_EQ(text(source.data), source_before);
  }
}

TEST(CopyValueToOther, MismatchedKindsWarnAndLeaveTheTarget) {
  WarnCapture capture;
  // Integer and Timestamp share a store type but are different kinds.
  RawProperty source{"s", container_of(PropertyKind::Integer, {I(5)})};
  RawProperty target{"t", new_container(PropertyKind::Timestamp)};
  auto r = copy_value_to_other(source, target, 0);
  ASSERT_FALSE(r.has_value());
  const auto* e = r.error().root_as<wuv_geometry::error::GeometryError>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(std::holds_alternative<wuv_geometry::error::PropertyTypeMismatch>(*e));
  EXPECT_EQ(r.error().display(), "Mismatch between property type and values");
  EXPECT_EQ(text(target.data), "Timestamp(BufferedPropertyValues { values: [], missing: [] })");
  EXPECT_THAT(capture.events,
              ::testing::ElementsAre(
                  "Mismatched property types | merged_container=Integer(BufferedPropertyValues { "
                  "values: [5], missing: [false] }) container=Timestamp(BufferedPropertyValues { "
                  "values: [], missing: [] })"));
}

TEST(CopyValueToOther, IndexBeyondTheSourceIsAProgrammingError) {
  RawProperty source{"s", container_of(PropertyKind::Integer, {I(5)})};
  RawProperty target{"t", new_container(PropertyKind::Integer)};
  EXPECT_NE(panic_message([&] { (void)copy_value_to_other(source, target, 1); }), "");
  EXPECT_EQ(wuv_geometry::properties::len(target.data), 0u);
}

TEST(ValueAt, ReadsEntriesAndTheEnd) {
  const RawPropertyKind p = prop("p", container_of(PropertyKind::Float64, {F64(2.5), F64()}));
  EXPECT_EQ(value_at(p, 0), TypedValue(PropertyValue(F64(2.5))));
  // A missing entry is the kind with no value, not the end.
  EXPECT_EQ(value_at(p, 1), TypedValue(PropertyValue(F64())));
  EXPECT_EQ(value_at(p, 2), TypedValue());
  EXPECT_EQ(value_at(p, SIZE_MAX), TypedValue());
  EXPECT_EQ(value_at_unchecked(p, 0), PropertyValue(F64(2.5)));
  EXPECT_NE(panic_message([&] { (void)value_at_unchecked(p, 2); }), "");

  const RawPropertyKind stamps =
      prop("t", container_of(PropertyKind::Timestamp,
                             {std::optional<wuv::Timestamp>(kJustBeforeTwoSeconds)}));
  EXPECT_EQ(value_at(stamps, 0),
            TypedValue(PropertyValue(std::optional<wuv::Timestamp>(wuv::Timestamp{1, 999'000'000}))));
}

TEST(EmptyLike, SameNameAndKindNoEntries) {
  for (PropertyKind kind : {PropertyKind::Integer, PropertyKind::Timestamp, PropertyKind::VecBool}) {
    SCOPED_TRACE(wuv::text::to_readable(kind));
    const RawPropertyKind p = prop("depth", container_of(kind, {}), PropertyAttachment::Primitive);
    const RawProperty e = empty_like(p);
    EXPECT_EQ(e.name, "depth");
    EXPECT_EQ(e.data.kind(), kind);
    EXPECT_EQ(wuv_geometry::properties::len(e.data), 0u);
  }
  // The new store is not the source's.
  RawPropertyKind p = prop("n", container_of(PropertyKind::Integer, {I(1)}));
  RawProperty e = empty_like(p);
  push_value(e.data, PropertyValue(I(2)));
  EXPECT_EQ(wuv_geometry::properties::len(p.property.data), 1u);
}

std::vector<RawPropertyKind> part(std::vector<std::pair<std::string, std::int64_t>> entries) {
  std::vector<RawPropertyKind> list;
  for (auto& [name, value] : entries)
    list.push_back(prop(name, container_of(PropertyKind::Integer, {I(value)})));
  return list;
}

std::vector<std::string> merged_texts(const MergedProperties& m) {
  std::vector<std::string> out;
  for (const RawPropertyKind& p : m.properties)
    out.push_back(p.property.name + ": " + text(p.property.data));
  return out;
}

TEST(MergeProperties, SortsByNameAndAppendsPartAfterPart) {
  MergedProperties m;
  ASSERT_TRUE(merge_properties(m, part({{"b", 1}, {"a", 2}})).has_value());
  EXPECT_FALSE(m.awaiting_first);
  ASSERT_TRUE(merge_properties(m, part({{"a", 3}, {"b", 4}})).has_value());
  EXPECT_THAT(merged_texts(m),
              ::testing::ElementsAre(
                  "a: Integer(BufferedPropertyValues { values: [2, 3], missing: [false, false] })",
                  "b: Integer(BufferedPropertyValues { values: [1, 4], missing: [false, false] })"));
}

TEST(MergeProperties, NamesSortBytewiseWithPrefixesFirstAndStably) {
  MergedProperties m;
  std::vector<RawPropertyKind> list = part({{"ab", 1}, {"\xc3\xa9", 2}, {"a", 3}, {"B", 4}, {"a", 5}});
  ASSERT_TRUE(merge_properties(m, std::move(list)).has_value());
  std::vector<std::string> order;
  for (const RawPropertyKind& p : m.properties)
    order.push_back(fmt::format("{}={}", p.property.name, wuv::text::to_readable(p.property.data)));
  EXPECT_THAT(order, ::testing::ElementsAre(
                         "B=Integer(BufferedPropertyValues { values: [4], missing: [false] })",
                         "a=Integer(BufferedPropertyValues { values: [3], missing: [false] })",
                         "a=Integer(BufferedPropertyValues { values: [5], missing: [false] })",
                         "ab=Integer(BufferedPropertyValues { values: [1], missing: [false] })",
                         "\xc3\xa9=Integer(BufferedPropertyValues { values: [2], missing: [false] })"));
}

TEST(MergeProperties, RefusesPartsThatDoNotMatch) {
  struct Case {
    std::string name;
    std::vector<RawPropertyKind> first;
    std::vector<RawPropertyKind> second;
    std::string error;
    std::vector<std::string> merged_after;
  };
  std::vector<Case> cases;
  cases.push_back({"other names", part({{"a", 1}, {"b", 2}}), part({{"a", 3}, {"c", 4}}),
                   "Geometry parts should have the same properties",
                   {"a: Integer(BufferedPropertyValues { values: [1, 3], missing: [false, false] })",
                    "b: Integer(BufferedPropertyValues { values: [2], missing: [false] })"}});
  cases.push_back({"empty first part", {}, part({{"a", 1}}),
                   "Geometry parts should have the same number of properties", {}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergedProperties m;
    ASSERT_TRUE(merge_properties(m, std::move(c.first)).has_value());
    auto r = merge_properties(m, std::move(c.second));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(merged_texts(m), c.merged_after);
  }
}

TEST(MergeProperties, MismatchedKindsWarn) {
  WarnCapture capture;
  MergedProperties m;
  ASSERT_TRUE(merge_properties(m, part({{"a", 1}})).has_value());
  std::vector<RawPropertyKind> second;
  second.push_back(prop("a", container_of(PropertyKind::Float64, {F64(0.5)}),
                        PropertyAttachment::Primitive));
  auto r = merge_properties(m, std::move(second));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Mismatch between property type and values");
  EXPECT_THAT(capture.events,
              ::testing::ElementsAre(
                  "Mismatched property types | merged_container=Integer(BufferedPropertyValues { "
                  "values: [1], missing: [false] }) container=Float64(BufferedPropertyValues { "
                  "values: [0.5], missing: [false] })"));
}

TEST(MergeProperties, AnotherGeometrySharingTheMergedStoreKeepsItsEntries) {
  std::vector<RawPropertyKind> first = part({{"a", 1}});
  const PropertyContainer shared = first[0].property.data;
  MergedProperties m;
  ASSERT_TRUE(merge_properties(m, std::move(first)).has_value());
  ASSERT_TRUE(merge_properties(m, part({{"a", 2}})).has_value());
  EXPECT_EQ(text(shared), "Integer(BufferedPropertyValues { values: [1], missing: [false] })");
  // The attachment of the merged entry is its own; a part's is not compared.
  EXPECT_EQ(m.properties[0].attachment, PropertyAttachment::Vertex);
}

} // namespace
