#include "wuv_storage/tiling/kd_tiling/mesh_tiler.hpp"

#include <utility>

#include "wuv/trace.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/tiling/utils.hpp"

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {

namespace {

using backend::capnp_backend::PointStream;
using backend::capnp_backend::SizeHint;

constexpr double kLargest = 1.7976931348623157e308;

// Hands a tile's points to the point writer and measures the tile's box on the way, so the
// points are traversed once.
class MeasuringPointStream final : public PointStream {
public:
  MeasuringPointStream(std::span<const Point> points, TileBounds& bounds)
      : points_(points), bounds_(bounds) {}

  std::optional<wuv::Result<Point>> next() override {
    if (next_ >= points_.size()) return std::nullopt;
    const Point& p = points_[next_++];
    bounds_.widen(p);
    return wuv::Result<Point>(p);
  }
  SizeHint size_hint() const override {
    const std::size_t left = points_.size() - next_;
    return {left, left};
  }

private:
  std::span<const Point> points_;
  TileBounds& bounds_;
  std::size_t next_ = 0;
};

wuv::Result<backend::TileCache> store_point_tile(
    const KdLeaf<Point>& leaf,
    std::span<const std::optional<wuv_database::core::property::Property>> definitions,
    std::span<const wuv_geometry::buffered_geometry::RawPropertyKind> properties,
    const std::string& geometry_name, const std::string& record_text,
    const wuv_geometry::passes::PassManager& passes,
    const std::shared_ptr<const backend::TileBackend>& backend) {
  TileBounds bounds;
  backend::WriteResult geom = WUV_TRY(backend->store_pointset(
      geometry_name, passes, measuring_point_stream(leaf.entries, bounds)));

  utils::MeshTileIndices indices;
  indices.vertices_first = leaf.ids;
  indices.point_set = true;
  auto property_tasks = utils::write_properties<backend::WriteResult>(
      definitions, properties, utils::mesh_tile_writer(geometry_name, backend, indices));
  std::vector<backend::WriteResult> property_tiles = WUV_TRY(property_tasks.collect());

  std::optional<BoundingBox> box = WUV_TRY(to_transformed_box(bounds, passes));
  if (!box) return std::unexpected(wuv::Report::message("Expect a non empty geometry"));

  backend::TileCache cache;
  cache.geom = std::move(geom);
  cache.geom_name = record_text;
  cache.properties = std::move(property_tiles);
  cache.bbox = *box;
  return cache;
}

} // namespace

std::unique_ptr<PointStream> measuring_point_stream(std::span<const Point> points,
                                                    TileBounds& bounds) {
  return std::make_unique<MeasuringPointStream>(points, bounds);
}

wuv::Result<std::optional<BoundingBox>> to_transformed_box(
    const TileBounds& bounds, const wuv_geometry::passes::PassManager& passes) {
  const bool untouched = bounds.min.x == kLargest || bounds.min.y == kLargest ||
                         bounds.min.z == kLargest || bounds.max.x == -kLargest ||
                         bounds.max.y == -kLargest || bounds.max.z == -kLargest;
  if (untouched) return std::optional<BoundingBox>{};
  BoundingBox box;
  box.o = bounds.min;
  box.u = {bounds.max.x - bounds.min.x, 0, 0};
  box.v = {0, bounds.max.y - bounds.min.y, 0};
  box.w = {0, 0, bounds.max.z - bounds.min.z};
  WUV_TRY(wuv_geometry::passes::apply_to_bounding_box(passes, box));
  return std::optional<BoundingBox>{box};
}

wuv::Result<std::vector<backend::TileCache>> tile_and_store(
    KdTree<Point> tree,
    std::span<const std::optional<wuv_database::core::property::Property>> definitions,
    std::span<const wuv_geometry::buffered_geometry::RawPropertyKind> properties,
    const std::string& geometry_name, const std::string& record_text,
    const wuv_geometry::passes::PassManager& passes,
    const std::shared_ptr<const backend::TileBackend>& backend) {
  // Tiles are written one after another in leaf order, which is the order the records are
  // returned in, so the first failure met is the lowest-numbered one.
  std::vector<KdLeaf<Point>> leaves = into_leaves(std::move(tree));
  std::vector<backend::TileCache> tiles;
  tiles.reserve(leaves.size());
  for (KdLeaf<Point>& leaf : leaves) {
    if (leaf.entries.empty()) continue;
    tiles.push_back(WUV_TRY(store_point_tile(leaf, definitions, properties, geometry_name,
                                             record_text, passes, backend)));
    leaf = KdLeaf<Point>{}; // release the points of a written tile
  }
  return tiles;
}

wuv::Result<KdTree<Point>> build_point_tree(std::span<const Point> points,
                                            std::int64_t capacity) {
  KdTree<Point> tree = WUV_TRY(new_tile_buffers<Point>(capacity));
  for (std::size_t i = 0; i < points.size(); ++i) insert_point(tree, i, points[i]);
  return tree;
}

wuv::Result<std::vector<backend::TileCache>> tile_points(
    std::span<const Point> points, std::int64_t capacity,
    const std::shared_ptr<const backend::TileBackend>& backend) {
  KdTree<Point> tree = WUV_TRY(build_point_tree(points, capacity));
  return tile_and_store(std::move(tree), {}, {}, "bench", "bench",
                        wuv_geometry::passes::PassManager{}, backend);
}

} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
