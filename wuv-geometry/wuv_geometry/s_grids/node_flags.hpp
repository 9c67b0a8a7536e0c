// Node flags of s-grids: one fixed-size byte record per node, in flat node order. Uploads and
// tile merges append them, crops select them, and the geometry code reads them as big-endian
// 32-bit words (bit 27 hides a node from the visible vertices). Plain values; the byte buffer
// is a copy-on-write store that may be shared across threads (appends copy a shared store).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/grids/region_flags.hpp"

namespace wuv_geometry::s_grids::node_flags {

inline constexpr std::string_view kLogTarget = "wuv_geometry::s_grids::node_flags";

using grids::region_flags::FlagBuffer;

// Record size of the node flags an s-grid starts with.
inline constexpr std::uint64_t kDefaultNodeFlagSize = 4;
// Set in a node flag word when the node is not a visible vertex.
inline constexpr std::uint32_t kHiddenNodeBit = 0x08000000;

// An s-grid without node flags holds no BufferedNodeFlags (an absent optional).
// Invariant (checked by node_flags_from_bytes where stored data enters): flag_esize > 0 and
// the data holds whole records.
struct BufferedNodeFlags {
  std::uint64_t flag_esize = kDefaultNodeFlagSize;
  FlagBuffer flag_data;
};
void write_readable(wuv::text::Formatter& f, const BufferedNodeFlags& flags);

// Node flags read from a tile or an upload; InvalidRegionFlags when flag_esize is 0 or the
// data is not a whole number of records.
wuv::Result<BufferedNodeFlags> node_flags_from_bytes(std::uint64_t flag_esize,
                                                     std::vector<std::uint8_t> data);

// One word per complete group of 4 bytes, the first byte most significant; 1 to 3 trailing
// bytes are ignored.
std::vector<std::uint32_t> be_words_to_native(std::span<const std::uint8_t> bytes);

// Data length div flag_esize; 0 when flag_esize is 0.
std::uint64_t node_flag_count(const BufferedNodeFlags& flags);

// The whole records of the listed nodes, in list order; nodes beyond the data are skipped.
// Nothing for an empty list. A last record running past the data is a broken invariant (panic).
std::optional<BufferedNodeFlags> select_node_flags(const BufferedNodeFlags& flags,
                                                   std::vector<std::uint64_t> indices);

// Appends one node record to the node flags of an s-grid (`flags` is its optional member).
// Nothing when the s-grid has no node flags; the index of the new record; or
// InvalidRegionFlags when the record's length is not flag_esize (or flag_esize is 0), with
// the flags unchanged.
wuv::Result<std::optional<std::uint64_t>> push_node_flag(std::optional<BufferedNodeFlags>& flags,
                                                         std::vector<std::uint8_t> record);

} // namespace wuv_geometry::s_grids::node_flags
