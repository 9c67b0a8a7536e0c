// Point tiles: one tile of a point set stored as the x, y and z coordinate lists of its points,
// the pull streams through which tilers hand points (and primitives) to the tile writers, and
// the point iterator in which loaded coordinates come back. Writers and readers block; call
// them from a blocking worker. A PointIterator is for one consumer thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"

namespace wuv_storage::backend::capnp_backend {

using wuv_geometryhelper::types::bounding_box::Point;

// How many items a stream will still yield: at least `lower`, at most `upper` when known.
struct SizeHint {
  std::size_t lower = 0;
  std::optional<std::size_t> upper;
};

// A pull stream of items, each a value or the failure that ends the producer's work.
template <class T>
class ItemStream {
public:
  virtual ~ItemStream() = default;
  // The next item, or nothing at the end of the stream.
  virtual std::optional<wuv::Result<T>> next() = 0;
  virtual SizeHint size_hint() const { return {}; }
};
using PointStream = ItemStream<Point>;

// A stream over items already in memory, with an exact size hint.
template <class T>
class VectorStream final : public ItemStream<T> {
public:
  explicit VectorStream(std::vector<wuv::Result<T>> items) : items_(std::move(items)) {}
  explicit VectorStream(const std::vector<T>& items) {
    items_.reserve(items.size());
    for (const T& item : items) items_.emplace_back(item);
  }
  std::optional<wuv::Result<T>> next() override {
    if (pos_ >= items_.size()) return std::nullopt;
    return std::move(items_[pos_++]);
  }
  SizeHint size_hint() const override { return {items_.size() - pos_, items_.size() - pos_}; }

private:
  std::vector<wuv::Result<T>> items_;
  std::size_t pos_ = 0;
};

template <class T>
std::unique_ptr<ItemStream<T>> stream_of(const std::vector<T>& items) {
  return std::make_unique<VectorStream<T>>(items);
}

// Coordinate arrays of equal length.
struct Coordinates {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> z;
};

// Loaded coordinates, handed out one point at a time. The batch pass has already run over
// the arrays; the single pass runs on each point as it is taken (or skipped), and a point
// whose pass fails comes out as an error item without ending the iteration. Ends at the
// shortest of the three arrays.
class PointIterator {
public:
  PointIterator() = default;
  PointIterator(Coordinates coordinates, wuv_geometry::passes::PassManager passes);

  // The next point, or nothing when the arrays are used up.
  std::optional<wuv::Result<Point>> next();
  // Exactly the number of points still to come.
  std::size_t size_hint() const noexcept;
  // Takes up to n points as next() does and drops them, errors included; returns how many
  // of the n were left over when the arrays ended (0 when all n were taken).
  std::size_t advance_by(std::size_t n);
  // advance_by(n), then next().
  std::optional<wuv::Result<Point>> nth(std::size_t n);

private:
  Coordinates coordinates_;
  wuv_geometry::passes::PassManager passes_;
  std::size_t next_ = 0;
};

// Collects a stream's points: the single pass on each point as it arrives, then the batch
// pass once over all coordinates. The first failing item or pass ends the collection; no
// further items are pulled. Refuses streams longer than a tile list can hold.
wuv::Result<Coordinates> collect_points(PointStream& points,
                                        const wuv_geometry::passes::PassManager& passes);

// Writes one point tile under "{directory}/points*.bin". A null stream fails with NoStream
// before anything else happens; a failure while collecting stores nothing and reserves no
// name.
wuv::Result<WriteResult> store_pointset(const Context& ctx, std::string directory,
                                        const wuv_geometry::passes::PassManager& passes,
                                        std::unique_ptr<PointStream> points);

// Reads the coordinates of one geometry tile: the points themselves for PointSet and SGrid
// tiles, the vertices of mesh tiles for Tin, MultiLine and Tetrahedral; any other kind is
// refused. Checks the row's storage kind before any read.
wuv::Result<PointIterator> load_point_set(
    const Context& ctx, const wuv_database::versioning::geometry_tile::GeometryTile& tile,
    wuv_geometry::enums::GeometryType kind, const wuv_geometry::passes::PassManager& passes);

// The reading step of load_point_set once the storage kind has been checked: `stored` names
// the object and bounds its decoding; `tile.filename` goes into FileCorrupted errors.
wuv::Result<PointIterator> load_points(
    const Context& ctx, const wuv_database::versioning::geometry_tile::GeometryTile& tile,
    const WriteResult& stored, wuv_geometry::enums::GeometryType kind,
    const wuv_geometry::passes::PassManager& passes);

} // namespace wuv_storage::backend::capnp_backend
