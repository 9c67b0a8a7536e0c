// Owned iterators that listings hand to the services: all rows are read first, then every
// `next` filters or converts one row into one reply item, in the order the rows were read.
// An iterator has one holder and is not shared; dropping it early releases the rows left.
// The reply messages live in the service layer; the items here are plain records it copies.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wuv/cow.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_geometry/types.hpp"

namespace wuv_geometry::common::service_iter {

// The iterator interface of every listing: an item per call, then the end (empty) for good.
template <class Item>
class ItemIter {
public:
  virtual ~ItemIter() = default;
  virtual std::optional<Item> next() = 0;
};
template <class Item>
using BoxedIter = std::unique_ptr<ItemIter<Item>>;

// ---- Colour schemes --------------------------------------------------------------------

struct ColorSchemeRow {
  std::int64_t id = 0;
  std::string name;
  std::uint8_t scheme_type = 0;
};
struct ColorSchemeSegmentRow {
  std::int64_t id = 0;
  std::int64_t color_scheme_id = 0;
  double to_value = 0.0;
  std::uint32_t to_color_red = 0;
  std::uint32_t to_color_green = 0;
  std::uint32_t to_color_blue = 0;
};
struct ColorSchemeQuantumRow {
  std::int64_t id = 0;
  std::int64_t color_scheme_id = 0;
  std::int64_t ordering = 0;
  std::uint32_t color_red = 0;
  std::uint32_t color_green = 0;
  std::uint32_t color_blue = 0;
};

struct ColorNoAlpha {
  std::uint32_t r = 0;
  std::uint32_t g = 0;
  std::uint32_t b = 0;
  friend bool operator==(const ColorNoAlpha&, const ColorNoAlpha&) = default;
};
WUV_TEXT_RECORD(ColorNoAlpha, r, g, b)

struct ColorSchemeSegment {
  double to_value = 0.0;
  std::optional<ColorNoAlpha> to_color;
  friend bool operator==(const ColorSchemeSegment&, const ColorSchemeSegment&) = default;
};
WUV_TEXT_RECORD(ColorSchemeSegment, to_value, to_color)

struct ColorSchemeQuantum {
  std::int64_t ordering = 0;
  std::optional<ColorNoAlpha> color;
  friend bool operator==(const ColorSchemeQuantum&, const ColorSchemeQuantum&) = default;
};
WUV_TEXT_RECORD(ColorSchemeQuantum, ordering, color)

struct ColorSchemeItem {
  std::int64_t id = 0;
  std::string name;
  std::uint32_t scheme_type = 0;
  std::vector<ColorSchemeSegment> segments;
  std::vector<ColorSchemeQuantum> quanta;
  friend bool operator==(const ColorSchemeItem&, const ColorSchemeItem&) = default;
};
WUV_TEXT_RECORD(ColorSchemeItem, id, name, scheme_type, segments, quanta)

// Same order as the rows; every colour is present, also black. The rows' ids are dropped.
std::vector<ColorSchemeSegment> colour_scheme_segment_to_message(
    std::vector<ColorSchemeSegmentRow> rows);
std::vector<ColorSchemeQuantum> colour_scheme_quantum_to_message(
    std::vector<ColorSchemeQuantumRow> rows);

// One scheme with the segment and quantum rows that name it, in the order they were read.
struct ColorSchemeGroup {
  ColorSchemeRow scheme;
  std::vector<ColorSchemeSegmentRow> segments;
  std::vector<ColorSchemeQuantumRow> quanta;
};

// Groups rows under their schemes (scheme order kept); rows naming no listed scheme are
// dropped. Should two schemes carry one id, the rows go to the first of them.
std::vector<ColorSchemeGroup> group_color_schemes(std::vector<ColorSchemeRow> schemes,
                                                  std::vector<ColorSchemeSegmentRow> segments,
                                                  std::vector<ColorSchemeQuantumRow> quanta);

// Each item's segments ascend by to_value in the IEEE 754 total order (so NaN has a fixed
// place) and its quanta by ordering; both sorts are stable.
BoxedIter<ColorSchemeItem> color_scheme_iter(std::vector<ColorSchemeGroup> groups);

// ---- Dynamic colour scales -------------------------------------------------------------

struct ColorScaleRow {
  std::int64_t id = 0;
  std::string label;
  std::string regex;
  std::string ndv_label;
  std::uint32_t ndv_color_alpha = 0;
  std::uint32_t ndv_color_red = 0;
  std::uint32_t ndv_color_green = 0;
  std::uint32_t ndv_color_blue = 0;
  std::uint8_t scale_type = 0;
  std::uint8_t access_level = 0;
  bool ndv_color_dominates = false;
};

struct ColorAlpha {
  std::uint32_t a = 0;
  std::uint32_t r = 0;
  std::uint32_t g = 0;
  std::uint32_t b = 0;
  friend bool operator==(const ColorAlpha&, const ColorAlpha&) = default;
};
WUV_TEXT_RECORD(ColorAlpha, a, r, g, b)

struct ColorScaleItem {
  std::int64_t id = 0;
  std::string label;
  std::string regex;
  std::string ndv_label;
  std::optional<ColorAlpha> ndv_color;
  std::uint32_t scale_type = 0;
  std::uint32_t access_level = 0;
  bool ndv_color_dominates = false;
  friend bool operator==(const ColorScaleItem&, const ColorScaleItem&) = default;
};
WUV_TEXT_RECORD(ColorScaleItem, id, label, regex, ndv_label, ndv_color, scale_type,
                access_level, ndv_color_dominates)

ColorScaleItem colour_scale_row_to_message(const ColorScaleRow& row);

// ---- Row conversions -------------------------------------------------------------------

// Converts each row exactly once; the row is released when its step ends.
template <class Row, class Item>
class ConvertIter final : public ItemIter<Item> {
public:
  using Convert = Item (*)(Row);
  ConvertIter(std::vector<Row> rows, Convert convert)
      : rows_(std::move(rows)), convert_(convert) {}
  std::optional<Item> next() override {
    if (position_ >= rows_.size()) return std::nullopt;
    Row row = std::move(rows_[position_++]);
    return convert_(std::move(row));
  }

private:
  std::vector<Row> rows_; // rows before position_ are moved out
  std::size_t position_ = 0;
  Convert convert_;
};

BoxedIter<ColorScaleItem> color_scale_iter(std::vector<ColorScaleRow> rows);

// ---- Attribute value histories -------------------------------------------------------

struct AttributeHistoryRow {
  types::TypedAttributeValue value;
  std::int64_t id = 0;
  std::int64_t geometry_id = 0;
  std::int64_t feature_attribute_id = 0;
  std::int64_t version = 0;
  wuv::Timestamp edit_time;
  std::int32_t editing_user_id = 0;
};

// The value stays typed here; the service maps its kind onto the reply's value field.
struct AttributeHistoryItem {
  types::TypedAttributeValue value;
  std::int64_t id = 0;
  std::int64_t geometry_id = 0;
  std::int64_t feature_attribute_id = 0;
  std::int64_t version = 0;
  std::string edit_time; // 2024-02-29T12:00:00.500: no zone; 3, 6 or 9 digits when non-zero
  std::int32_t editing_user_id = 0;
  friend bool operator==(const AttributeHistoryItem&, const AttributeHistoryItem&) = default;
};
WUV_TEXT_RECORD(AttributeHistoryItem, value, id, geometry_id, feature_attribute_id, version,
                edit_time, editing_user_id)

AttributeHistoryItem attribute_history_row_to_message(AttributeHistoryRow row);
BoxedIter<AttributeHistoryItem> attribute_history_iter(std::vector<AttributeHistoryRow> rows);

// ---- Model-management elements ---------------------------------------------------------

struct ElementRow {
  std::string label;
  std::int64_t id = 0;
  std::uint32_t owner_id = 0;
  std::int64_t parent_count = 0;
  friend bool operator==(const ElementRow&, const ElementRow&) = default;
};
WUV_TEXT_RECORD(ElementRow, label, id, owner_id, parent_count)

// Every row when no owner is asked for, else only that owner's rows.
BoxedIter<ElementRow> owner_filter_iter(std::vector<ElementRow> rows,
                                        std::optional<std::uint32_t> owner);

// ---- List values at chosen indices -----------------------------------------------------

// The entries of a list-valued property (VecInt or VecFloat64) at the indices of `first`,
// then of `second`: a copy of each list, or empty for a missing entry. The store is shared
// with its geometry and only read. An index beyond the store is a programming error
// (wuv::panic), as the caller took the indices from the same geometry.
template <class Store>
  requires std::same_as<Store, properties::VecIntStore> ||
           std::same_as<Store, properties::VecFloat64Store>
class IndexedValuesIter final : public ItemIter<std::optional<typename Store::Item>> {
public:
  using Value = std::optional<typename Store::Item>;
  IndexedValuesIter(wuv::Cow<Store> values, std::vector<std::uint64_t> first,
                    std::vector<std::uint64_t> second)
      : values_(std::move(values)), first_(std::move(first)), second_(std::move(second)) {}
  std::optional<Value> next() override {
    std::uint64_t index = 0;
    if (position_ < first_.size())
      index = first_[position_];
    else if (position_ - first_.size() < second_.size())
      index = second_[position_ - first_.size()];
    else
      return std::nullopt;
    ++position_;
    const auto entry = values_->get(static_cast<std::size_t>(index));
    if (!entry) return Value{};
    return Value(std::in_place, entry->begin(), entry->end());
  }

private:
  wuv::Cow<Store> values_;
  std::vector<std::uint64_t> first_;
  std::vector<std::uint64_t> second_;
  std::size_t position_ = 0; // over first_, then second_
};

} // namespace wuv_geometry::common::service_iter
