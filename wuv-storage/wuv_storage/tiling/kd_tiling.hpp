// The k-d tiling state: what the tilers and the tile selection of the k-d tiling share for
// one storage operation (the storage context, the tile backend and the tile size). Made once
// per operation by create(); a plain value, used by one operation at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "wuv/text.hpp"
#include "wuv_storage/context.hpp"

namespace wuv_storage::backend {
class TileBackend;
}

namespace wuv_storage::tiling::kd_tiling {

inline constexpr std::string_view kLogTarget = "wuv_storage::tiling::kd_tiling";

// Used when the context's lookup has no integer tile size.
inline constexpr std::int64_t kDefaultTileSize = 100;

struct KdTiling {
  Context ctx;
  std::shared_ptr<backend::TileBackend> backend;
  // As configured: callers that cut tiles must not assume more than start-up checked.
  std::int64_t tile_size = kDefaultTileSize;
};
void write_readable(wuv::text::Formatter& f, const KdTiling& tiling);

// The tile size of `lookup`: its TileSize entry when that holds an integer, else 100.
std::int64_t tile_size_of(const std::map<LookupKey, LookupValue>& lookup);

// The tiling state of one operation, inside the INFO span "new". Cannot fail.
KdTiling create(Context ctx, std::shared_ptr<backend::TileBackend> backend);

} // namespace wuv_storage::tiling::kd_tiling
