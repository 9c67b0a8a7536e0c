// The mesh tiler: cuts the points of a point set (and, through the primitive pipeline built
// on the same k-d tree, the primitives of line sets, surfaces and tetrahedral meshes) into
// tiles of at most the tile size entries, writes every tile with its property tiles through
// the tile backend and returns one TileCache per tile in tile order. Blocking; call from a
// blocking worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/core/property.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler/kd_tree.hpp"

namespace wuv_storage::backend {
class TileBackend;
}
namespace wuv_storage::backend::capnp_backend {
template <class T>
class ItemStream;
}

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {

inline constexpr std::string_view kLogTarget = "wuv_storage::tiling::kd_tiling::mesh_tiler";

using wuv_geometryhelper::types::bounding_box::BoundingBox;

// The axis-aligned box of `bounds` (origin the minimum corner, edges along x, y and z), moved
// by `passes`. Nothing when a side was never widened; a failing pass is the error.
wuv::Result<std::optional<BoundingBox>> to_transformed_box(
    const TileBounds& bounds, const wuv_geometry::passes::PassManager& passes);

// A point stream over `points` that widens `bounds` with every point it hands out, so a
// tile's box costs no second pass over its points. Borrows both.
std::unique_ptr<backend::capnp_backend::ItemStream<Point>> measuring_point_stream(
    std::span<const Point> points, TileBounds& bounds);

// Writes every non-empty leaf of a point tree as one point tile under `geometry_name`, with
// the tile's property tiles (definitions paired with properties by position; a definition
// without a matching property fails the tile), and returns the records in leaf order, each
// with geom, geom_name = `record_text`, properties and the tile's moved box. The first
// failure in tile order ends the run; tiles written before it stay. A tile without a
// measurable box fails with "Expect a non empty geometry". Every property that is written
// must hold a value for every point of the tree.
wuv::Result<std::vector<backend::TileCache>> tile_and_store(
    KdTree<Point> tree,
    std::span<const std::optional<wuv_database::core::property::Property>> definitions,
    std::span<const wuv_geometry::buffered_geometry::RawPropertyKind> properties,
    const std::string& geometry_name, const std::string& record_text,
    const wuv_geometry::passes::PassManager& passes,
    const std::shared_ptr<const backend::TileBackend>& backend);

// Benchmark and test support: the tree of `points` (ids 0, 1, 2, ...), and the tiling of
// those points without properties under the directory "bench".
wuv::Result<KdTree<Point>> build_point_tree(std::span<const Point> points,
                                            std::int64_t capacity);
wuv::Result<std::vector<backend::TileCache>> tile_points(
    std::span<const Point> points, std::int64_t capacity,
    const std::shared_ptr<const backend::TileBackend>& backend);

} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
