#include "wuv_geometry/buffered_geometry/geometry_passes.hpp"

#include <utility>
#include <vector>

#include "wuv_geometry/passes_geometry.hpp"

namespace wuv_geometry::buffered_geometry::geometry_passes {

namespace {

using geometry::BufferedGeometryData;
using geometry::GeometryKind;
using geometry::payload_if;

// The parts of a collection, or null for a single geometry.
std::vector<BufferedGeometryData>* parts_of(BufferedGeometryData& g) noexcept {
  auto* collection = geometry::as_collection(g);
  return collection != nullptr ? &collection->parts : nullptr;
}

wuv::Result<void> apply_to_single(const passes::PassManager& manager, BufferedGeometryData& g) {
  using passes_geometry::apply_to_shared_points;
  switch (g.kind()) {
  case GeometryKind::PointSet:
    return apply_to_shared_points(manager, payload_if<GeometryKind::PointSet>(g)->points);
  case GeometryKind::Tin:
    return apply_to_shared_points(manager, payload_if<GeometryKind::Tin>(g)->points);
  case GeometryKind::MultiLine:
    return apply_to_shared_points(manager, payload_if<GeometryKind::MultiLine>(g)->points);
  case GeometryKind::Tetrahedral:
    return apply_to_shared_points(manager, payload_if<GeometryKind::Tetrahedral>(g)->points);
  case GeometryKind::Segy2D:
    return apply_to_shared_points(manager, payload_if<GeometryKind::Segy2D>(g)->points);
  case GeometryKind::Voxet:
    return passes_geometry::apply_to_voxet(manager, *payload_if<GeometryKind::Voxet>(g));
  case GeometryKind::ElevationGrid:
    return passes_geometry::apply_to_voxet(manager, *payload_if<GeometryKind::ElevationGrid>(g));
  case GeometryKind::Segy3D:
    return passes_geometry::apply_to_voxet(manager, *payload_if<GeometryKind::Segy3D>(g));
  case GeometryKind::SGrid:
    return passes_geometry::apply_to_sgrid(manager, *payload_if<GeometryKind::SGrid>(g));
  case GeometryKind::Profile:
  case GeometryKind::SubdividedGeometry:
    break;
  }
  return {};
}

} // namespace

wuv::Result<void> apply_to_geometry(const passes::PassManager& manager,
                                    BufferedGeometryData& geometry) {
  // An explicit stack instead of recursion: nesting depth is not bounded.
  struct Level {
    std::vector<BufferedGeometryData>* parts;
    std::size_t next;
  };
  std::vector<Level> stack;
  BufferedGeometryData* current = &geometry;
  for (;;) {
    if (current != nullptr) {
      if (auto* parts = parts_of(*current)) {
        stack.push_back({parts, 0});
      } else if (auto moved = apply_to_single(manager, *current); !moved) {
        return moved;
      }
      current = nullptr;
    }
    if (stack.empty()) return {};
    Level& top = stack.back();
    if (top.next == top.parts->size()) {
      stack.pop_back();
      continue;
    }
    current = &(*top.parts)[top.next++];
  }
}

} // namespace wuv_geometry::buffered_geometry::geometry_passes
