#include "wuv_geometry/grids/property_crop.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "wuv/report.hpp"

namespace wuv_geometry::grids::property_crop {

namespace {

using properties::BoolPropertyValues;
using properties::BufferedPropertyValues;
using properties::OptionalPropertyValues;

// Offsets [from, to) along one axis of the source bound whose cells lie inside the target.
struct AxisWindow {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// 128-bit arithmetic: the distance between two int64 indices needs 65 bits.
AxisWindow axis_window(const GridBound& target, const GridBound& source, std::size_t axis,
                       std::uint64_t extent) {
  const auto clamp = [extent](__int128 v) {
    return static_cast<std::uint64_t>(std::clamp<__int128>(v, 0, extent));
  };
  const __int128 base = source.lower[axis];
  return {clamp(target.lower[axis] - base), clamp(target.upper[axis] - base)};
}

// Entries are copied as stored: a missing slot stays missing and stores its zero, and
// Timestamp entries keep their millisecond counts, which is what reading them as date-times
// and storing them again gives, without failing on a count no date-time could have.
template <class T>
void copy_entry(const BufferedPropertyValues<T>& in, std::size_t n, BufferedPropertyValues<T>& out) {
  out.push(in.missing.test(n) ? std::nullopt : std::optional<T>(in.values[n]));
}
template <class T>
void copy_entry(const OptionalPropertyValues<T>& in, std::size_t n, OptionalPropertyValues<T>& out) {
  out.items.push_back(in.items[n]);
}
void copy_entry(const BoolPropertyValues& in, std::size_t n, BoolPropertyValues& out) {
  out.bytes.push_back(in.bytes[n]);
}

template <class Store>
void crop_store(const Store& in, const std::array<std::uint64_t, 3>& extents,
                const std::array<AxisWindow, 3>& window, Store& out) {
  const std::uint64_t len = in.len();
  const auto [nx, ny, nz] = extents;
  const auto [wx, wy, wz] = window;
  std::uint64_t wanted = 0;
  if (!__builtin_mul_overflow(wx.to - wx.from, wy.to - wy.from, &wanted) &&
      !__builtin_mul_overflow(wanted, wz.to - wz.from, &wanted))
    out.reserve(std::min(wanted, len));
  // `row` numbers the first entry of row (oy, oz); every loop ends once it passes the entries.
  std::uint64_t row = 0;
  for (std::uint64_t oz = 0; oz < nz; ++oz) {
    for (std::uint64_t oy = 0; oy < ny; ++oy) {
      const std::uint64_t left = len - row;
      if (oz >= wz.from && oz < wz.to && oy >= wy.from && oy < wy.to && wx.from < left) {
        const std::uint64_t end = row + std::min(wx.to, left);
        for (std::uint64_t n = row + wx.from; n < end; ++n) copy_entry(in, n, out);
      }
      if (nx >= left) return;
      row += nx;
    }
  }
}

} // namespace

RawPropertyKind crop_property_to_grid_bound(const RawPropertyKind& source, const GridBound& target,
                                            const GridBound& source_bound) {
  const properties::PropertyContainer& data = source.property.data;
  RawPropertyKind result{source.attachment,
                         buffered_geometry::RawProperty{source.property.name,
                                                        properties::new_container(data.kind())}};
  std::array<std::uint64_t, 3> extents{};
  std::array<AxisWindow, 3> window{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    extents[axis] = grid_bounds::extent(source_bound, axis);
    window[axis] = axis_window(target, source_bound, axis, extents[axis]);
    if (window[axis].from >= window[axis].to) return result; // also a zero extent
  }
  properties::visit_values_mut(result.property.data, [&](auto& out) {
    using Store = std::remove_cvref_t<decltype(out)>;
    const Store* in = properties::concrete<Store>(data);
    if (in == nullptr) wuv::panic("We know that type"); // made from the source's own kind
    crop_store(*in, extents, window, out);
  });
  return result;
}

} // namespace wuv_geometry::grids::property_crop
