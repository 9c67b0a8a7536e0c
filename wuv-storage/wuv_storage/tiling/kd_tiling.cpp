#include "wuv_storage/tiling/kd_tiling.hpp"

#include <utility>

#include "wuv/trace.hpp"
#include "wuv_storage/backend/tile_backend.hpp"

namespace wuv_storage::tiling::kd_tiling {

void write_readable(wuv::text::Formatter& f, const KdTiling& tiling) {
  wuv::text::RecordText record(f, "KdTiling");
  record.field("ctx", tiling.ctx);
  record.field("backend", tiling.backend);
  record.field("tile_size", tiling.tile_size);
  record.finish();
}

std::int64_t tile_size_of(const std::map<LookupKey, LookupValue>& lookup) {
  const auto it = lookup.find(LookupKey::TileSize);
  if (it == lookup.end()) return kDefaultTileSize;
  if (const auto* size = std::get_if<std::int64_t>(&it->second.value)) return *size;
  return kDefaultTileSize;
}

KdTiling create(Context ctx, std::shared_ptr<backend::TileBackend> backend) {
  auto span = WUV_INFO_SPAN("new").entered();
  const std::int64_t tile_size = tile_size_of(ctx.lookup);
  return KdTiling{std::move(ctx), std::move(backend), tile_size};
}

} // namespace wuv_storage::tiling::kd_tiling
