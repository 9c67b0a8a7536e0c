#include "wuv_geometry/buffered_geometry/property.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "wuv/text.hpp"
#include "wuv/trace.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_geometry::buffered_geometry::property {
namespace {

using properties::PropertyContainer;
using properties::PropertyValue;


wuv::Report type_mismatch(const PropertyContainer& merged_container,
                          const PropertyContainer& container) {
  WUV_WARN("Mismatched property types")
      .field("merged_container", wuv::dbg(merged_container))
      .field("container", wuv::dbg(container));
  return wuv::Report(error::GeometryError{error::PropertyTypeMismatch{}});
}

} // namespace

wuv::Result<void> filter(RawPropertyKind& property, const std::vector<bool>& keep) {
  auto span = WUV_INFO_SPAN("filter").entered();
  PropertyContainer& container = property.property.data;
  if (properties::len(container) != keep.size())
    return std::unexpected(wuv::Report::message("Property length and filter list mismatch"));
  // The Timestamp kind's store already holds whole milliseconds, so copying the stored
  // integers keeps exactly what a time stamp round trip would.
  std::visit(
      [&keep](auto& holder) {
        using Store = std::remove_cvref_t<decltype(holder.get())>;
        using Item = typename Store::Item;
        const Store& source = holder.get();
        Store kept;
        kept.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)));
        for (std::size_t i = 0; i < source.len() && i < keep.size(); ++i)
          if (keep[i]) kept.push(properties::to_owned<Item>(source.get(i)));
        // Assigned to the active alternative, so Integer and Timestamp keep their tags.
        holder = std::remove_cvref_t<decltype(holder)>(std::move(kept));
      },
      container.holder);
  return {};
}

wuv::Result<void> copy_value_to_other(const RawProperty& source, RawProperty& target,
                                      std::size_t index) {
  auto span = WUV_INFO_SPAN("copy_value_to_other").entered();
  if (source.data.kind() != target.data.kind())
    return std::unexpected(type_mismatch(source.data, target.data));
  auto value = properties::get_value_at(source.data, index);
  if (!value) properties::detail::index_out_of_range(index, properties::len(source.data));
  if (!properties::push_value(target.data, std::move(*value)))
    wuv::panic("The kinds were compared above");
  return {};
}

TypedValue value_at(const RawPropertyKind& property, std::size_t index) {
  return properties::get_value_at(property.property.data, index);
}

PropertyValue value_at_unchecked(const RawPropertyKind& property, std::size_t index) {
  auto value = properties::get_value_at(property.property.data, index);
  if (!value) properties::detail::index_out_of_range(index, properties::len(property.property.data));
  return std::move(*value);
}

RawProperty empty_like(const RawPropertyKind& property) {
  return RawProperty{property.property.name, properties::new_container(property.property.data.kind())};
}

wuv::Result<void> merge_properties(MergedProperties& merged, std::vector<RawPropertyKind> part) {
  // std::string's ordering compares bytes as unsigned chars, a prefix first.
  std::stable_sort(part.begin(), part.end(), [](const RawPropertyKind& a, const RawPropertyKind& b) {
    return a.property.name < b.property.name;
  });
  if (merged.awaiting_first) {
    merged.properties = std::move(part);
    merged.awaiting_first = false;
    return {};
  }
  if (part.size() != merged.properties.size())
    return std::unexpected(
        wuv::Report::message("Geometry parts should have the same number of properties"));
  for (std::size_t i = 0; i < part.size(); ++i) {
    RawProperty& into = merged.properties[i].property;
    RawProperty& from = part[i].property;
    if (into.name != from.name)
      return std::unexpected(wuv::Report::message("Geometry parts should have the same properties"));
    if (into.data.kind() != from.data.kind())
      return std::unexpected(type_mismatch(into.data, from.data));
    properties::append(into.data, from.data);
  }
  return {};
}

} // namespace wuv_geometry::buffered_geometry::property
