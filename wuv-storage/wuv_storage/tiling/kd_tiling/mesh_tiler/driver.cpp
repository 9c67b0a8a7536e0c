#include "wuv_storage/tiling/kd_tiling/mesh_tiler/driver.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler.hpp"

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {

namespace {

namespace geometry = wuv_geometry::buffered_geometry::geometry;
using backend::capnp_backend::SizeHint;

// Room reserved for the points of a mesh up front: a stream's announced length comes from
// outside, so it only guides the first allocation.
constexpr std::size_t kMaxReservedPoints = std::size_t{1} << 20;

// Hands out the items of a shared, unchanging buffer, converted on the way.
template <class Stored, class Out, class Convert>
class SharedBufferStream final : public ItemStream<Out> {
public:
  SharedBufferStream(wuv::Cow<std::vector<Stored>> buffer, Convert convert)
      : buffer_(std::move(buffer)), convert_(convert) {}

  std::optional<wuv::Result<Out>> next() override {
    if (next_ >= buffer_->size()) return std::nullopt;
    return wuv::Result<Out>(convert_((*buffer_)[next_++]));
  }
  SizeHint size_hint() const override {
    const std::size_t left = buffer_->size() - next_;
    return {left, left};
  }

private:
  wuv::Cow<std::vector<Stored>> buffer_;
  Convert convert_;
  std::size_t next_ = 0;
};

template <class Stored, class Out, class Convert>
std::unique_ptr<ItemStream<Out>> shared_stream(wuv::Cow<std::vector<Stored>> buffer,
                                               Convert convert) {
  return std::make_unique<SharedBufferStream<Stored, Out, Convert>>(std::move(buffer), convert);
}

std::unique_ptr<ItemStream<Point>> point_stream(wuv::Cow<std::vector<Point>> points) {
  return shared_stream<Point, Point>(std::move(points), [](const Point& p) { return p; });
}

template <class Entry, std::size_t N>
MeshSource<Entry> mesh_source(geometry::BufferedMesh<N> mesh) {
  MeshSource<Entry> source;
  source.name = std::move(mesh.metadata.name);
  source.primitives = shared_stream<std::array<std::uint64_t, N>, Entry>(
      std::move(mesh.primitives),
      [](const std::array<std::uint64_t, N>& vertices) { return Entry{vertices}; });
  source.points = point_stream(std::move(mesh.points));
  source.properties = gather_in_memory(std::move(mesh.metadata.properties));
  return source;
}

wuv::Report missing_stream(std::string_view what) {
  return wuv::Report::message(fmt::format("Expect the {} stream to be present", what));
}

template <class Entry>
wuv::Result<RunResult> mesh_run(MeshSource<Entry> source, std::string geom_name,
                                const wuv_geometry::passes::PassManager& passes,
                                PropertyDefinitionList definitions, VertexIdMode mesh_option,
                                std::int64_t tile_size,
                                std::shared_ptr<const backend::TileBackend> backend) {
  std::string name = std::move(source.name);
  if (!source.primitives) return std::unexpected(missing_stream("primitive"));
  if (!source.points) return std::unexpected(missing_stream("point"));
  PropertyGathering gathering = std::move(source.properties);

  std::vector<Point> points;
  points.reserve(std::min(source.points->size_hint().lower, kMaxReservedPoints));
  while (auto item = source.points->next()) {
    if (!*item) return std::unexpected(std::move(item->error()));
    points.push_back(**item);
  }
  source.points.reset();

  KdTree<Entry> tree = WUV_TRY(new_tile_buffers<Entry>(tile_size));
  std::uint64_t id = 0;
  while (auto item = source.primitives->next()) {
    if (!*item) return std::unexpected(std::move(item->error()));
    WUV_TRY(insert_primitive(tree, id, **item, points));
    ++id;
  }
  source.primitives.reset();

  std::vector<RawPropertyKind> properties = WUV_TRY(collect_properties(std::move(gathering)));

  PrimitiveTilingState state = new_tiling_state(points, std::move(mesh_option));
  const PrimitiveTileInputs inputs{std::move(name), std::move(geom_name), passes,
                                   std::move(backend), definitions, properties};
  PrimitiveTiles tiles = WUV_TRY(tile_and_store(std::move(tree), inputs, state));

  RunResult result;
  result.tiles = std::move(tiles.tiles);
  result.vertex_id_bound = tiles.vertex_id_bound;
  result.bbox = WUV_TRY(to_transformed_box(state.bounds, passes));
  return result;
}

} // namespace

PropertyGathering gather_in_memory(std::vector<RawPropertyKind> properties) {
  PropertyGathering gathering;
  for (RawPropertyKind& property : properties) {
    // In memory the values are ready: each task hands its property back as it is.
    gathering.add_finished(wuv::Result<RawPropertyKind>(std::move(property)));
  }
  return gathering;
}

wuv::Result<std::vector<RawPropertyKind>> collect_properties(PropertyGathering gathering) {
  return gathering.collect();
}

PointSetSource source_of(geometry::BufferedPointSet geometry) {
  PointSetSource source;
  source.name = std::move(geometry.metadata.name);
  source.points = point_stream(std::move(geometry.points));
  source.properties = gather_in_memory(std::move(geometry.metadata.properties));
  return source;
}
MeshSource<LineSegment> source_of(geometry::SegmentMesh geometry) {
  return mesh_source<LineSegment>(std::move(geometry));
}
MeshSource<Triangle> source_of(geometry::TriangleMesh geometry) {
  return mesh_source<Triangle>(std::move(geometry));
}
MeshSource<Tetrahedron> source_of(geometry::TetrahedralMesh geometry) {
  return mesh_source<Tetrahedron>(std::move(geometry));
}

wuv::Result<RunResult> run_point_set(PointSetSource source, std::string geom_name,
                                     const wuv_geometry::passes::PassManager& passes,
                                     PropertyDefinitionList definitions, std::int64_t tile_size,
                                     std::shared_ptr<const backend::TileBackend> backend) {
  std::string name = std::move(source.name);
  KdTree<Point> tree = WUV_TRY(new_tile_buffers<Point>(tile_size));
  if (!source.points) return std::unexpected(missing_stream("point"));
  PropertyGathering gathering = std::move(source.properties);

  TileBounds bounds;
  std::uint64_t id = 0;
  while (auto item = source.points->next()) {
    if (!*item) return std::unexpected(std::move(item->error()));
    bounds.widen(**item);
    insert_point(tree, id++, **item);
  }
  source.points.reset();
  // Measured without the passes: an unmeasurable set (no point) is the all-zero box.
  std::optional<BoundingBox> measured =
      WUV_TRY(to_transformed_box(bounds, wuv_geometry::passes::PassManager{}));
  BoundingBox box = measured.value_or(BoundingBox{});

  std::vector<RawPropertyKind> properties = WUV_TRY(collect_properties(std::move(gathering)));

  WUV_TRY(wuv_geometry::passes::apply_to_bounding_box(passes, box));

  RunResult result;
  result.tiles = WUV_TRY(
      tile_and_store(std::move(tree), definitions, properties, name, geom_name, passes, backend));
  result.bbox = box;
  return result;
}

wuv::Result<RunResult> run_point_set(geometry::BufferedPointSet geometry, std::string geom_name,
                                     const wuv_geometry::passes::PassManager& passes,
                                     PropertyDefinitionList definitions, std::int64_t tile_size,
                                     std::shared_ptr<const backend::TileBackend> backend) {
  return run_point_set(source_of(std::move(geometry)), std::move(geom_name), passes, definitions,
                       tile_size, std::move(backend));
}

wuv::Result<RunResult> run_mesh(MeshSource<LineSegment> source, std::string geom_name,
                                const wuv_geometry::passes::PassManager& passes,
                                PropertyDefinitionList definitions, VertexIdMode mesh_option,
                                std::int64_t tile_size,
                                std::shared_ptr<const backend::TileBackend> backend) {
  return mesh_run(std::move(source), std::move(geom_name), passes, definitions,
                  std::move(mesh_option), tile_size, std::move(backend));
}
wuv::Result<RunResult> run_mesh(MeshSource<Triangle> source, std::string geom_name,
                                const wuv_geometry::passes::PassManager& passes,
                                PropertyDefinitionList definitions, VertexIdMode mesh_option,
                                std::int64_t tile_size,
                                std::shared_ptr<const backend::TileBackend> backend) {
  return mesh_run(std::move(source), std::move(geom_name), passes, definitions,
                  std::move(mesh_option), tile_size, std::move(backend));
}
wuv::Result<RunResult> run_mesh(MeshSource<Tetrahedron> source, std::string geom_name,
                                const wuv_geometry::passes::PassManager& passes,
                                PropertyDefinitionList definitions, VertexIdMode mesh_option,
                                std::int64_t tile_size,
                                std::shared_ptr<const backend::TileBackend> backend) {
  return mesh_run(std::move(source), std::move(geom_name), passes, definitions,
                  std::move(mesh_option), tile_size, std::move(backend));
}

} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
