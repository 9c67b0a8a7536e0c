// Test support for the point and mesh tile tests: a storage context over a fresh in-memory
// store, the tile row a written tile gets, a single point pass that shifts x and can refuse
// chosen points, and access to the storage error kind of a report.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "wuv/report.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"
#include "wuv_storage/object_store/memory_store.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend::testing {

inline Context memory_context() {
  Context context;
  context.store = object_store::new_memory_store();
  context.storage_url = ":in_memory:";
  context.dir_counter = std::make_shared<NameCounters>();
  return context;
}

inline wuv_database::versioning::geometry_tile::GeometryTile row_of(const WriteResult& written) {
  wuv_database::versioning::geometry_tile::GeometryTile row;
  row.filename = written.identifier;
  row.filesize = static_cast<std::int64_t>(written.size);
  return row;
}

template <class Kind>
const Kind* storage_root(const wuv::Report& report) {
  const StorageError* error = report.root_as<StorageError>();
  return error == nullptr ? nullptr : std::get_if<Kind>(error);
}

// Adds 1 to x; refuses (before moving) a point whose x equals `refuse_x`.
class ShiftX final : public wuv_geometry::passes::SinglePointPass {
public:
  explicit ShiftX(std::optional<double> refuse_x = std::nullopt) : refuse_x_(refuse_x) {}
  void write_readable(wuv::text::Formatter& f) const override { f.write("ShiftX"); }
  bool is_identity() const override { return false; }
  wuv::Result<void> apply(wuv_geometry::passes::Point& point) const override {
    if (refuse_x_ == point.x) return std::unexpected(wuv::Report::message("point refused"));
    point.x += 1;
    return {};
  }
  std::shared_ptr<SinglePointPass> inverse_single() const override {
    return std::make_shared<ShiftX>();
  }

private:
  std::optional<double> refuse_x_;
};

} // namespace wuv_storage::backend::capnp_backend::testing
