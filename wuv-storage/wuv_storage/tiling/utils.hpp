// Writing a geometry's properties beside its tiles: pairs the feature class's property
// definitions with the geometry's properties by position, checks their value types, and makes
// one write task per good pair through a writer the tiler supplies (the mesh-tile writer
// below, or the grid tiler's property writer). The tasks come back as an ordered set whose
// results follow definition order. Plain functions; the set belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/core/property.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"
#include "wuv_storage/backend/write_result.hpp"

namespace wuv_storage::backend {
class TileBackend;
}

namespace wuv_storage::tiling::utils {

inline constexpr std::string_view kLogTarget = "wuv_storage::tiling::utils";

using wuv_database::core::property::Property;
using wuv_database::core::property::PropertyType;
using wuv_geometry::buffered_geometry::RawPropertyKind;
using wuv_geometry::properties::PropertyKind;

// The feature class's definitions by position; an empty entry means "no definition here".
// Shared and read-only for a whole tiling run.
using PropertyDefinitions = std::vector<std::optional<Property>>;

// The stored definition type that names the same kind of value as `kind` (the two
// enumerations number their kinds differently).
PropertyType stored_type_of(PropertyKind kind) noexcept;

// ---- Ordered task set ------------------------------------------------------------------------

// Tasks whose results come out strictly in the order they were added. A task runs when the
// set reaches it; a task added as finished (a failure known up front) just yields its result.
// The first failure ends the set: the tasks after it are dropped without running.
template <class T>
class OrderedTasks {
public:
  using Task = std::function<wuv::Result<T>()>;

  void add(Task task) { entries_.emplace_back(std::in_place_index<0>, std::move(task)); }
  void add_finished(wuv::Result<T> result) {
    entries_.emplace_back(std::in_place_index<1>, std::move(result));
  }

  // Tasks added, including those already yielded.
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  // The next result in order (running its task now), or nothing once all were yielded or a
  // failure was.
  std::optional<wuv::Result<T>> next() {
    if (ended_ || next_ >= entries_.size()) return std::nullopt;
    auto& entry = entries_[next_++];
    wuv::Result<T> result = entry.index() == 0
                                ? wuv::catch_panic(std::get<0>(entry))
                                : std::move(std::get<1>(entry));
    entry.template emplace<0>(); // release what the task held
    if (!result) ended_ = true;
    return result;
  }

