// The closed triangle surface that bounds a tetrahedral solid: faces shared by two cells are
// inside and dropped, faces of one cell are kept. Points that coincide are merged first and
// cells without volume are recognised, so that solids which repeat points under several ids
// still give their outer surface only. Used by the section computations on solids.
#pragma once

#include <string_view>

#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_geometry::buffered_geometry::mesh {

inline constexpr std::string_view kLogTarget = "wuv_geometry::buffered_geometry::mesh";

// The surface of `solid`, named "<name>_hull_surface", with the solid's origin and attributes.
// Triangles come in the order their faces are first met (cell by cell, faces (c,b,a), (b,c,d),
// (a,b,d), (c,a,d) of cell (a,b,c,d)) and keep the orientation of that first use, so cells of
// positive volume give outward-facing triangles.
//   dedup_points: triangles share output vertices, numbered in order of first appearance;
//     otherwise every triangle gets three points of its own.
//   with_props: points merge only when all their vertex values agree, and the properties are
//     carried over (vertex values per output vertex, cell values per triangle).
// REQUIRES: every vertex id below the point count and, with `with_props`, one value per point
// (vertex properties) or per cell (cell properties); wuv::panic otherwise, before any work.
geometry::TriangleMesh extract_hull_surface(const geometry::TetrahedralMesh& solid,
                                            bool dedup_points, bool with_props);

} // namespace wuv_geometry::buffered_geometry::mesh
