// The tile store handle: what one storage operation (load, insert, update, delete of a
// geometry or hull) holds while it writes, reads or removes tiles. Opened from a copy of the
// start-up's storage context; the handle's copies share its object store, name counters and
// backend. One operation uses it; the shared parts may be used from any thread.
#pragma once

#include <memory>

#include "wuv/text.hpp"
#include "wuv_storage/context.hpp"
#include "wuv_storage/tiling/kd_tiling.hpp"

namespace wuv_storage {

struct TileStore {
  tiling::kd_tiling::KdTiling tiling;
  Context ctx; // the context it was opened with
  std::shared_ptr<backend::TileBackend> backend; // the same backend as in `tiling`
};
void write_readable(wuv::text::Formatter& f, const TileStore& store);

// Makes the backend from one copy of `ctx` and the tiling state from another. Cannot fail.
TileStore open_tile_store(Context ctx);

} // namespace wuv_storage
