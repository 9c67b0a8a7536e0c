// The tiling runs of point sets and meshes: read a geometry's points (and primitives) from its
// sources, sort them into a k-d tree with the tile size as leaf capacity, make the property
// values ready, write one tile per leaf and measure the geometry's box. The sources are an
// interface so that a geometry still arriving by upload can plug in beside a buffered one.
// Blocking; call from a blocking worker.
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
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler/kd_tree.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler/primitives.hpp"
#include "wuv_storage/tiling/utils.hpp"

namespace wuv_storage::backend {
class TileBackend;
}

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {

using wuv_geometry::buffered_geometry::RawPropertyKind;
using wuv_geometryhelper::types::bounding_box::BoundingBox;

template <class T>
using ItemStream = backend::capnp_backend::ItemStream<T>;

// ---- Property gathering ------------------------------------------------------------------

// One task per property that makes its values ready in memory, in the geometry's property
// order; the set yields them in that order and stops at the first failure in that order.
using PropertyGathering = utils::OrderedTasks<RawPropertyKind>;

// The gathering of properties already held in memory: each task hands its property back.
PropertyGathering gather_in_memory(std::vector<RawPropertyKind> properties);

// Every property of the set in order, or the first failure in order.
wuv::Result<std::vector<RawPropertyKind>> collect_properties(PropertyGathering gathering);

// ---- Sources -----------------------------------------------------------------------------

// A point set to tile. A null stream fails the run with "Expect the point stream to be
// present".
struct PointSetSource {
  std::string name;
  std::unique_ptr<ItemStream<Point>> points;
  PropertyGathering properties;
};

// A mesh to tile. Null streams fail the run with "Expect the primitive stream to be present"
// (checked first) or "Expect the point stream to be present".
template <class Primitive>
struct MeshSource {
  std::string name;
  std::unique_ptr<ItemStream<Primitive>> primitives;
  std::unique_ptr<ItemStream<Point>> points;
  PropertyGathering properties;
};

// The sources of buffered geometries: streams over the geometry's own point (a copy for
// point sets, the shared buffer for meshes) and primitive buffers, and its properties taken
// out of it.
PointSetSource source_of(wuv_geometry::buffered_geometry::geometry::BufferedPointSet geometry);
MeshSource<LineSegment> source_of(wuv_geometry::buffered_geometry::geometry::SegmentMesh geometry);
MeshSource<Triangle> source_of(wuv_geometry::buffered_geometry::geometry::TriangleMesh geometry);
MeshSource<Tetrahedron> source_of(
    wuv_geometry::buffered_geometry::geometry::TetrahedralMesh geometry);

// ---- Runs --------------------------------------------------------------------------------

struct RunResult {
  std::vector<backend::TileCache> tiles; // breadth-first leaf order
  // Point sets: always (all zeros before the passes when there is no point). Meshes: absent
  // when no primitive referenced a point.
  std::optional<BoundingBox> bbox;
  // Meshes whose tiles carry vertex ids: one more than the largest id (see VertexIdMode).
  std::optional<std::uint64_t> vertex_id_bound;
};

using PropertyDefinitionList =
    std::span<const std::optional<wuv_database::core::property::Property>>;

// Tiles a point set: the tiles are written under the set's own name, `geom_name` goes into
// every record; the box of all points, moved by `passes`. A stream error, a failing pass, a
// property failure or a tile write failure ends the run; tiles written before it stay.
wuv::Result<RunResult> run_point_set(PointSetSource source, std::string geom_name,
                                     const wuv_geometry::passes::PassManager& passes,
                                     PropertyDefinitionList definitions, std::int64_t tile_size,
                                     std::shared_ptr<const backend::TileBackend> backend);
wuv::Result<RunResult> run_point_set(
    wuv_geometry::buffered_geometry::geometry::BufferedPointSet geometry, std::string geom_name,
    const wuv_geometry::passes::PassManager& passes, PropertyDefinitionList definitions,
    std::int64_t tile_size, std::shared_ptr<const backend::TileBackend> backend);

// Tiles a line set (MultiLine, Segy2D), triangulated surface (Tin) or tetrahedral mesh: all
// points are read first, then each primitive is checked (a vertex index at or beyond the point
// count fails the run) and put into the tree; the tiles are written one at a time under the
// mesh's own name, `geom_name` goes into every record, `mesh_option` numbers the tile vertices.
// The box covers the points some primitive references, moved by `passes`.
wuv::Result<RunResult> run_mesh(MeshSource<LineSegment> source, std::string geom_name,
                                const wuv_geometry::passes::PassManager& passes,
                                PropertyDefinitionList definitions, VertexIdMode mesh_option,
                                std::int64_t tile_size,
                                std::shared_ptr<const backend::TileBackend> backend);
wuv::Result<RunResult> run_mesh(MeshSource<Triangle> source, std::string geom_name,
                                const wuv_geometry::passes::PassManager& passes,
                                PropertyDefinitionList definitions, VertexIdMode mesh_option,
                                std::int64_t tile_size,
                                std::shared_ptr<const backend::TileBackend> backend);
wuv::Result<RunResult> run_mesh(MeshSource<Tetrahedron> source, std::string geom_name,
                                const wuv_geometry::passes::PassManager& passes,
                                PropertyDefinitionList definitions, VertexIdMode mesh_option,
                                std::int64_t tile_size,
                                std::shared_ptr<const backend::TileBackend> backend);

// The same for buffered meshes (their sources, as source_of makes them).
template <std::size_t N>
wuv::Result<RunResult> run_mesh(wuv_geometry::buffered_geometry::geometry::BufferedMesh<N> geometry,
                                std::string geom_name,
                                const wuv_geometry::passes::PassManager& passes,
                                PropertyDefinitionList definitions, VertexIdMode mesh_option,
                                std::int64_t tile_size,
                                std::shared_ptr<const backend::TileBackend> backend) {
  return run_mesh(source_of(std::move(geometry)), std::move(geom_name), passes, definitions,
                  std::move(mesh_option), tile_size, std::move(backend));
}

} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
