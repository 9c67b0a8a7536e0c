#include "wuv_geometry/collection.hpp"

#include <cstddef>
#include <utility>
#include <variant>

namespace wuv_geometry::collection {

namespace {

namespace subdivided = buffered_geometry::subdivided;

constexpr std::size_t index_of(GeometryKind kind) noexcept {
  return static_cast<std::size_t>(kind);
}

bool is_voxet_like(GeometryKind kind) noexcept {
  return kind == GeometryKind::Voxet || kind == GeometryKind::Segy3D ||
         kind == GeometryKind::ElevationGrid;
}

bool is_segment_like(GeometryKind kind) noexcept {
  return kind == GeometryKind::MultiLine || kind == GeometryKind::Segy2D;
}

// The payload is moved out before emplacing because emplace destroys the held value first.
template <GeometryKind K>
void retag_as(BufferedGeometryData& g, buffered_geometry::geometry::PayloadOf<K> payload) {
  g.payload.emplace<index_of(K)>(std::move(payload));
}

BufferedVoxet take_voxet(BufferedGeometryData& g) {
  switch (g.kind()) {
  case GeometryKind::Segy3D:
    return std::move(std::get<index_of(GeometryKind::Segy3D)>(g.payload));
  case GeometryKind::ElevationGrid:
    return std::move(std::get<index_of(GeometryKind::ElevationGrid)>(g.payload));
  default:
    return std::move(std::get<index_of(GeometryKind::Voxet)>(g.payload));
  }
}

SegmentMesh take_segments(BufferedGeometryData& g) {
  if (g.kind() == GeometryKind::Segy2D)
    return std::move(std::get<index_of(GeometryKind::Segy2D)>(g.payload));
  return std::move(std::get<index_of(GeometryKind::MultiLine)>(g.payload));
}

// The last part, retagged from its base kind to `kind`.
template <GeometryKind K>
buffered_geometry::geometry::PayloadOf<K>& retag_last(ReadableSubdividedGeometry& collection) {
  BufferedGeometryData& part = collection.parts.back();
  change_kind(part, K);
  return *buffered_geometry::geometry::payload_if<K>(part);
}

} // namespace

bool change_kind(BufferedGeometryData& g, GeometryKind kind) {
  const GeometryKind current = g.kind();
  if (current == kind) return true;
  if (is_voxet_like(current) && is_voxet_like(kind)) {
    BufferedVoxet payload = take_voxet(g);
    switch (kind) {
    case GeometryKind::Segy3D:
      retag_as<GeometryKind::Segy3D>(g, std::move(payload));
      break;
    case GeometryKind::ElevationGrid:
      retag_as<GeometryKind::ElevationGrid>(g, std::move(payload));
      break;
    default:
      retag_as<GeometryKind::Voxet>(g, std::move(payload));
      break;
    }
    return true;
  }
  if (is_segment_like(current) && is_segment_like(kind)) {
    SegmentMesh payload = take_segments(g);
    if (kind == GeometryKind::Segy2D)
      retag_as<GeometryKind::Segy2D>(g, std::move(payload));
    else
      retag_as<GeometryKind::MultiLine>(g, std::move(payload));
    return true;
  }
  return false;
}

SegmentMesh& push_segy2d(ReadableSubdividedGeometry& collection,
                         std::vector<AttributeEntry> attributes, PartProperties properties) {
  subdivided::push_multiline(collection, std::move(attributes), std::move(properties));
  return retag_last<GeometryKind::Segy2D>(collection);
}

BufferedVoxet& push_segy3d(ReadableSubdividedGeometry& collection,
                           std::vector<AttributeEntry> attributes, PartProperties properties,
                           GridBound bounds, GridOrientation orientation,
                           std::optional<RegionFlags> region_flags) {
  subdivided::push_voxet(collection, std::move(attributes), std::move(properties),
                         {bounds, orientation, std::move(region_flags), std::nullopt});
  return retag_last<GeometryKind::Segy3D>(collection);
}

BufferedVoxet& push_elevation_grid(ReadableSubdividedGeometry& collection,
                                   std::vector<AttributeEntry> attributes,
                                   PartProperties properties, GridBound bounds,
                                   GridOrientation orientation,
                                   std::optional<RegionFlags> region_flags,
                                   ElevationStore elevation) {
  subdivided::push_voxet(collection, std::move(attributes), std::move(properties),
                         {bounds, orientation, std::move(region_flags), std::move(elevation)});
  return retag_last<GeometryKind::ElevationGrid>(collection);
}

} // namespace wuv_geometry::collection
