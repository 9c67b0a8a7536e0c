#include "wuv_geometry/common/service_iter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "wuv/text.hpp"

namespace {

using namespace wuv_geometry::common::service_iter;
namespace props = wuv_geometry::properties;

template <class Item>
std::vector<Item> drain(ItemIter<Item>& iter) {
  std::vector<Item> items;
  while (auto item = iter.next()) items.push_back(std::move(*item));
  // The end stays the end.
  EXPECT_FALSE(iter.next().has_value());
  EXPECT_FALSE(iter.next().has_value());
  return items;
}

ColorSchemeSegmentRow segment(std::int64_t scheme, double to_value, std::uint32_t red = 0) {
  return {.id = 100, .color_scheme_id = scheme, .to_value = to_value, .to_color_red = red};
}
ColorSchemeQuantumRow quantum(std::int64_t scheme, std::int64_t ordering, std::uint32_t red = 0) {
  return {.id = 200, .color_scheme_id = scheme, .ordering = ordering, .color_red = red};
}

std::vector<double> to_values(const ColorSchemeItem& item) {
  std::vector<double> out;
  for (const auto& s : item.segments) out.push_back(s.to_value);
  return out;
}

TEST(ColorSchemeIter, GroupsRowsUnderSchemesAndSortsStably) {
  auto groups = group_color_schemes(
      {{1, "first", 3}, {2, "empty", 255}},
      {segment(1, 1.0, 1), segment(1, 0.0, 2), segment(9, 7.0), segment(1, 0.5, 3),
       segment(1, 0.5, 4)},
      {quantum(1, 0, 1), quantum(1, -1, 2), quantum(9, 5), quantum(1, 0, 3)});
  auto iter = color_scheme_iter(std::move(groups));
  const auto items = drain(*iter);
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(wuv::text::to_readable(items[0]),
            "ColorSchemeItem { id: 1, name: \"first\", scheme_type: 3, segments: ["
            "ColorSchemeSegment { to_value: 0.0, to_color: Some(ColorNoAlpha { r: 2, g: 0, b: 0 }) }, "
            "ColorSchemeSegment { to_value: 0.5, to_color: Some(ColorNoAlpha { r: 3, g: 0, b: 0 }) }, "
            "ColorSchemeSegment { to_value: 0.5, to_color: Some(ColorNoAlpha { r: 4, g: 0, b: 0 }) }, "
            "ColorSchemeSegment { to_value: 1.0, to_color: Some(ColorNoAlpha { r: 1, g: 0, b: 0 }) }], "
            "quanta: ["
            "ColorSchemeQuantum { ordering: -1, color: Some(ColorNoAlpha { r: 2, g: 0, b: 0 }) }, "
            "ColorSchemeQuantum { ordering: 0, color: Some(ColorNoAlpha { r: 1, g: 0, b: 0 }) }, "
            "ColorSchemeQuantum { ordering: 0, color: Some(ColorNoAlpha { r: 3, g: 0, b: 0 }) }] }");
  EXPECT_EQ(items[1], (ColorSchemeItem{2, "empty", 255, {}, {}}));
}

TEST(ColorSchemeIter, SortsSegmentsByTotalOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto groups = group_color_schemes(
      {{1, "s", 0}},
      {segment(1, nan), segment(1, inf), segment(1, 0.0), segment(1, -0.0), segment(1, -inf),
       segment(1, -nan), segment(1, -2.5)},
      {});
  auto iter = color_scheme_iter(std::move(groups));
  const auto item = iter->next();
  ASSERT_TRUE(item.has_value());
  const auto values = to_values(*item);
  ASSERT_EQ(values.size(), 7U);
  EXPECT_TRUE(std::isnan(values[0]) && std::signbit(values[0]));
  EXPECT_EQ(values[1], -inf);
  EXPECT_EQ(values[2], -2.5);
  EXPECT_TRUE(values[3] == 0.0 && std::signbit(values[3]));
  EXPECT_TRUE(values[4] == 0.0 && !std::signbit(values[4]));
  EXPECT_EQ(values[5], inf);
  EXPECT_TRUE(std::isnan(values[6]) && !std::signbit(values[6]));
}

TEST(ColorSchemeIter, ColoursArePresentAndIdsDropped) {
  EXPECT_EQ(colour_scheme_segment_to_message({{7, 8, 0.25, 0, 0, 0}, {9, 8, -1.0, 1, 2, 3}}),
            (std::vector<ColorSchemeSegment>{{0.25, ColorNoAlpha{0, 0, 0}},
                                             {-1.0, ColorNoAlpha{1, 2, 3}}}));
  EXPECT_EQ(colour_scheme_quantum_to_message({{7, 8, 4, 0, 0, 0}, {9, 8, -4, 5, 6, 7}}),
            (std::vector<ColorSchemeQuantum>{{4, ColorNoAlpha{0, 0, 0}},
                                             {-4, ColorNoAlpha{5, 6, 7}}}));
}

TEST(ColorScaleIter, ConvertsEachRowInOrder) {
  std::vector<ColorScaleRow> rows{
      {1, "depth", "^d.*", "none", 255, 10, 20, 30, 2, 200, true},
      {2, "", "", "", 0, 0, 0, 0, 0, 0, false},
  };
  auto iter = color_scale_iter(std::move(rows));
  const auto items = drain(*iter);
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(wuv::text::to_readable(items[0]),
            "ColorScaleItem { id: 1, label: \"depth\", regex: \"^d.*\", ndv_label: \"none\", "
            "ndv_color: Some(ColorAlpha { a: 255, r: 10, g: 20, b: 30 }), scale_type: 2, "
            "access_level: 200, ndv_color_dominates: true }");
  EXPECT_EQ(items[1], (ColorScaleItem{2, "", "", "", ColorAlpha{0, 0, 0, 0}, 0, 0, false}));
}

TEST(AttributeHistoryIter, WritesEditTimeWithoutZoneAndCopiesFields) {
  std::vector<AttributeHistoryRow> rows{
      {std::string("north"), 1, 2, 3, 4, wuv::Timestamp{1'709'208'000, 500'000'000}, -5},
      {std::int64_t{-3}, 6, 7, 8, 9, wuv::Timestamp{0, 0}, 10},
      {wuv_geometry::types::NotSet{}, 11, 12, 13, 14, wuv::Timestamp{-1, 123'456'000}, 0},
  };
  auto iter = attribute_history_iter(std::move(rows));
  const auto items = drain(*iter);
  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(wuv::text::to_readable(items[0]),
            "AttributeHistoryItem { value: String(\"north\"), id: 1, geometry_id: 2, "
            "feature_attribute_id: 3, version: 4, edit_time: \"2024-02-29T12:00:00.500\", "
            "editing_user_id: -5 }");
  EXPECT_EQ(items[1].edit_time, "1970-01-01T00:00:00");
  EXPECT_EQ(items[1].value, wuv_geometry::types::TypedAttributeValue(std::int64_t{-3}));
  EXPECT_EQ(items[2].edit_time, "1969-12-31T23:59:59.123456");
}

TEST(OwnerFilterIter, KeepsOnlyTheRequestedOwner) {
  const std::vector<ElementRow> rows{{"a", 1, 7, 0}, {"b", 2, 8, 3}, {"c", 3, 7, 1}};
  struct Case {
    std::optional<std::uint32_t> owner;
    std::vector<std::int64_t> ids;
  };
  for (const Case& c : {Case{std::nullopt, {1, 2, 3}}, Case{7U, {1, 3}}, Case{8U, {2}},
                        Case{9U, {}}}) {
    auto iter = owner_filter_iter(rows, c.owner);
    std::vector<std::int64_t> ids;
    for (const auto& row : drain(*iter)) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids) << (c.owner ? *c.owner : 0U);
  }
  auto iter = owner_filter_iter(rows, 8U);
  EXPECT_EQ(iter->next(), (ElementRow{"b", 2, 8, 3}));
  EXPECT_EQ(owner_filter_iter({}, std::nullopt)->next(), std::nullopt);
}

TEST(IndexedValuesIter, ReadsFirstListThenSecond) {
  props::VecIntStore store;
  store.push(std::vector<std::int64_t>{1, 2});
  store.push(std::nullopt);
  store.push(std::vector<std::int64_t>{});
  IndexedValuesIter<props::VecIntStore> iter(wuv::Cow<props::VecIntStore>(std::move(store)),
                                             {2, 0}, {1});
  using V = std::optional<std::vector<std::int64_t>>;
  EXPECT_EQ(drain(iter), (std::vector<V>{std::vector<std::int64_t>{},
                                         std::vector<std::int64_t>{1, 2}, std::nullopt}));
}

TEST(IndexedValuesIter, CopiesFloatListsFromASharedStore) {
  props::VecFloat64Store store;
  store.push(std::vector<double>{0.5, -1.0});
  wuv::Cow<props::VecFloat64Store> shared(std::move(store));
  IndexedValuesIter<props::VecFloat64Store> iter(shared, {}, {0, 0});
  using V = std::optional<std::vector<double>>;
  EXPECT_EQ(drain(iter), (std::vector<V>{std::vector<double>{0.5, -1.0},
                                         std::vector<double>{0.5, -1.0}}));
  EXPECT_EQ(shared->len(), 1U);
}

TEST(IndexedValuesIter, IndexBeyondTheStoreIsAProgrammingError) {
  IndexedValuesIter<props::VecIntStore> iter(wuv::Cow<props::VecIntStore>(), {0}, {});
  EXPECT_THROW((void)iter.next(), wuv::Panic);
}

} // namespace
