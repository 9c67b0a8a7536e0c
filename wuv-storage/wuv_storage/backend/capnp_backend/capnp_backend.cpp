#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"

#include <utility>

#include "wuv/trace.hpp"
#include "wuv_storage/backend/capnp_backend/elevation_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/flag_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/mesh_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/split_face_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/split_node_tiles.hpp"

// Each operation opens its own span in the tile kind's unit; forwarding adds none.
namespace wuv_storage::backend::capnp_backend {

using namespace tile_types;

void write_readable(wuv::text::Formatter& f, const PackedStreamFormat&) {
  f.write("PhantomData<wuv_storage::backend::capnp_backend::packed_stream_based::PackedStream>");
}

void CapnProtoBackend::write_readable(wuv::text::Formatter& f) const {
  wuv::text::RecordText record(f, "CapnProtoBackend");
  record.field("ctx", ctx);
  record.field("p", p);
  record.finish();
}

StorageKind CapnProtoBackend::storage_kind() const { return StorageKind::UncompressedCapnp; }

wuv::Result<WriteResult> CapnProtoBackend::store_pointset(
    std::string directory, const PassManager& passes, std::unique_ptr<PointStream> points) const {
  return capnp_backend::store_pointset(ctx, std::move(directory), passes, std::move(points));
}

wuv::Result<WriteResult> CapnProtoBackend::store_property(std::string directory,
                                                          std::string kind_word,
                                                          const PropertyValuesView& values) const {
  return capnp_backend::store_property(ctx, std::move(directory), std::move(kind_word), values);
}

wuv::Result<WriteResult> CapnProtoBackend::store_region_flags(
    std::string directory, std::vector<std::uint8_t> flags) const {
  return capnp_backend::store_region_flags(ctx, std::move(directory), std::move(flags));
}

wuv::Result<WriteResult> CapnProtoBackend::store_elevation(
    std::string directory, const ValuesView<double>& values) const {
  return capnp_backend::store_elevation(ctx, std::move(directory), values);
}

wuv::Result<WriteResult> CapnProtoBackend::store_node_flags(std::string directory,
                                                            std::vector<std::uint8_t> flags) const {
  return capnp_backend::store_node_flags(ctx, std::move(directory), std::move(flags));
}

wuv::Result<WriteResult> CapnProtoBackend::store_split_face(std::string directory,
                                                            TileSplitFace face) const {
  return capnp_backend::store_split_face(ctx, std::move(directory), std::move(face));
}

wuv::Result<WriteResult> CapnProtoBackend::store_split_nodes(std::string directory,
                                                             PassManager passes,
                                                             PlacedSplitNodes nodes) const {
  return capnp_backend::store_split_nodes(ctx, std::move(directory), std::move(passes),
                                          std::move(nodes));
}

wuv::Result<WriteResult> CapnProtoBackend::store_primitive_based(
    std::string directory, std::unique_ptr<PointStream> vertices, PrimitiveKind kind,
    std::unique_ptr<PrimitiveStream> primitives, const PassManager& passes,
    std::optional<std::vector<std::uint64_t>> ids) const {
  return capnp_backend::store_primitive_based(ctx, std::move(directory), std::move(vertices),
                                              kind, std::move(primitives), passes,
                                              std::move(ids));
}

wuv::Result<PointIterator> CapnProtoBackend::load_point_set(const GeometryTile& tile,
                                                            GeometryType kind,
                                                            const PassManager& passes) const {
  return capnp_backend::load_point_set(ctx, tile, kind, passes);
}

wuv::Result<MeshTile> CapnProtoBackend::load_primitive_based(const GeometryTile& tile,
                                                             const PassManager& passes) const {
  return capnp_backend::load_primitive_based(ctx, tile, passes);
}

wuv::Result<PropertyValueIter> CapnProtoBackend::load_property(const PropertyTile& tile) const {
  return capnp_backend::load_property(ctx, tile);
}

wuv::Result<std::vector<std::uint8_t>> CapnProtoBackend::load_region_flags(
    const RegionFlagTile& tile) const {
  return capnp_backend::load_region_flags(ctx, tile);
}

wuv::Result<std::vector<std::uint8_t>> CapnProtoBackend::load_node_flags(
    const NodeFlagTile& tile) const {
  return capnp_backend::load_node_flags(ctx, tile);
}

wuv::Result<SplitNodeIter> CapnProtoBackend::load_split_nodes(const SplitNodeTile& tile,
                                                              const PassManager& passes) const {
  return capnp_backend::load_split_nodes(ctx, tile, passes);
}

wuv::Result<SplitFaceIter> CapnProtoBackend::load_split_face(const SplitFaceTile& tile) const {
  return capnp_backend::load_split_face(ctx, tile);
}

wuv::Result<ElevationIter> CapnProtoBackend::load_elevation(const ElevationTile& tile) const {
  return capnp_backend::load_elevation(ctx, tile);
}

wuv::Result<void> CapnProtoBackend::remove_tile(WriteResult tile) const {
  return capnp_backend::remove_tile(ctx, std::move(tile));
}

std::shared_ptr<TileBackend> create(Context ctx) {
  auto span = WUV_INFO_SPAN("new").entered();
  return std::make_shared<CapnProtoBackend>(std::move(ctx));
}

} // namespace wuv_storage::backend::capnp_backend
