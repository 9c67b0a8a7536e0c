// Appending loaded k-d tile parts of a point set or mesh to the geometry being assembled: each
// part's vertices are recognised across parts (by vertex id when the part carries ids, else by
// exact position), its primitives are rewritten onto the merged numbering, primitives that
// collapse are dropped, and property values follow the vertices and primitives kept.
// Blocking; one accumulator (and its target) is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "wuv/cow.hpp"
#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"

namespace wuv_storage::backend::capnp_backend {
struct MeshTile;
class PointIterator;
} // namespace wuv_storage::backend::capnp_backend

namespace wuv_storage::tiling::kd_tiling {

using wuv_geometry::buffered_geometry::geometry::BufferedGeometryData;
using wuv_geometry::buffered_geometry::geometry::GeometryKind;
using wuv_geometry::properties::PropertyAttachment;
using wuv_geometry::properties::PropertyContainer;
using wuv_geometry::properties::PropertyKind;
using MergePoint = wuv_geometry::buffered_geometry::Point;

// Texts of the merge's failures (all reported as InvalidTileSet with the text).
inline constexpr std::string_view kMergeNotImplemented = "not implemented";
inline constexpr std::string_view kPropertyNotFound = "Property not found while merging tiles";
inline constexpr std::string_view kPropertyTypeMismatch = "Failed to merge property tiles";

// ---- The part ------------------------------------------------------------------------------

// A part property's values: an in-memory container (read at any index) or a tile's lazy
// iterator (read forward once; Timestamp values arrive as Integer milliseconds and are accepted
// by a Timestamp target property).
using PartValues = std::variant<PropertyContainer, backend::capnp_backend::PropertyValueIter>;

struct PartProperty {
  std::string name;
  PropertyAttachment attachment = PropertyAttachment::Vertex;
  PartValues values;
};

// The primitives of a part, by arity (none for point sets). Shared with the geometry they come
// from, never written.
using PartPrimitives =
    std::variant<std::monostate, wuv::Cow<std::vector<std::array<std::uint64_t, 2>>>,
                 wuv::Cow<std::vector<std::array<std::uint64_t, 3>>>,
                 wuv::Cow<std::vector<std::array<std::uint64_t, 4>>>>;

// One loaded part: its kind, its own points, primitives with part-local vertex indices, the
// vertex id of each point when the tile stored ids (entries beyond the point count are not
// read), and its properties. Anything in it may be damaged; merge checks before it reads.
struct MeshPart {
  GeometryKind kind = GeometryKind::PointSet;
  wuv::Cow<std::vector<MergePoint>> points;
  PartPrimitives primitives;
  std::optional<std::vector<std::uint64_t>> ids;
  std::vector<PartProperty> properties;
};

// The part of an in-memory geometry, sharing its point, primitive and property stores (no
// copy). Geometry kinds without points and primitives (grids, collections) give a part of that
// kind without content, which merge refuses.
MeshPart part_of(const BufferedGeometryData& geometry,
                 std::optional<std::vector<std::uint64_t>> ids);

// The part of a loaded mesh tile of `kind` (Tin, MultiLine, Segy2D, Tetrahedral): its vertices
// and primitives are read to the end. Fails with the tile's first failing item, or with
// InvalidTileSet for a primitive whose vertex count is not the kind's arity or for a kind
// without primitives.
wuv::Result<MeshPart> part_of_mesh_tile(GeometryKind kind, backend::capnp_backend::MeshTile tile,
                                        std::vector<PartProperty> properties);

// The part of a loaded point tile (a PointSet part), its points read to the end.
wuv::Result<MeshPart> part_of_point_tile(backend::capnp_backend::PointIterator points,
                                         std::vector<PartProperty> properties);

// ---- The target ----------------------------------------------------------------------------

// Where merged parts go: the geometry assembled in memory, or (later) a sender that streams
// every appended element straight to a client. Appends may block (a sender waiting for room);
// their index is the number of elements of that list appended before.
class MergeTarget {
public:
  virtual ~MergeTarget() = default;

  virtual GeometryKind kind() const = 0;
  // Room for n more elements; a hint only.
  virtual void reserve_vertices(std::size_t n) = 0;
  virtual void reserve_primitives(std::size_t n) = 0;
  virtual wuv::Result<std::uint64_t> add_vertex(const MergePoint& point) = 0;
  // `indices` holds as many indices as the target kind's arity.
  virtual wuv::Result<std::uint64_t> add_primitive(std::span<const std::uint64_t> indices) = 0;

