#include "wuv_geometry/s_grids/node_flags.hpp"

#include <algorithm>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_geometry::s_grids::node_flags {

namespace {

wuv::Report invalid_flags() {
  return wuv::Report(error::GeometryError{error::InvalidRegionFlags{}});
}

} // namespace

void write_readable(wuv::text::Formatter& f, const BufferedNodeFlags& flags) {
  wuv::text::RecordText(f, "BufferedNodeFlags")
      .field("flag_esize", flags.flag_esize)
      .field("flag_data", flags.flag_data.get())
      .finish();
}

wuv::Result<BufferedNodeFlags> node_flags_from_bytes(std::uint64_t flag_esize,
                                                     std::vector<std::uint8_t> data) {
  if (flag_esize == 0 || data.size() % flag_esize != 0) return std::unexpected(invalid_flags());
  return BufferedNodeFlags{flag_esize, FlagBuffer(std::move(data))};
}

std::vector<std::uint32_t> be_words_to_native(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  const std::uint8_t* b = bytes.data();
  // A plain loop over whole words: the compiler turns it into byte-swapping vector code.
  for (std::size_t n = 0; n < words.size(); ++n, b += 4) {
    words[n] = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
               std::uint32_t{b[3]};
  }
  return words;
}

std::uint64_t node_flag_count(const BufferedNodeFlags& flags) {
  const std::size_t length = flags.flag_data->size();
  WUV_DEBUG("self.flag_data.len()={}, self.flag_esize={}", length, flags.flag_esize);
  return flags.flag_esize == 0 ? 0 : length / flags.flag_esize;
}

std::optional<BufferedNodeFlags> select_node_flags(const BufferedNodeFlags& flags,
                                                   std::vector<std::uint64_t> indices) {
  if (indices.empty()) return std::nullopt;
  const std::vector<std::uint8_t>& data = *flags.flag_data;
  const std::uint64_t esize = flags.flag_esize;
  // A selected record is never longer than the data, which bounds what a huge flag_esize
  // could make us reserve.
  std::uint64_t reserve = 0;
  std::vector<std::uint8_t> gathered;
  if (!__builtin_mul_overflow(std::min<std::uint64_t>(esize, data.size()), indices.size(),
                              &reserve))
    gathered.reserve(reserve);
  if (esize != 0) {
    for (const std::uint64_t i : indices) {
      std::uint64_t start = 0;
      if (__builtin_mul_overflow(i, esize, &start) || start >= data.size()) continue;
      if (data.size() - start < esize) wuv::panic("We are inside the bounds");
      gathered.insert(gathered.end(), data.begin() + start, data.begin() + start + esize);
    }
  }
  return BufferedNodeFlags{esize, FlagBuffer(std::move(gathered))};
}

wuv::Result<std::optional<std::uint64_t>> push_node_flag(std::optional<BufferedNodeFlags>& flags,
                                                         std::vector<std::uint8_t> record) {
  if (!flags) return std::optional<std::uint64_t>{};
  if (flags->flag_esize == 0 || record.size() != flags->flag_esize)
    return std::unexpected(invalid_flags());
  std::vector<std::uint8_t>& data = flags->flag_data.make_mut();
  data.insert(data.end(), record.begin(), record.end());
  return std::optional<std::uint64_t>{node_flag_count(*flags) - 1};
}

} // namespace wuv_geometry::s_grids::node_flags
