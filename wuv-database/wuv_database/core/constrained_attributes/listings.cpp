// Constrained values appended to attribute-value listings.
#include "wuv_database/core/constrained_attributes/listings.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "wuv_database/core/constrained_attributes.hpp"

namespace wuv_database::core::constrained_attributes {

namespace {

using feature_attribute_value::FeatureAttribute;
using feature_attribute_value::LoadedValueRow;
using feature_attribute_value::ResolvedValue;

// The rows to look up, grouped by definition in order of first use.
using Groups = std::vector<std::pair<ConstrainedData, std::vector<std::size_t>>>;

std::vector<ResolvedValue> stored_entries(const std::vector<LoadedValueRow>& rows, Groups& groups) {
  std::vector<ResolvedValue> entries;
  entries.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const LoadedValueRow& row = rows[i];
    entries.push_back({i, row.attribute, row.value.value_or(wuv_geometry::types::NotSet{}), false});
    if (!row.value || !row.attribute.constrained_data) continue;
    const ConstrainedData& data = *row.attribute.constrained_data;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.first == data; });
    if (group == groups.end()) group = groups.insert(groups.end(), {data, {}});
    group->second.push_back(i);
  }
  return entries;
}

// The entries of one looked-up row: its columns in field order, then the colour.
wuv::Result<void> append_row(std::size_t i, const FeatureAttribute& attribute,
                             std::vector<FieldValue> values, std::vector<ResolvedValue>& entries) {
  const std::optional<MergedColor> color = WUV_TRY(merge_color_values(values));
  for (FieldValue& value : values)
    entries.push_back({i, attribute, to_stored_value(std::move(value.second)), true});
  if (color) entries.push_back({i, attribute, color->color, true});
  return {};
}

} // namespace

asio::awaitable<wuv::Result<std::vector<feature_attribute_value::ResolvedValue>>>
append_constrained_values(std::vector<feature_attribute_value::LoadedValueRow> rows,
                          feature_attribute_value::KeyLookup lookup) {
  Groups groups;
  std::vector<ResolvedValue> entries = stored_entries(rows, groups);
  for (const auto& group : groups) {
    for (const std::size_t i : group.second) {
      auto key = constrained_key_from_value(*rows[i].value);
      if (!key) co_return std::unexpected(std::move(key).error());
      auto looking_up = lookup(group.first, std::move(*key));
      auto values = co_await std::move(looking_up);
      if (!values) co_return std::unexpected(std::move(values).error());
      auto appended = append_row(i, rows[i].attribute, std::move(*values), entries);
      if (!appended) co_return std::unexpected(std::move(appended).error());
    }
  }
  co_return entries;
}

} // namespace wuv_database::core::constrained_attributes
