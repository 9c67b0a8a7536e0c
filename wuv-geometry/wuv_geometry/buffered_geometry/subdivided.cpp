#include "wuv_geometry/buffered_geometry/subdivided.hpp"

namespace wuv_geometry::buffered_geometry::subdivided {

namespace {

using geometry::GeometryKind;

template <GeometryKind K>
geometry::PayloadOf<K>& append(ReadableSubdividedGeometry& collection,
                               geometry::PayloadOf<K> payload) {
  collection.parts.push_back(geometry::make_geometry<K>(std::move(payload)));
  return *geometry::payload_if<K>(collection.parts.back());
}

template <GeometryKind K, std::size_t N>
geometry::BufferedMesh<N>& push_mesh(ReadableSubdividedGeometry& collection,
                            std::vector<AttributeEntry> attributes, PartProperties properties) {
  CommonData m = part_metadata(collection.metadata, std::move(attributes), std::move(properties));
  return append<K>(collection, geometry::BufferedMesh<N>{std::move(m), {}, {}});
}

} // namespace

CommonData part_metadata(const CommonData& collection, std::vector<AttributeEntry> attributes,
                         PartProperties properties) {
  return CommonData{collection.name,
                    properties ? std::move(*properties) : collection.properties,
                    collection.origin,
                    merge_attributes(collection.attributes, std::move(attributes)),
                    collection.temporal_z_axis};
}

BufferedPointSet& push_pointset(ReadableSubdividedGeometry& collection,
                                std::vector<AttributeEntry> attributes,
                                PartProperties properties) {
  CommonData m = part_metadata(collection.metadata, std::move(attributes), std::move(properties));
  return append<GeometryKind::PointSet>(collection, BufferedPointSet{std::move(m), {}});
}

SegmentMesh& push_multiline(ReadableSubdividedGeometry& collection,
                            std::vector<AttributeEntry> attributes, PartProperties properties) {
  return push_mesh<GeometryKind::MultiLine, 2>(collection, std::move(attributes),
                                               std::move(properties));
}

TriangleMesh& push_tin(ReadableSubdividedGeometry& collection,
                       std::vector<AttributeEntry> attributes, PartProperties properties) {
  return push_mesh<GeometryKind::Tin, 3>(collection, std::move(attributes),
                                         std::move(properties));
}

TetrahedralMesh& push_tetrahedral(ReadableSubdividedGeometry& collection,
                                  std::vector<AttributeEntry> attributes,
                                  PartProperties properties) {
  return push_mesh<GeometryKind::Tetrahedral, 4>(collection, std::move(attributes),
                                                 std::move(properties));
}

BufferedVoxet& push_voxet(ReadableSubdividedGeometry& collection,
                          std::vector<AttributeEntry> attributes, PartProperties properties,
                          VoxetArgs args) {
  CommonData m = part_metadata(collection.metadata, std::move(attributes), std::move(properties));
  return append<GeometryKind::Voxet>(
      collection, BufferedVoxet{std::move(m), args.bounds, args.orientation,
                                std::move(args.elevation), std::move(args.region_flags)});
}

wuv::Result<std::reference_wrapper<BufferedSGrid>> push_sgrid(
    ReadableSubdividedGeometry& collection, std::vector<AttributeEntry> attributes,
    PartProperties properties, SGridArgs args) {
  CommonData m = part_metadata(collection.metadata, std::move(attributes), std::move(properties));
  BufferedSGrid sgrid = WUV_TRY(new_sgrid(std::move(m), args.bounds, std::move(args.points),
                                          std::move(args.region_flags), args.with_node_flags,
                                          std::move(args.split_nodes),
                                          std::move(args.split_faces), args.prop_alignment));
  return std::ref(append<GeometryKind::SGrid>(collection, std::move(sgrid)));
}

} // namespace wuv_geometry::buffered_geometry::subdivided
