#include "wuv_geometry/common/service_iter.hpp"

#include <algorithm>
#include <unordered_map>

#include "wuv_geometry/primitives.hpp"

namespace wuv_geometry::common::service_iter {

std::vector<ColorSchemeSegment> colour_scheme_segment_to_message(
    std::vector<ColorSchemeSegmentRow> rows) {
  std::vector<ColorSchemeSegment> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back({row.to_value,
                   ColorNoAlpha{row.to_color_red, row.to_color_green, row.to_color_blue}});
  return out;
}

std::vector<ColorSchemeQuantum> colour_scheme_quantum_to_message(
    std::vector<ColorSchemeQuantumRow> rows) {
  std::vector<ColorSchemeQuantum> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back({row.ordering, ColorNoAlpha{row.color_red, row.color_green, row.color_blue}});
  return out;
}

std::vector<ColorSchemeGroup> group_color_schemes(std::vector<ColorSchemeRow> schemes,
                                                  std::vector<ColorSchemeSegmentRow> segments,
                                                  std::vector<ColorSchemeQuantumRow> quanta) {
  std::vector<ColorSchemeGroup> groups;
  groups.reserve(schemes.size());
  std::unordered_map<std::int64_t, std::size_t> group_of_id;
  for (auto& scheme : schemes) {
    group_of_id.try_emplace(scheme.id, groups.size());
    groups.push_back({std::move(scheme), {}, {}});
  }
  for (const auto& segment : segments) {
    const auto found = group_of_id.find(segment.color_scheme_id);
    if (found != group_of_id.end()) groups[found->second].segments.push_back(segment);
  }
  for (const auto& quantum : quanta) {
    const auto found = group_of_id.find(quantum.color_scheme_id);
    if (found != group_of_id.end()) groups[found->second].quanta.push_back(quantum);
  }
  return groups;
}

namespace {

class ColorSchemeIter final : public ItemIter<ColorSchemeItem> {
public:
  explicit ColorSchemeIter(std::vector<ColorSchemeGroup> groups) : groups_(std::move(groups)) {}
  std::optional<ColorSchemeItem> next() override {
    if (position_ >= groups_.size()) return std::nullopt;
    ColorSchemeGroup group = std::move(groups_[position_++]);
    std::stable_sort(group.segments.begin(), group.segments.end(),
                     [](const ColorSchemeSegmentRow& a, const ColorSchemeSegmentRow& b) {
                       return primitives::total_order_key(a.to_value) <
                              primitives::total_order_key(b.to_value);
                     });
    std::stable_sort(group.quanta.begin(), group.quanta.end(),
                     [](const ColorSchemeQuantumRow& a, const ColorSchemeQuantumRow& b) {
                       return a.ordering < b.ordering;
                     });
    return ColorSchemeItem{group.scheme.id, std::move(group.scheme.name),
                           group.scheme.scheme_type,
                           colour_scheme_segment_to_message(std::move(group.segments)),
                           colour_scheme_quantum_to_message(std::move(group.quanta))};
  }

private:
  std::vector<ColorSchemeGroup> groups_; // groups before position_ are moved out
  std::size_t position_ = 0;
};

class OwnerFilterIter final : public ItemIter<ElementRow> {
public:
  OwnerFilterIter(std::vector<ElementRow> rows, std::optional<std::uint32_t> owner)
      : rows_(std::move(rows)), owner_(owner) {}
  std::optional<ElementRow> next() override {
    while (position_ < rows_.size()) {
      ElementRow row = std::move(rows_[position_++]);
      if (!owner_ || row.owner_id == *owner_) return row;
    }
    return std::nullopt;
  }

private:
  std::vector<ElementRow> rows_; // rows before position_ are moved out
  std::optional<std::uint32_t> owner_;
  std::size_t position_ = 0;
};

ColorScaleItem convert_color_scale(ColorScaleRow row) { return colour_scale_row_to_message(row); }

} // namespace

BoxedIter<ColorSchemeItem> color_scheme_iter(std::vector<ColorSchemeGroup> groups) {
  return std::make_unique<ColorSchemeIter>(std::move(groups));
}

ColorScaleItem colour_scale_row_to_message(const ColorScaleRow& row) {
  return ColorScaleItem{row.id,
                        row.label,
                        row.regex,
                        row.ndv_label,
                        ColorAlpha{row.ndv_color_alpha, row.ndv_color_red, row.ndv_color_green,
                                   row.ndv_color_blue},
                        row.scale_type,
                        row.access_level,
                        row.ndv_color_dominates};
}

BoxedIter<ColorScaleItem> color_scale_iter(std::vector<ColorScaleRow> rows) {
  return std::make_unique<ConvertIter<ColorScaleRow, ColorScaleItem>>(std::move(rows),
                                                                      &convert_color_scale);
}

AttributeHistoryItem attribute_history_row_to_message(AttributeHistoryRow row) {
  // The readable time stamp has the wanted digits; the listing's text carries no zone.
  std::string edit_time = wuv::text::to_readable(row.edit_time);
  if (!edit_time.empty() && edit_time.back() == 'Z') edit_time.pop_back();
  return AttributeHistoryItem{std::move(row.value),       row.id,
                              row.geometry_id,            row.feature_attribute_id,
                              row.version,                std::move(edit_time),
                              row.editing_user_id};
}

BoxedIter<AttributeHistoryItem> attribute_history_iter(std::vector<AttributeHistoryRow> rows) {
  return std::make_unique<ConvertIter<AttributeHistoryRow, AttributeHistoryItem>>(
      std::move(rows), &attribute_history_row_to_message);
}

BoxedIter<ElementRow> owner_filter_iter(std::vector<ElementRow> rows,
                                        std::optional<std::uint32_t> owner) {
  return std::make_unique<OwnerFilterIter>(std::move(rows), owner);
}

} // namespace wuv_geometry::common::service_iter
