#include "wuv_geometry/mesh_assembly.hpp"

#include <utility>

#include "wuv/cow.hpp"

namespace wuv_geometry::mesh_assembly {

template <std::size_t N>
BufferedMesh<N> assemble_mesh(const MeshDescription& description,
                              std::vector<RawPropertyKind> properties, std::vector<Point> points,
                              std::vector<std::array<std::uint64_t, N>> primitives,
                              MeshAttributes attributes) {
  BufferedMesh<N> mesh = buffered_geometry::geometry::new_mesh<N>(
      description.name, description.origin, std::move(properties),
      attributes == MeshAttributes::FromDescription ? description.attributes
                                                    : std::vector<AttributeEntry>{},
      description.temporal_z_axis);
  // Taking the lists over keeps their order and gives stores held by this mesh alone, which
  // is what appending them one by one to the new mesh's empty lists would give.
  mesh.points = wuv::Cow<std::vector<Point>>(std::move(points));
  mesh.primitives = wuv::Cow<std::vector<std::array<std::uint64_t, N>>>(std::move(primitives));
  return mesh;
}

template BufferedMesh<2> assemble_mesh<2>(const MeshDescription&, std::vector<RawPropertyKind>,
                                          std::vector<Point>,
                                          std::vector<std::array<std::uint64_t, 2>>,
                                          MeshAttributes);
template BufferedMesh<3> assemble_mesh<3>(const MeshDescription&, std::vector<RawPropertyKind>,
                                          std::vector<Point>,
                                          std::vector<std::array<std::uint64_t, 3>>,
                                          MeshAttributes);
template BufferedMesh<4> assemble_mesh<4>(const MeshDescription&, std::vector<RawPropertyKind>,
                                          std::vector<Point>,
                                          std::vector<std::array<std::uint64_t, 4>>,
                                          MeshAttributes);

} // namespace wuv_geometry::mesh_assembly
