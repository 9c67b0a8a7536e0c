// Region flags of voxets and s-grids: one fixed-size byte record per grid element whose bits
// mark the named regions the element belongs to. Records arrive in uploads, are cut and merged
// with the tiles and leave as region-flag tiles; this unit holds them and cuts them.
// Plain values; the byte buffer is a copy-on-write store that holders on several threads may
// share (a change always copies a shared store first). One RegionFlags is not for concurrent
// writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/cow.hpp"
#include "wuv/report.hpp"
#include "wuv/text.hpp"

namespace wuv_geometry::grids::region_flags {

inline constexpr std::string_view kLogTarget = "wuv_geometry::grids::region_flags";

// Sole ownership of a shared buffer is read from its reference count (wuv::Cow), so no
// separate "known sole owner" bit is kept next to it.
using FlagBuffer = wuv::Cow<std::vector<std::uint8_t>>;

struct Region {
  std::uint64_t position = 0; // the number under which the name is kept with the stored grid
  std::string region_name;
  friend bool operator==(const Region&, const Region&) = default;
};
WUV_TEXT_RECORD(Region, position, region_name)

// The layout without the data.
struct RegionFlagsHeader {
  std::uint64_t flag_esize = 0;
  std::vector<Region> regions;
  std::uint64_t flag_offset = 0;
  std::uint64_t flag_bit_length = 0;
};
WUV_TEXT_RECORD(RegionFlagsHeader, flag_esize, regions, flag_offset, flag_bit_length)

// A grid without region flags holds no RegionFlags at all (an absent optional).
// Invariant (checked by check_layout where values enter): flag_esize > 0,
// flag_offset <= flag_esize, and the data holds whole records.
struct RegionFlags {
  std::uint64_t flag_esize = 0;      // bytes per record
  std::uint64_t flag_offset = 0;     // where the flag bytes begin inside a record
  std::uint64_t flag_bit_length = 0; // carried along, not interpreted here
  std::vector<Region> regions;
  FlagBuffer flag_data; // records back to back, record 0 first
};
void write_readable(wuv::text::Formatter& f, const RegionFlags& flags);

// InvalidRegionFlags unless flag_esize > 0, flag_offset <= flag_esize and `data_length` is a
// whole number of records. Uploads and stored tiles pass their values through this before
// anything divides by them.
wuv::Result<void> check_layout(std::uint64_t flag_esize, std::uint64_t flag_offset,
                               std::uint64_t data_length);

// Nothing gives nothing; a header gives flags with its regions and numbers and no data.
// A header with a layout check_layout refuses fails with InvalidRegionFlags.
wuv::Result<std::optional<RegionFlags>> region_flags_from_header(
    const std::optional<RegionFlagsHeader>& header);

// The same regions and numbers, no data.
RegionFlags empty_like(const RegionFlags& flags);

// Data length div flag_esize; 0 when flag_esize is 0 (no record can be told apart).
std::uint64_t record_count(const RegionFlags& flags);

// Record i from its flag offset to its end, or nothing when it lies beyond the data (or
// flag_esize is 0). The view lives as long as the buffer of `flags` is neither changed nor
// replaced. A record that would end past the data is a broken invariant (panic).
std::optional<std::span<const std::uint8_t>> record_bytes(const RegionFlags& flags,
                                                          std::uint64_t i);

// The flag bytes of the listed records, in list order, under the same regions and numbers;
// indices beyond the data add nothing. Nothing for an empty list.
std::optional<RegionFlags> select_records(const RegionFlags& flags,
                                          std::vector<std::uint64_t> indices);

// Replaces the data of `flags` by the records of `data` whose `keep` entry is true. Fails
// with InvalidRegionFlags when `data` is not a whole number of records and with a message
// when `keep` does not have one entry per record; `flags` is then unchanged.
wuv::Result<void> filter_records(RegionFlags& flags, std::vector<std::uint8_t> data,
                                 const std::vector<bool>& keep);

// As filter_records, but a kept record whose `present` entry is false becomes flag_esize
// zero bytes. Stops at the shortest of records, `keep` and `present`.
wuv::Result<void> filter_records_with_presence(RegionFlags& flags, std::vector<std::uint8_t> data,
                                               const std::vector<bool>& keep,
                                               const std::vector<bool>& present);

// The data as an owned vector (moved out when no one else shares it); `flags` keeps an empty
// buffer.
std::vector<std::uint8_t> take_flag_data(RegionFlags& flags);

// Appends the bytes; their length is not checked against flag_esize.
void append_flag_bytes(RegionFlags& flags, std::vector<std::uint8_t> bytes);

} // namespace wuv_geometry::grids::region_flags