  // The target's properties, in their fixed order; the merge never adds or removes one.
  virtual std::size_t property_count() const = 0;
  virtual std::string_view property_name(std::size_t property) const = 0;
  virtual PropertyKind property_kind(std::size_t property) const = 0;
  // Appends `values` (entries in order, missing ones missing) to property `property`; they
  // have the property's kind.
  virtual wuv::Result<void> append_values(std::size_t property, PropertyContainer values) = 0;
};

// The in-memory target: a PointSet, Tin, MultiLine, Tetrahedral or Segy2D geometry. Its point
// and primitive lists and its property stores are copy-on-write: other holders of them keep
// seeing what they saw. Another geometry kind is accepted here and refused by merge.
class InMemoryTarget final : public MergeTarget {
public:
  // REQUIRES: `geometry` outlives the target and is not otherwise touched while it is used.
  explicit InMemoryTarget(BufferedGeometryData& geometry) noexcept : geometry_(geometry) {}

  GeometryKind kind() const override { return geometry_.kind(); }
  void reserve_vertices(std::size_t n) override;
  void reserve_primitives(std::size_t n) override;
  wuv::Result<std::uint64_t> add_vertex(const MergePoint& point) override;
  wuv::Result<std::uint64_t> add_primitive(std::span<const std::uint64_t> indices) override;
  std::size_t property_count() const override;
  std::string_view property_name(std::size_t property) const override;
  PropertyKind property_kind(std::size_t property) const override;
  wuv::Result<void> append_values(std::size_t property, PropertyContainer values) override;

private:
  BufferedGeometryData& geometry_;
};

// ---- The accumulator -----------------------------------------------------------------------

// A vertex position as a table key: -0.0 is stored as +0.0. Positions with a NaN coordinate
// never enter the table (they never match).
struct PositionKey {
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};
struct PositionHash {
  std::size_t operator()(const PositionKey& key) const noexcept;
};
struct VertexIdHash {
  std::size_t operator()(std::uint64_t id) const noexcept;
};

// What carries over from part to part of one load: the ids of the vertices that parts with
// ids added (in the order added), the target, and the two tables that recognise vertices
// (they only grow). Made once per load; used by one thread at a time.
struct MeshAccumulator {
  explicit MeshAccumulator(MergeTarget& target) noexcept : target(target) {}

  std::vector<std::uint64_t> merged_ids;
  MergeTarget& target;
  std::unordered_map<PositionKey, std::uint64_t, PositionHash> positions;
  std::unordered_map<std::uint64_t, std::uint64_t, VertexIdHash> ids;
};

// ---- Merging -------------------------------------------------------------------------------

// Appends one part to the accumulator's target, inside the INFO span
// "wuv_storage::tiling::kd_tiling::merge". The whole part is checked before anything is
// appended: a target of another kind than PointSet, Tin, MultiLine, Tetrahedral, Segy2D or a
// part of another kind (kMergeNotImplemented), primitives of the wrong arity or with a vertex
// index not below the point count, fewer ids than points, a property whose value count is not
// its part's point or primitive count, a target property the part lacks (kPropertyNotFound)
// or holds with another value type (kPropertyTypeMismatch) all fail with InvalidTileSet and
// change nothing. Later failures (an undecodable tile value, a failing target append) leave
// what was appended in the target and the accumulator; the caller discards the target.
// Point-set parts are appended whole (no de-duplication; ids are not read).
wuv::Result<void> merge(MeshAccumulator& accumulator, MeshPart part);

// The same for an in-memory part geometry (shares its stores; see part_of).
wuv::Result<void> merge(MeshAccumulator& accumulator, const BufferedGeometryData& part,
                        std::optional<std::vector<std::uint64_t>> ids);

// Appends, to every target property in the target's order, the entries of the part property
// of the same name (first match, names compared byte for byte) at the indices of
// `vertex_indices` (Vertex part properties) or `primitive_indices` (Primitive ones), in order.
// Part properties the target lacks are ignored. REQUIRES (checked, InvalidTileSet): every index
// is below its property's value count and the indices ascend; failures as for merge.
wuv::Result<void> merge_tile_properties(MergeTarget& target,
                                        std::span<PartProperty> part_properties,
                                        std::span<const std::uint64_t> vertex_indices,
                                        std::span<const std::uint64_t> primitive_indices);

} // namespace wuv_storage::tiling::kd_tiling
