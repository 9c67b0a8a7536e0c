#include "wuv_geometry/grids/property_crop.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_geometry::grids::property_crop {
namespace {

using properties::PropertyAttachment;
using properties::PropertyContainer;
using properties::PropertyKind;
using properties::PropertyValue;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

PropertyContainer container_of(PropertyKind kind, std::vector<PropertyValue> values) {
  PropertyContainer c = properties::new_container(kind);
  for (auto& v : values) EXPECT_TRUE(properties::push_value(c, std::move(v)).has_value());
  return c;
}

// Integer entries 0, 1, ..., n - 1: a cropped result shows which entry numbers it kept.
RawPropertyKind numbered(std::int64_t n) {
  std::vector<PropertyValue> values;
  for (std::int64_t v = 0; v < n; ++v) values.emplace_back(std::optional<std::int64_t>(v));
  return {PropertyAttachment::Primitive, {"depth", container_of(PropertyKind::Integer, values)}};
}

std::vector<std::int64_t> kept(const RawPropertyKind& p) {
  std::vector<std::int64_t> out;
  const auto* store = properties::concrete<properties::IntegerStore>(p.property.data);
  EXPECT_NE(store, nullptr);
  if (store != nullptr)
    for (std::size_t n = 0; n < store->len(); ++n) out.push_back(*store->get(n));
  return out;
}

TEST(CropPropertyToGridBound, KeepsTheEntriesOfCellsInsideTheTarget) {
  struct Case {
    const char* name;
    std::int64_t entries;
    GridBound source;
    GridBound target;
    std::vector<std::int64_t> kept;
  };
  const Case cases[] = {
      {"equal bounds", 6, {{0, 0, 0}, {3, 2, 1}}, {{0, 0, 0}, {3, 2, 1}}, {0, 1, 2, 3, 4, 5}},
      {"inner box", 24, {{0, 0, 0}, {4, 3, 2}}, {{1, 1, 1}, {3, 3, 2}}, {17, 18, 21, 22}},
      {"disjoint", 24, {{0, 0, 0}, {4, 3, 2}}, {{4, 0, 0}, {6, 3, 2}}, {}},
      {"target reaches beyond", 4, {{0, 0, 0}, {2, 2, 1}}, {{1, -5, -5}, {10, 10, 10}}, {1, 3}},
      {"surplus entries ignored", 5, {{0, 0, 0}, {2, 1, 1}}, {{0, 0, 0}, {2, 1, 1}}, {0, 1}},
      {"fewer entries than cells", 3, {{0, 0, 0}, {2, 2, 1}}, {{1, 0, 0}, {2, 2, 1}}, {1}},
      {"zero extent", 4, {{0, 0, 0}, {2, 2, 0}}, {{0, 0, 0}, {2, 2, 1}}, {}},
      {"empty target", 4, {{0, 0, 0}, {2, 2, 1}}, {{1, 1, 0}, {1, 1, 1}}, {}},
      {"negative indices", 8, {{-2, -2, -2}, {0, 0, 0}}, {{-1, -1, -1}, {5, 5, 5}}, {7}},
      // The extent is |upper - lower|, and cells count on from lower.
      {"upper below lower", 2, {{2, 0, 0}, {0, 1, 1}}, {{3, 0, 0}, {4, 1, 1}}, {1}},
      {"full int64 axis", 3, {{kMin, 0, 0}, {kMax, 1, 1}}, {{kMin + 1, 0, 0}, {kMax, 1, 1}}, {1, 2}},
      // nx * ny * nz does not fit 64 bits; only the entries present are walked.
      {"cell count past 64 bits", 6, {{0, 0, 0}, {2, kMax, kMax}}, {{0, 1, 0}, {1, 3, 1}}, {2, 4}},
      {"inverted full axes", 3, {{kMax, 0, 0}, {kMin, 1, 1}}, {{kMin, 0, 0}, {kMax, 1, 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawPropertyKind source = numbered(c.entries);
    const RawPropertyKind result = crop_property_to_grid_bound(source, c.target, c.source);
    EXPECT_EQ(result.attachment, PropertyAttachment::Primitive);
    EXPECT_EQ(result.property.name, "depth");
    EXPECT_EQ(result.property.data.kind(), PropertyKind::Integer);
    EXPECT_EQ(kept(result), c.kept);
    EXPECT_EQ(properties::len(source.property.data), static_cast<std::size_t>(c.entries));
  }
}

TEST(CropPropertyToGridBound, CarriesEveryKindWithItsMissingEntries) {
  // Four cells in a 2 x 2 x 1 bound; the target keeps entries 1 (missing) and 3.
  const GridBound source_bound{{0, 0, 0}, {2, 2, 1}};
  const GridBound target{{1, 0, 0}, {2, 2, 1}};
  using VB = std::vector<std::uint8_t>;
  struct Case {
    PropertyKind kind;
    PropertyValue present; // entries 0, 2 and 3
    PropertyValue missing; // entry 1
    std::string text;
  };
  const Case cases[] = {
      {PropertyKind::Integer, std::optional<std::int64_t>(-4), std::optional<std::int64_t>(),
       "Integer(BufferedPropertyValues { values: [0, -4], missing: [true, false] })"},
      {PropertyKind::Float64, std::optional<double>(4.5), std::optional<double>(),
       "Float64(BufferedPropertyValues { values: [0.0, 4.5], missing: [true, false] })"},
      {PropertyKind::Float32, std::optional<float>(0.1f), std::optional<float>(),
       "Float32(BufferedPropertyValues { values: [0.0, 0.1], missing: [true, false] })"},
      {PropertyKind::Bool, std::optional<bool>(true), std::optional<bool>(),
       "Bool(BoolPropertyValues { bytes: [2, 1] })"},
      {PropertyKind::String, std::optional<std::string>("d"), std::optional<std::string>(),
       "String(OptionalPropertyValues { items: [None, Some(\"d\")] })"},
      {PropertyKind::VecInt, std::optional(std::vector<std::int64_t>{4, 5}),
       std::optional<std::vector<std::int64_t>>(),
       "VecInt(OptionalPropertyValues { items: [None, Some([4, 5])] })"},
      {PropertyKind::VecFloat64, std::optional(std::vector<double>{}),
       std::optional<std::vector<double>>(),
       "VecFloat64(OptionalPropertyValues { items: [None, Some([])] })"},
      {PropertyKind::VecFloat32, std::optional(std::vector<float>{0.5f}),
       std::optional<std::vector<float>>(),
       "VecFloat32(OptionalPropertyValues { items: [None, Some([0.5])] })"},
      {PropertyKind::VecBool, std::optional(VB{1, 0}), std::optional<VB>(),
       "VecBool(OptionalPropertyValues { items: [None, Some([1, 0])] })"},
      // 1970-01-01T00:00:01.5 is kept as 1500 milliseconds.
      {PropertyKind::Timestamp, std::optional(wuv::Timestamp{1, 500'000'000}),
       std::optional<wuv::Timestamp>(),
       "Timestamp(BufferedPropertyValues { values: [0, 1500], missing: [true, false] })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wuv::text::to_readable(c.kind));
    const RawPropertyKind source{
        PropertyAttachment::Vertex,
        {"p", container_of(c.kind, {c.present, c.missing, c.present, c.present})}};
    const RawPropertyKind result = crop_property_to_grid_bound(source, target, source_bound);
    EXPECT_EQ(result.attachment, PropertyAttachment::Vertex);
    EXPECT_EQ(result.property.name, "p");
    EXPECT_EQ(wuv::text::to_readable(result.property.data), c.text);
    // The result owns a new store; the source still holds all four entries.
    std::visit([](const auto& h) { EXPECT_TRUE(h.is_unique()); }, result.property.data.holder);
    EXPECT_EQ(properties::len(source.property.data), 4U);
  }
}

} // namespace
} // namespace wuv_geometry::grids::property_crop