  // Every result in order, or the first failure.
  wuv::Result<std::vector<T>> collect() {
    std::vector<T> out;
    out.reserve(entries_.size() - next_);
    while (auto result = next()) {
      if (!*result) return std::unexpected(std::move(result->error()));
      out.push_back(std::move(**result));
    }
    return out;
  }

private:
  std::vector<std::variant<Task, wuv::Result<T>>> entries_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

// ---- Pairing ---------------------------------------------------------------------------------

// What the pairing reads of a geometry property. A geometry form whose properties are not
// RawPropertyKind values provides its own `facts_of` overload.
struct PropertyFacts {
  std::string_view name;
  PropertyKind kind = PropertyKind::Integer;
};
PropertyFacts facts_of(const RawPropertyKind& property) noexcept;

// One present definition position: the property to write, or none when the geometry has no
// property there or its type differs (both end in FeaturePropertyNotFound for the id).
struct Pairing {
  std::int64_t definition_id = 0;
  std::optional<std::size_t> property; // index into the property list
  friend bool operator==(const Pairing&, const Pairing&) = default;
};

// The pairing of write_properties, with its log lines (DEBUG "write property: {}" per good
// pair, ERROR "Property type mismatch {} - {}:{}" per mismatch). Positions with an empty
// definition, and properties beyond the definitions, give no entry.
std::vector<Pairing> pair_properties(std::span<const std::optional<Property>> definitions,
                                     std::span<const PropertyFacts> properties);

// The failure of a definition position without a writable property.
wuv::Report property_not_found(std::int64_t definition_id);

// Writes one property (of a good pair) for the definition `definition_id`; called when the set
// reaches the pair's task.
template <class T, class P = RawPropertyKind>
using PropertyWriter = std::function<wuv::Result<T>(std::int64_t definition_id, const P& property)>;

// One task per present definition, in definition order: the writer's call for a good pair, a
// finished FeaturePropertyNotFound otherwise. Nothing is written before the set is polled.
// The properties (and whatever the writer borrows) must outlive the set.
template <class T, class P = RawPropertyKind>
OrderedTasks<T> write_properties(
    std::type_identity_t<std::span<const std::optional<Property>>> definitions,
    std::type_identity_t<std::span<const P>> properties, PropertyWriter<T, P> writer) {
  std::vector<PropertyFacts> facts;
  facts.reserve(properties.size());
  for (const P& property : properties) facts.push_back(facts_of(property));
  auto shared_writer = std::make_shared<const PropertyWriter<T, P>>(std::move(writer));
  OrderedTasks<T> tasks;
  for (const Pairing& pairing : pair_properties(definitions, facts)) {
    if (!pairing.property) {
      tasks.add_finished(std::unexpected(property_not_found(pairing.definition_id)));
      continue;
    }
    const P* property = &properties[*pairing.property];
    tasks.add([shared_writer, property, id = pairing.definition_id]() {
      return (*shared_writer)(id, *property);
    });
  }
  return tasks;
}

// ---- Mesh-tile writer ------------------------------------------------------------------------

// The typed values of `container` at the positions of `first`, then of `second`, read when
// the view is read (nothing is copied). Both lists and the container must outlive the view.
// Callers check the positions first (check_positions): an index beyond the container is a
// programming error when read.
backend::capnp_backend::PropertyValuesView typed_view(
    const wuv_geometry::properties::PropertyContainer& container,
    std::span<const std::uint64_t> first, std::span<const std::uint64_t> second = {});

// Fails ("Expect property `{name}` to hold a value at index {i}, it holds {n}") when an index
// of a list lies beyond the container.
wuv::Result<void> check_positions(std::string_view property_name,
                                  const wuv_geometry::properties::PropertyContainer& container,
                                  std::span<const std::uint64_t> first,
                                  std::span<const std::uint64_t> second = {});

// The elements of one k-d tile. Point sets have only their point indices (`vertices_first`)
// and take every property value at them. Meshes take a property aligned per vertex (code 0)
// at the first then the second vertex part, any other property at the primitives.
struct MeshTileIndices {
  std::span<const std::uint64_t> vertices_first;
  std::span<const std::uint64_t> vertices_second;
  std::span<const std::uint64_t> primitives;
  bool point_set = false;
};

// Stores one property tile of the tile `tile_name` through the backend, named after the
// property; the result's corresponding_id is the definition's id.
wuv::Result<backend::WriteResult> write_tile_property(const backend::TileBackend& backend,
                                                      const std::string& tile_name,
                                                      const MeshTileIndices& indices,
                                                      std::int64_t definition_id,
                                                      const RawPropertyKind& property);

// The writer for write_properties over one k-d tile. The index lists are borrowed: keep them
// alive while the tasks run.
PropertyWriter<backend::WriteResult> mesh_tile_writer(
    std::string tile_name, std::shared_ptr<const backend::TileBackend> backend,
    MeshTileIndices indices);

// ---- Grid writer -----------------------------------------------------------------------------

// A grid property writer: writes all tiles of one property of one grid, in tile order.
using GridPropertyWriter = PropertyWriter<std::vector<backend::WriteResult>>;

// The writer the properties of an s-grid use: the one over the node bound when its properties
// are aligned per node (alignment code 1), else the one over the cell bound.
GridPropertyWriter sgrid_property_writer(bool node_aligned, GridPropertyWriter node_bound_writer,
                                         GridPropertyWriter cell_bound_writer);

} // namespace wuv_storage::tiling::utils
