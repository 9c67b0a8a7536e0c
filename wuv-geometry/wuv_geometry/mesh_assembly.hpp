// Meshes of line segments, triangles and tetrahedra: the comparison by centre along an axis
// that callers sorting their own primitive lists use (the tiler's sort is
// primitives::sort_by_center), and the assembly of a new buffered mesh from a stored
// geometry's description and loaded points, primitives and properties, which the loader
// runs after reading a mesh by its primitives. Pure functions on values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/primitives.hpp"

namespace wuv_geometry::mesh_assembly {

using buffered_geometry::AttributeEntry;
using buffered_geometry::RawPropertyKind;
using buffered_geometry::geometry::BufferedMesh;
using wuv_geometryhelper::types::bounding_box::Point;

// Whether `a`'s centre comes before `b`'s under the IEEE 754 total order (so NaN has a
// place and -0.0 comes before +0.0); meant for a stable sort. An index outside `points` is
// a programming error (panic).
template <class Primitive>
bool center_less(const Primitive& a, const Primitive& b, primitives::Axis axis,
                 std::span<const Point> points) {
  return primitives::total_order_key(primitives::center(a, points, axis)) <
         primitives::total_order_key(primitives::center(b, points, axis));
}

// What the loader knows of the stored geometry a mesh is built for.
struct MeshDescription {
  std::string name;
  Point origin;
  bool temporal_z_axis = false;
  std::vector<AttributeEntry> attributes;
};

// Which tetrahedral meshes carry the stored attributes along; the others start without any.
enum class MeshAttributes : std::uint8_t { Empty, FromDescription };

// A mesh with the description's name, origin and temporal flag, the given properties, and
// the points and primitives in list order (the lists are taken over, not copied, and the
// mesh holds them alone). Point indices are not checked or changed.
template <std::size_t N>
BufferedMesh<N> assemble_mesh(const MeshDescription& description,
                              std::vector<RawPropertyKind> properties, std::vector<Point> points,
                              std::vector<std::array<std::uint64_t, N>> primitives,
                              MeshAttributes attributes = MeshAttributes::Empty);
extern template BufferedMesh<2> assemble_mesh<2>(const MeshDescription&,
                                                 std::vector<RawPropertyKind>,
                                                 std::vector<Point>,
                                                 std::vector<std::array<std::uint64_t, 2>>,
                                                 MeshAttributes);
extern template BufferedMesh<3> assemble_mesh<3>(const MeshDescription&,
                                                 std::vector<RawPropertyKind>,
                                                 std::vector<Point>,
                                                 std::vector<std::array<std::uint64_t, 3>>,
                                                 MeshAttributes);
extern template BufferedMesh<4> assemble_mesh<4>(const MeshDescription&,
                                                 std::vector<RawPropertyKind>,
                                                 std::vector<Point>,
                                                 std::vector<std::array<std::uint64_t, 4>>,
                                                 MeshAttributes);

} // namespace wuv_geometry::mesh_assembly
