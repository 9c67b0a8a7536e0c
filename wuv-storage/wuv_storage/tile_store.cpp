#include "wuv_storage/tile_store.hpp"

#include <utility>

#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"

namespace wuv_storage {

void write_readable(wuv::text::Formatter& f, const TileStore& store) {
  wuv::text::RecordText record(f, "TileStore");
  record.field("tiling", store.tiling);
  record.field("ctx", store.ctx);
  record.field("backend", store.backend);
  record.finish();
}

TileStore open_tile_store(Context ctx) {
  std::shared_ptr<backend::TileBackend> backend = backend::capnp_backend::create(ctx);
  tiling::kd_tiling::KdTiling tiling = tiling::kd_tiling::create(ctx, backend);
  return TileStore{std::move(tiling), std::move(ctx), std::move(backend)};
}

} // namespace wuv_storage
