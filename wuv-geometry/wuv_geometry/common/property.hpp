// Appends the entries of a fallible stream of optional values to a property, as the storage
// layer does when updated or loaded tiles hand over their values one by one instead of as a
// container. The stream is read to its end at once; nothing waits. Entries appended before a
// failure stay (there is no rollback), and only an appended entry makes a shared store unique.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/error.hpp"
#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::common::property {

using buffered_geometry::RawPropertyKind;
using properties::PropertyKind;

// One pull per entry: an item (a missing entry, a value, or a failure that ends the stream),
// or nothing at the end.
template <class S, class T>
concept EntryStream = requires(S& s) {
  { s.next() } -> std::same_as<std::optional<wuv::Result<std::optional<T>>>>;
};

// A stream over items already at hand; each value is moved out when it is read.
template <class T>
struct ItemStream {
  std::vector<wuv::Result<std::optional<T>>> items;
  std::size_t position = 0;

  std::optional<wuv::Result<std::optional<T>>> next() {
    if (position >= items.size()) return std::nullopt;
    return std::move(items[position++]);
  }
};

namespace detail {
// Fails with "Invalid timestamp" for a count outside the calendar years the server knows.
wuv::Result<void> check_timestamp_millis(std::int64_t millis);

template <class T>
struct EntryKind;
template <>
struct EntryKind<std::int64_t> {
  static constexpr PropertyKind kind = PropertyKind::Integer;
};
template <>
struct EntryKind<double> {
  static constexpr PropertyKind kind = PropertyKind::Float64;
};
template <>
struct EntryKind<float> {
  static constexpr PropertyKind kind = PropertyKind::Float32;
};
template <>
struct EntryKind<bool> {
  static constexpr PropertyKind kind = PropertyKind::Bool;
};
template <>
struct EntryKind<std::string> {
  static constexpr PropertyKind kind = PropertyKind::String;
};
template <>
struct EntryKind<std::vector<float>> {
  static constexpr PropertyKind kind = PropertyKind::VecFloat32;
};
template <>
struct EntryKind<std::vector<double>> {
  static constexpr PropertyKind kind = PropertyKind::VecFloat64;
};
template <>
struct EntryKind<std::vector<std::int64_t>> {
  static constexpr PropertyKind kind = PropertyKind::VecInt;
};
template <>
struct EntryKind<std::vector<bool>> {
  static constexpr PropertyKind kind = PropertyKind::VecBool;
};
} // namespace detail

// The entry types that have a member: 64-bit integers, 64- and 32-bit floats, Booleans, texts
// and lists of 32-bit floats, 64-bit floats, integers and Booleans.
template <class T>
concept StreamEntry = requires { detail::EntryKind<T>::kind; };

// Appends every entry of `stream` to the property, a missing entry as a missing one. Each
// entry type fills its own kind; integers also fill a Timestamp property, read as milliseconds
// since 1970-01-01T00:00:00Z. Failures: another kind (PropertyTypeMismatch, before anything
// is read), the stream's own failure, or "Invalid timestamp" for a count outside the calendar
// years -262143..262142.
template <StreamEntry T, EntryStream<T> S>
wuv::Result<void> extend_from_stream(RawPropertyKind& property, S stream) {
  constexpr PropertyKind kind = detail::EntryKind<T>::kind;
  properties::PropertyContainer& container = property.property.data;
  const bool as_timestamps =
      std::is_same_v<T, std::int64_t> && container.kind() == PropertyKind::Timestamp;
  if (container.kind() != kind && !as_timestamps)
    return std::unexpected(wuv::Report(error::GeometryError{error::PropertyTypeMismatch{}}));
  constexpr auto tag = static_cast<std::size_t>(kind);
  while (auto item = stream.next()) {
    if (!item->has_value()) return std::unexpected(std::move(item->error()));
    std::optional<T>& value = **item;
    if constexpr (std::is_same_v<T, std::int64_t>) {
      if (as_timestamps) {
        if (value) {
          if (auto checked = detail::check_timestamp_millis(*value); !checked)
            return std::unexpected(std::move(checked.error()));
        }
        // The millisecond count is what the time stamp store keeps.
        std::get<static_cast<std::size_t>(PropertyKind::Timestamp)>(container.holder)
            .make_mut()
            .push(value);
        continue;
      }
    }
    auto& store = std::get<tag>(container.holder).make_mut();
    if constexpr (std::is_same_v<T, std::vector<bool>>) {
      std::optional<std::vector<std::uint8_t>> bytes;
      if (value) bytes.emplace(value->begin(), value->end());
      store.push(std::move(bytes));
    } else {
      store.push(std::move(value));
    }
  }
  return {};
}

} // namespace wuv_geometry::common::property
