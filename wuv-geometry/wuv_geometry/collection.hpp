// Adding SEG-Y sections, SEG-Y volumes and elevation grids to a collection: these kinds share
// the payload of a base kind (a segment mesh, a voxet), so each is the base add operation
// followed by a change of the new part's kind. Used by the file importers and the geometry
// factory; plain functions on the caller's thread.
#pragma once

#include <optional>
#include <vector>

#include "wuv_geometry/buffered_geometry/subdivided.hpp"

namespace wuv_geometry::collection {

using buffered_geometry::AttributeEntry;
using buffered_geometry::BufferedVoxet;
using buffered_geometry::ElevationStore;
using buffered_geometry::GridBound;
using buffered_geometry::GridOrientation;
using buffered_geometry::RegionFlags;
using buffered_geometry::geometry::BufferedGeometryData;
using buffered_geometry::geometry::GeometryKind;
using buffered_geometry::geometry::ReadableSubdividedGeometry;
using buffered_geometry::geometry::SegmentMesh;
using buffered_geometry::subdivided::PartProperties;

// Retags a geometry between kinds of one payload type (MultiLine and Segy2D; Voxet, Segy3D
// and ElevationGrid), leaving the payload as it is. False, changing nothing, for any other
// pair of kinds.
bool change_kind(BufferedGeometryData& geometry, GeometryKind kind);

// Each appends one empty part of its kind (metadata as the base add operations give it) and
// returns its payload; the reference is valid until the collection's part list changes next.
// They finish at once and do not fail.
SegmentMesh& push_segy2d(ReadableSubdividedGeometry& collection,
                         std::vector<AttributeEntry> attributes,
                         PartProperties properties = std::nullopt);
BufferedVoxet& push_segy3d(ReadableSubdividedGeometry& collection,
                           std::vector<AttributeEntry> attributes, PartProperties properties,
                           GridBound bounds, GridOrientation orientation,
                           std::optional<RegionFlags> region_flags);
BufferedVoxet& push_elevation_grid(ReadableSubdividedGeometry& collection,
                                   std::vector<AttributeEntry> attributes,
                                   PartProperties properties, GridBound bounds,
                                   GridOrientation orientation,
                                   std::optional<RegionFlags> region_flags,
                                   ElevationStore elevation);

} // namespace wuv_geometry::collection
