#include "wuv_geometry/grids/region_flags.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_geometry::grids::region_flags {

namespace {

using error::GeometryError;
using error::InvalidRegionFlags;

constexpr std::string_view kMismatchedKeep = "Flag data to filter does not match index vector.";

wuv::Report invalid_flags() { return wuv::Report(GeometryError{InvalidRegionFlags{}}); }

// Validates `data` against flag_esize and `keep`; gives the record count.
wuv::Result<std::uint64_t> records_to_filter(std::uint64_t flag_esize, std::size_t data_length,
                                             std::size_t keep_length) {
  if (flag_esize == 0 ? data_length != 0 : data_length % flag_esize != 0)
    return std::unexpected(invalid_flags());
  const std::uint64_t count = flag_esize == 0 ? 0 : data_length / flag_esize;
  if (keep_length != count)
    return std::unexpected(wuv::Report::message(std::string(kMismatchedKeep)));
  return count;
}

// Compacts the kept records of `data` to its front, in place: the write position never
// passes the read position. `present` (when given) turns a kept record into zeros.
void keep_records_in_place(std::vector<std::uint8_t>& data, std::size_t esize, std::size_t count,
                           const std::vector<bool>& keep, const std::vector<bool>* present) {
  std::size_t write = 0;
  for (std::size_t r = 0; r < count; ++r) {
    if (!keep[r]) continue;
    std::uint8_t* to = data.data() + write;
    if (present != nullptr && !(*present)[r]) {
      std::memset(to, 0, esize);
    } else if (write != r * esize) {
      std::memmove(to, data.data() + r * esize, esize);
    }
    write += esize;
  }
  data.resize(write);
}

} // namespace

void write_readable(wuv::text::Formatter& f, const RegionFlags& flags) {
  wuv::text::RecordText(f, "RegionFlags")
      .field("flag_esize", flags.flag_esize)
      .field("flag_offset", flags.flag_offset)
      .field("flag_bit_length", flags.flag_bit_length)
      .field("regions", flags.regions)
      .field("flag_data", flags.flag_data.get())
      .finish();
}

wuv::Result<void> check_layout(std::uint64_t flag_esize, std::uint64_t flag_offset,
                               std::uint64_t data_length) {
  if (flag_esize == 0 || flag_offset > flag_esize || data_length % flag_esize != 0)
    return std::unexpected(invalid_flags());
  return {};
}

wuv::Result<std::optional<RegionFlags>> region_flags_from_header(
    const std::optional<RegionFlagsHeader>& header) {
  if (!header) return std::optional<RegionFlags>{};
  WUV_TRY(check_layout(header->flag_esize, header->flag_offset, 0));
  return RegionFlags{header->flag_esize, header->flag_offset, header->flag_bit_length,
                     header->regions, FlagBuffer{}};
}

RegionFlags empty_like(const RegionFlags& flags) {
  return RegionFlags{flags.flag_esize, flags.flag_offset, flags.flag_bit_length, flags.regions,
                     FlagBuffer{}};
}

std::uint64_t record_count(const RegionFlags& flags) {
  const std::size_t length = flags.flag_data->size();
  WUV_DEBUG("self.flag_data.len()={}, self.flag_esize={}", length, flags.flag_esize);
  return flags.flag_esize == 0 ? 0 : length / flags.flag_esize;
}

std::optional<std::span<const std::uint8_t>> record_bytes(const RegionFlags& flags,
                                                          std::uint64_t i) {
  const std::vector<std::uint8_t>& data = *flags.flag_data;
  const std::uint64_t esize = flags.flag_esize;
  std::uint64_t start = 0;
  if (esize == 0 || __builtin_mul_overflow(i, esize, &start) ||
      __builtin_add_overflow(start, flags.flag_offset, &start) || start >= data.size())
    return std::nullopt;
  // i * esize <= start < size, so adding esize cannot wrap unless esize itself is absurd.
  std::uint64_t end = 0;
  if (__builtin_add_overflow(i * esize, esize, &end) || end > data.size() || end < start)
    wuv::panic("We are inside the bounds");
  return std::span<const std::uint8_t>(data.data() + start, end - start);
}

std::optional<RegionFlags> select_records(const RegionFlags& flags,
                                          std::vector<std::uint64_t> indices) {
  if (indices.empty()) return std::nullopt;
  // Every record contributes at most min(esize - offset, data length) bytes; bounding the
  // reservation by that keeps a huge flag_esize from reserving memory no result can use.
  const std::uint64_t per_record =
      std::min<std::uint64_t>(flags.flag_esize - std::min(flags.flag_offset, flags.flag_esize),
                              flags.flag_data->size());
  std::uint64_t reserve = 0;
  std::vector<std::uint8_t> gathered;
  if (!__builtin_mul_overflow(per_record, indices.size(), &reserve)) gathered.reserve(reserve);
  for (const std::uint64_t i : indices) {
    if (const auto bytes = record_bytes(flags, i))
      gathered.insert(gathered.end(), bytes->begin(), bytes->end());
  }
  RegionFlags selected = empty_like(flags);
  append_flag_bytes(selected, std::move(gathered));
  return selected;
}

wuv::Result<void> filter_records(RegionFlags& flags, std::vector<std::uint8_t> data,
                                 const std::vector<bool>& keep) {
  const std::uint64_t count =
      WUV_TRY(records_to_filter(flags.flag_esize, data.size(), keep.size()));
  keep_records_in_place(data, flags.flag_esize, count, keep, nullptr);
  flags.flag_data = FlagBuffer(std::move(data));
  return {};
}

wuv::Result<void> filter_records_with_presence(RegionFlags& flags, std::vector<std::uint8_t> data,
                                               const std::vector<bool>& keep,
                                               const std::vector<bool>& present) {
  const std::uint64_t count =
      WUV_TRY(records_to_filter(flags.flag_esize, data.size(), keep.size()));
  keep_records_in_place(data, flags.flag_esize, std::min<std::uint64_t>(count, present.size()),
                        keep, &present);
  flags.flag_data = FlagBuffer(std::move(data));
  return {};
}

std::vector<std::uint8_t> take_flag_data(RegionFlags& flags) {
  FlagBuffer old = std::exchange(flags.flag_data, FlagBuffer{});
  if (old.is_unique()) return std::move(old.make_mut());
  return *old;
}

void append_flag_bytes(RegionFlags& flags, std::vector<std::uint8_t> bytes) {
  std::vector<std::uint8_t>& data = flags.flag_data.make_mut();
  if (data.empty()) {
    data = std::move(bytes);
  } else {
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
}

} // namespace wuv_geometry::grids::region_flags
