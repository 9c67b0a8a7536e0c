// Empty geometry-model values that loaders and readers fill afterwards: a named property of
// one value kind, and a collection with one empty part per part description. Plain functions
// on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/buffered_geometry/subdivided.hpp"
#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::factory {

using buffered_geometry::AttributeEntry;
using buffered_geometry::ElevationStore;
using buffered_geometry::GridBound;
using buffered_geometry::GridOrientation;
using buffered_geometry::Point;
using buffered_geometry::RawProperty;
using buffered_geometry::RawPropertyKind;
using buffered_geometry::RegionFlags;
using buffered_geometry::geometry::ReadableSubdividedGeometry;
using buffered_geometry::subdivided::PartProperties;

// A property named `name` of `kind` with no entries and no reserved room, whose store is held
// by it alone.
RawProperty new_empty_property(properties::PropertyKind kind, std::string_view name);

// What the storage layer knows of a collection before its parts are loaded.
struct CollectionHeader {
  std::string name;
  std::vector<AttributeEntry> attributes;
  Point origin;
  bool temporal_z_axis = false;
};

// The arguments of the add operation of one part kind. The alternative's index in
// PartDescription is the kind's number.
template <class Tag>
struct PlainPart {
  std::vector<AttributeEntry> attributes;
  PartProperties properties;
};
using PointSetPart = PlainPart<struct PointSetTag>;
using MultiLinePart = PlainPart<struct MultiLineTag>;
using TinPart = PlainPart<struct TinTag>;
using TetrahedralPart = PlainPart<struct TetrahedralTag>;
using Segy2DPart = PlainPart<struct Segy2DTag>;
struct ElevationGridPart {
  std::vector<AttributeEntry> attributes;
  PartProperties properties;
  GridBound bounds;
  GridOrientation orientation;
  std::optional<RegionFlags> region_flags;
  ElevationStore elevation;
};
struct Segy3DPart {
  std::vector<AttributeEntry> attributes;
  PartProperties properties;
  GridBound bounds;
  GridOrientation orientation;
  std::optional<RegionFlags> region_flags;
};
struct VoxetPart {
  std::vector<AttributeEntry> attributes;
  PartProperties properties;
  buffered_geometry::subdivided::VoxetArgs args;
};
struct SGridPart {
  std::vector<AttributeEntry> attributes;
  PartProperties properties;
  buffered_geometry::subdivided::SGridArgs args;
};
using PartDescription =
    std::variant<PointSetPart, MultiLinePart, TinPart, TetrahedralPart, Segy2DPart,
                 ElevationGridPart, Segy3DPart, VoxetPart, SGridPart>;

// The collection of the header with `properties` as its own, and one empty part per
// description in order, each added by its kind's add operation (which lets it inherit the
// collection's metadata). The first failing add operation's report is returned unchanged and
// everything built so far is dropped.
wuv::Result<ReadableSubdividedGeometry> new_empty_collection(
    CollectionHeader header, std::vector<RawPropertyKind> properties,
    std::vector<PartDescription> parts);

} // namespace wuv_geometry::factory
