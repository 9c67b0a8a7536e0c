// The tile backend interface: one blocking operation per tile kind and direction plus tile
// removal, each writing or reading one tile object of the storage context's object store.
// Storage operations hold the backend as a shared object; implementations are safe for
// concurrent calls from any thread. Plain C++ types only (no message library headers).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_database/versioning/node_flag_tile.hpp"
#include "wuv_database/versioning/split_node_tile.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/s_grids/split_faces.hpp"
#include "wuv_storage/backend/capnp_backend/elevation_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/mesh_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/split_face_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/split_node_tiles.hpp"
#include "wuv_storage/backend/write_result.hpp"

namespace wuv_storage::backend {

// The types of the operations, named as the tile kinds' units name them.
namespace tile_types {
using capnp_backend::ElevationIter;
using capnp_backend::MeshTile;
using capnp_backend::PointIterator;
using capnp_backend::PointStream;
using capnp_backend::PrimitiveKind;
using capnp_backend::PrimitiveStream;
using capnp_backend::PropertyValueIter;
using capnp_backend::PropertyValuesView;
using capnp_backend::SplitFaceIter;
using capnp_backend::SplitNodeIter;
using capnp_backend::TileSplitFace;
using capnp_backend::ValuesView;
using wuv_database::versioning::geometry_tile::ElevationTile;
using wuv_database::versioning::geometry_tile::GeometryTile;
using wuv_database::versioning::geometry_tile::PropertyTile;
using wuv_database::versioning::geometry_tile::RegionFlagTile;
using wuv_database::versioning::geometry_tile::SplitFaceTile;
using wuv_database::versioning::node_flag_tile::NodeFlagTile;
using wuv_database::versioning::split_node_tile::SplitNodeTile;
using wuv_geometry::enums::GeometryType;
using wuv_geometry::passes::PassManager;
using wuv_geometry::s_grids::split_nodes::PlacedSplitNodes;
} // namespace tile_types

class TileBackend {
public:
  virtual ~TileBackend() = default;

  // The backend's readable text (a shared handle prints the object behind it).
  virtual void write_readable(wuv::text::Formatter& f) const = 0;
  // The storage kind this backend writes and accepts.
  virtual StorageKind storage_kind() const = 0;

  virtual wuv::Result<WriteResult> store_pointset(
      std::string directory, const tile_types::PassManager& passes,
      std::unique_ptr<tile_types::PointStream> points) const = 0;
  virtual wuv::Result<WriteResult> store_property(
      std::string directory, std::string kind_word,
      const tile_types::PropertyValuesView& values) const = 0;
  virtual wuv::Result<WriteResult> store_region_flags(std::string directory,
                                                      std::vector<std::uint8_t> flags) const = 0;
  virtual wuv::Result<WriteResult> store_elevation(
      std::string directory, const tile_types::ValuesView<double>& values) const = 0;
  virtual wuv::Result<WriteResult> store_node_flags(std::string directory,
                                                    std::vector<std::uint8_t> flags) const = 0;
  virtual wuv::Result<WriteResult> store_split_face(std::string directory,
                                                    tile_types::TileSplitFace face) const = 0;
  virtual wuv::Result<WriteResult> store_split_nodes(std::string directory,
                                                     tile_types::PassManager passes,
                                                     tile_types::PlacedSplitNodes nodes) const = 0;
  virtual wuv::Result<WriteResult> store_primitive_based(
      std::string directory, std::unique_ptr<tile_types::PointStream> vertices,
      tile_types::PrimitiveKind kind, std::unique_ptr<tile_types::PrimitiveStream> primitives,
      const tile_types::PassManager& passes,
      std::optional<std::vector<std::uint64_t>> ids) const = 0;

  virtual wuv::Result<tile_types::PointIterator> load_point_set(
      const tile_types::GeometryTile& tile, tile_types::GeometryType kind,
      const tile_types::PassManager& passes) const = 0;
  virtual wuv::Result<tile_types::MeshTile> load_primitive_based(
      const tile_types::GeometryTile& tile, const tile_types::PassManager& passes) const = 0;
  virtual wuv::Result<tile_types::PropertyValueIter> load_property(
      const tile_types::PropertyTile& tile) const = 0;
  virtual wuv::Result<std::vector<std::uint8_t>> load_region_flags(
      const tile_types::RegionFlagTile& tile) const = 0;
  virtual wuv::Result<std::vector<std::uint8_t>> load_node_flags(
      const tile_types::NodeFlagTile& tile) const = 0;
  virtual wuv::Result<tile_types::SplitNodeIter> load_split_nodes(
      const tile_types::SplitNodeTile& tile, const tile_types::PassManager& passes) const = 0;
  virtual wuv::Result<tile_types::SplitFaceIter> load_split_face(
      const tile_types::SplitFaceTile& tile) const = 0;
  virtual wuv::Result<tile_types::ElevationIter> load_elevation(
      const tile_types::ElevationTile& tile) const = 0;

  // Deletes exactly the object `tile.identifier` names.
  virtual wuv::Result<void> remove_tile(WriteResult tile) const = 0;
};

} // namespace wuv_storage::backend
