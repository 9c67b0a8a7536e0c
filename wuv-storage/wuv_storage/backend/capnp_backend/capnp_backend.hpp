// The tile backend over packed messages: holds a copy of the storage context and hands each
// operation to the tile kind's own unit, which writes or reads one packed message per object.
// Immutable after construction; safe for concurrent calls from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/context.hpp"

namespace wuv_storage::backend::capnp_backend {

// The stream format of the stored messages (the packed encoding); only a type marker.
struct PackedStreamFormat {};
// "PhantomData<wuv_storage::backend::capnp_backend::packed_stream_based::PackedStream>".
void write_readable(wuv::text::Formatter& f, const PackedStreamFormat& format);

class CapnProtoBackend final : public TileBackend {
public:
  explicit CapnProtoBackend(Context ctx) : ctx(std::move(ctx)) {}

  const Context ctx;
  const PackedStreamFormat p{};

  // `CapnProtoBackend { ctx: Context { ... }, p: PhantomData<...> }`.
  void write_readable(wuv::text::Formatter& f) const override;
  // Always UncompressedCapnp.
  StorageKind storage_kind() const override;

  wuv::Result<WriteResult> store_pointset(
      std::string directory, const tile_types::PassManager& passes,
      std::unique_ptr<tile_types::PointStream> points) const override;
  wuv::Result<WriteResult> store_property(
      std::string directory, std::string kind_word,
      const tile_types::PropertyValuesView& values) const override;
  wuv::Result<WriteResult> store_region_flags(std::string directory,
                                              std::vector<std::uint8_t> flags) const override;
  wuv::Result<WriteResult> store_elevation(
      std::string directory, const tile_types::ValuesView<double>& values) const override;
  wuv::Result<WriteResult> store_node_flags(std::string directory,
                                            std::vector<std::uint8_t> flags) const override;
  wuv::Result<WriteResult> store_split_face(std::string directory,
                                            tile_types::TileSplitFace face) const override;
  wuv::Result<WriteResult> store_split_nodes(std::string directory,
                                             tile_types::PassManager passes,
                                             tile_types::PlacedSplitNodes nodes) const override;
  wuv::Result<WriteResult> store_primitive_based(
      std::string directory, std::unique_ptr<tile_types::PointStream> vertices,
      tile_types::PrimitiveKind kind, std::unique_ptr<tile_types::PrimitiveStream> primitives,
      const tile_types::PassManager& passes,
      std::optional<std::vector<std::uint64_t>> ids) const override;

  wuv::Result<tile_types::PointIterator> load_point_set(
      const tile_types::GeometryTile& tile, tile_types::GeometryType kind,
      const tile_types::PassManager& passes) const override;
  wuv::Result<tile_types::MeshTile> load_primitive_based(
      const tile_types::GeometryTile& tile, const tile_types::PassManager& passes) const override;
  wuv::Result<tile_types::PropertyValueIter> load_property(
      const tile_types::PropertyTile& tile) const override;
  wuv::Result<std::vector<std::uint8_t>> load_region_flags(
      const tile_types::RegionFlagTile& tile) const override;
  wuv::Result<std::vector<std::uint8_t>> load_node_flags(
      const tile_types::NodeFlagTile& tile) const override;
  wuv::Result<tile_types::SplitNodeIter> load_split_nodes(
      const tile_types::SplitNodeTile& tile, const tile_types::PassManager& passes) const override;
  wuv::Result<tile_types::SplitFaceIter> load_split_face(
      const tile_types::SplitFaceTile& tile) const override;
  wuv::Result<tile_types::ElevationIter> load_elevation(
      const tile_types::ElevationTile& tile) const override;

  wuv::Result<void> remove_tile(WriteResult tile) const override;
};

// The backend for one storage operation, inside the INFO span "new". Cannot fail.
std::shared_ptr<TileBackend> create(Context ctx);

} // namespace wuv_storage::backend::capnp_backend
