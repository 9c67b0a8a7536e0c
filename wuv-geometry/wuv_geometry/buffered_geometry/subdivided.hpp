// Building collections (SubdividedGeometry, Profile) one part at a time: each add operation
// appends an empty part of one kind that inherits the collection's name, origin, flag,
// attributes and (unless given its own) properties, and hands back that part for filling.
// Also the part-by-part conversion of a collection held in another form. Plain functions on
// the caller's thread; the collection must not be used elsewhere during a call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_geometry::buffered_geometry::subdivided {

using geometry::BufferedGeometryData;
using geometry::BufferedPointSet;
using geometry::ReadableSubdividedGeometry;
using geometry::SegmentMesh;
using geometry::TetrahedralMesh;
using geometry::TriangleMesh;

// A part's own property entries. Absent (nullopt) means "share the collection's"; a present
// empty list means "no properties".
using PartProperties = std::optional<std::vector<RawPropertyKind>>;

// The metadata of a new part: the collection's name, origin and temporal_z_axis; `attributes`
// completed from the collection's entries (a given NotSet entry takes the collection's value
// of the same key, keys the part lacks are appended); `properties`, or when absent the
// collection's entries sharing their value stores (copied on the first write).
CommonData part_metadata(const CommonData& collection, std::vector<AttributeEntry> attributes,
                         PartProperties properties);

// Each appends one empty part and returns it; the reference is valid until the collection's
// part list changes next. They finish at once and do not fail.
BufferedPointSet& push_pointset(ReadableSubdividedGeometry& collection,
                                std::vector<AttributeEntry> attributes,
                                PartProperties properties = std::nullopt);
SegmentMesh& push_multiline(ReadableSubdividedGeometry& collection,
                            std::vector<AttributeEntry> attributes,
                            PartProperties properties = std::nullopt);
TriangleMesh& push_tin(ReadableSubdividedGeometry& collection,
                       std::vector<AttributeEntry> attributes,
                       PartProperties properties = std::nullopt);
TetrahedralMesh& push_tetrahedral(ReadableSubdividedGeometry& collection,
                                  std::vector<AttributeEntry> attributes,
                                  PartProperties properties = std::nullopt);

// The voxet's own members beyond the metadata.
struct VoxetArgs {
  GridBound bounds;
  GridOrientation orientation;
  std::optional<RegionFlags> region_flags;
  ElevationStore elevation;
};
BufferedVoxet& push_voxet(ReadableSubdividedGeometry& collection,
                          std::vector<AttributeEntry> attributes, PartProperties properties,
                          VoxetArgs args);

// The s-grid's own members beyond the metadata, as new_sgrid takes them.
struct SGridArgs {
  GridBound bounds;
  std::vector<Point> points;
  std::optional<RegionFlags> region_flags;
  bool with_node_flags = false;
  BufferedSplitNodes split_nodes;
  std::vector<BufferedSplitFace> split_faces;
  bool prop_alignment = true;
};
// Unlike the other kinds the s-grid constructor checks its input (property alignment, node
// count, region-flag layout); when it refuses, nothing is appended and its failure is returned.
wuv::Result<std::reference_wrapper<BufferedSGrid>> push_sgrid(
    ReadableSubdividedGeometry& collection, std::vector<AttributeEntry> attributes,
    PartProperties properties, SGridArgs args);

// Converts a collection held in another form part by part, in order, with `buffer` (a
// callable taking a Part by value and giving wuv::Result<BufferedGeometryData>). The first
// failure is returned and everything converted so far is dropped.
template <class Part, class Buffer>
wuv::Result<ReadableSubdividedGeometry> convert_parts(CommonData metadata, std::vector<Part> parts,
                                                      Buffer&& buffer) {
  ReadableSubdividedGeometry result{std::move(metadata), {}};
  result.parts.reserve(parts.size());
  for (Part& part : parts) result.parts.push_back(WUV_TRY(buffer(std::move(part))));
  return result;
}

} // namespace wuv_geometry::buffered_geometry::subdivided
