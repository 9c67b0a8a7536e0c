// Every geometry kind in buffered form: one BufferedGeometryData value whose kind tells which
// geometry it is and whose payload holds the CommonData and the kind's own buffers (point
// sets, meshes of segments, triangles or tetrahedra, regular grids, s-grids, collections).
// Point and primitive lists are shared copy-on-write (wuv::Cow): copying a geometry is cheap
// and a holder that writes gets its own list first. Plain values; distinct values may be used
// from distinct threads even when they share buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "wuv/cow.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/buffered_geometry.hpp"

namespace wuv_geometry::buffered_geometry::geometry {

using buffered_geometry::AttributeEntry;
using buffered_geometry::BufferedSGrid;
using buffered_geometry::BufferedVoxet;
using buffered_geometry::CommonData;
using buffered_geometry::Point;
using buffered_geometry::RawPropertyKind;

// The number of a kind is its tag: the index of its alternative in the payload variant.
enum class GeometryKind : std::uint8_t {
  PointSet,
  Tin,
  MultiLine,
  Tetrahedral,
  Voxet,
  SGrid,
  ElevationGrid,
  Segy2D,
  Segy3D,
  Profile,
  SubdividedGeometry,
};
WUV_TEXT_ENUM(GeometryKind, PointSet, Tin, MultiLine, Tetrahedral, Voxet, SGrid, ElevationGrid,
              Segy2D, Segy3D, Profile, SubdividedGeometry)

struct BufferedPointSet {
  CommonData metadata;
  wuv::Cow<std::vector<Point>> points;
};

// N vertex indices per primitive: 2 for segments, 3 for triangles, 4 for tetrahedra.
template <std::size_t N>
struct BufferedMesh {
  using Primitive = std::array<std::uint64_t, N>;
  CommonData metadata;
  wuv::Cow<std::vector<Point>> points;
  wuv::Cow<std::vector<Primitive>> primitives;
};
using SegmentMesh = BufferedMesh<2>;
using TriangleMesh = BufferedMesh<3>;
using TetrahedralMesh = BufferedMesh<4>;

struct BufferedGeometryData;

// A Profile or SubdividedGeometry: its own metadata and its parts in order.
struct ReadableSubdividedGeometry {
  CommonData metadata;
  std::vector<BufferedGeometryData> parts;
};

struct BufferedGeometryData {
  using Payload =
      std::variant<BufferedPointSet, TriangleMesh, SegmentMesh, TetrahedralMesh, BufferedVoxet,
                   BufferedSGrid, BufferedVoxet, SegmentMesh, BufferedVoxet,
                   ReadableSubdividedGeometry, ReadableSubdividedGeometry>;
  Payload payload;

  GeometryKind kind() const noexcept { return static_cast<GeometryKind>(payload.index()); }
};

// The payload type of a kind.
template <GeometryKind K>
using PayloadOf =
    std::variant_alternative_t<static_cast<std::size_t>(K), BufferedGeometryData::Payload>;

template <GeometryKind K>
BufferedGeometryData make_geometry(PayloadOf<K> payload) {
  return BufferedGeometryData{BufferedGeometryData::Payload(
      std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload))};
}

// The payload when the geometry is of kind K, else null.
template <GeometryKind K>
PayloadOf<K>* payload_if(BufferedGeometryData& g) noexcept {
  return std::get_if<static_cast<std::size_t>(K)>(&g.payload);
}
template <GeometryKind K>
const PayloadOf<K>* payload_if(const BufferedGeometryData& g) noexcept {
  return std::get_if<static_cast<std::size_t>(K)>(&g.payload);
}

// The payload of a Profile or SubdividedGeometry, else null.
const ReadableSubdividedGeometry* as_collection(const BufferedGeometryData& g) noexcept;
ReadableSubdividedGeometry* as_collection(BufferedGeometryData& g) noexcept;

const CommonData& metadata(const BufferedGeometryData& g) noexcept;
CommonData& metadata(BufferedGeometryData& g) noexcept;

// New geometries with empty point (and primitive) lists held by them alone.
BufferedPointSet new_point_set(std::string_view name, Point origin,
                               std::vector<RawPropertyKind> properties,
                               std::vector<AttributeEntry> attributes, bool temporal_z_axis);
template <std::size_t N>
BufferedMesh<N> new_mesh(std::string_view name, Point origin,
                         std::vector<RawPropertyKind> properties,
                         std::vector<AttributeEntry> attributes, bool temporal_z_axis);
extern template SegmentMesh new_mesh<2>(std::string_view, Point, std::vector<RawPropertyKind>,
                                        std::vector<AttributeEntry>, bool);
extern template TriangleMesh new_mesh<3>(std::string_view, Point, std::vector<RawPropertyKind>,
                                         std::vector<AttributeEntry>, bool);
extern template TetrahedralMesh new_mesh<4>(std::string_view, Point,
                                            std::vector<RawPropertyKind>,
                                            std::vector<AttributeEntry>, bool);

// Appends through the shared lists (copied first when another holder sees them); the index
// of the new point or primitive.
std::uint64_t push_point(BufferedPointSet& set, const Point& point);
template <std::size_t N>
std::uint64_t push_point(BufferedMesh<N>& mesh, const Point& point) {
  auto& points = mesh.points.make_mut();
  points.push_back(point);
  return points.size() - 1;
}
template <std::size_t N>
std::uint64_t push_primitive(BufferedMesh<N>& mesh, const typename BufferedMesh<N>::Primitive& p) {
  auto& primitives = mesh.primitives.make_mut();
  primitives.push_back(p);
  return primitives.size() - 1;
}

// The properties a geometry carries. A collection answers with those of its first part
// (descending through nested collections to the first leaf; its own list is not consulted),
// and with none when it has no parts. Valid while the geometry is not changed.
std::span<const RawPropertyKind> get_properties(const BufferedGeometryData& g) noexcept;

// Walks a geometry's attribute entries in order. Single geometries leave out entries whose
// value is NotSet; collections yield every entry of their own list. Valid while the
// geometry is not changed.
class AttributeIter {
public:
  AttributeIter(std::span<const AttributeEntry> entries, bool skip_not_set) noexcept
      : entries_(entries), skip_not_set_(skip_not_set) {}

  // The next entry, or null at the end.
  const AttributeEntry* next() noexcept;
  // The entry after skipping n yielded ones (NotSet entries that are left out do not count).
  const AttributeEntry* nth(std::size_t n) noexcept;
  // Lower and upper bound of the entries still to come.
  std::pair<std::size_t, std::size_t> size_hint() const noexcept;

private:
  std::span<const AttributeEntry> entries_;
  std::size_t pos_ = 0;
  bool skip_not_set_;
};
AttributeIter attribute_iter(const BufferedGeometryData& g) noexcept;

} // namespace wuv_geometry::buffered_geometry::geometry
