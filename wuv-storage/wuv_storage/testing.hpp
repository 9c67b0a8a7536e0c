// Shared support for the storage tests (and benchmarks): a storage context over a fresh
// in-memory store, the tile row a written tile object gets, the storage error kind at the root
// of a report, the names a store holds, and point passes that move points visibly.
// Test code only; nothing here is part of the storage library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/testing/doubling_batch.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"
#include "wuv_storage/object_store/memory_store.hpp"
#include "wuv_storage/storage_error.hpp"

// Inside namespace wuv_storage, `testing::` now names this namespace: code that includes this
// header spells GoogleTest's namespace `::testing::`.
namespace wuv_storage::testing {

// A context of its own: an empty in-memory store, fresh name counters, no database, no lookup.
inline Context memory_context() {
  Context context;
  context.store = object_store::new_memory_store();
  context.storage_url = std::string(kInMemoryUrl);
  context.dir_counter = std::make_shared<NameCounters>();
  return context;
}

// The database row of any tile kind (GeometryTile, PropertyTile, ElevationTile, RegionFlagTile,
// NodeFlagTile, SplitNodeTile, SplitFaceTile) as it is recorded for a written object; the
// other columns keep their defaults.
template <class Row>
  requires requires(Row row) {
    row.filename = std::string();
    row.filesize = std::int64_t{};
  }
Row row_of(const backend::WriteResult& written) {
  Row row;
  row.filename = written.identifier;
  row.filesize = static_cast<std::int64_t>(written.size);
  return row;
}

// The storage error of kind `Kind` at the root of `report`, or null when the root is another
// error.
template <class Kind>
const Kind* storage_root(const wuv::Report& report) {
  const StorageError* error = report.root_as<StorageError>();
  return error == nullptr ? nullptr : std::get_if<Kind>(error);
}

// Every object name in the context's store, in the store's listing order. A store that cannot
// list throws (std::bad_expected_access), which fails the calling test.
inline std::vector<std::string> object_names(const Context& context) {
  const auto listed = context.store->list();
  std::vector<std::string> names;
  for (const auto& meta : listed.value()) names.push_back(meta.path);
  return names;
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

// ShiftX (refusing `refuse_x`) on each point as it comes, DoublingBatch over all of them.
inline wuv_geometry::passes::PassManager shifting_and_doubling(
    std::optional<double> refuse_x = std::nullopt) {
  return wuv_geometry::passes::PassManager{
      .batch_point_pass = std::make_shared<wuv_geometry::testing::DoublingBatch>(),
      .single_point_pass = std::make_shared<ShiftX>(refuse_x)};
}

} // namespace wuv_storage::testing
