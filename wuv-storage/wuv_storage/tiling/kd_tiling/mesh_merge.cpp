#include "wuv_storage/tiling/kd_tiling/mesh_merge.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_storage/backend/capnp_backend/mesh_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling {

namespace properties = wuv_geometry::properties;
using wuv_geometry::buffered_geometry::geometry::BufferedMesh;
using wuv_geometry::buffered_geometry::geometry::metadata;
using wuv_geometry::buffered_geometry::geometry::payload_if;

namespace {

wuv::Report invalid(std::string message) {
  return wuv::Report(StorageError{storage_error::InvalidTileSet{std::move(message)}});
}

// Vertices per primitive of the kinds merged here; 0 for point sets, nothing for the rest.
std::optional<std::size_t> arity_of(GeometryKind kind) {
  switch (kind) {
  case GeometryKind::PointSet:
    return 0;
  case GeometryKind::MultiLine:
  case GeometryKind::Segy2D:
    return 2;
  case GeometryKind::Tin:
    return 3;
  case GeometryKind::Tetrahedral:
    return 4;
  default:
    return std::nullopt;
  }
}

// Calls fn with the primitive list of the part (a std::vector<std::array<u64, N>>), or with an
// empty std::span of arrays of `arity` when the part has none.
template <class F>
decltype(auto) with_primitives(const PartPrimitives& primitives, F&& fn) {
  return std::visit(
      [&](const auto& held) -> decltype(auto) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>)
          return fn(std::span<const std::array<std::uint64_t, 2>>{});
        else
          return fn(std::span(held.get()));
      },
      primitives);
}

std::size_t primitive_count(const PartPrimitives& primitives) {
  return with_primitives(primitives, [](auto list) { return list.size(); });
}

std::size_t value_count(const PartValues& values) {
  return std::visit(
      [](const auto& held) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, PropertyContainer>)
          return properties::len(held);
        else
          return std::visit([](const auto& iter) { return iter.remaining(); }, held);
      },
      values);
}

// The kind the part's values are read as. Tile iterators give Timestamp values as Integer
// milliseconds, the store the in-memory Timestamp kind also keeps.
bool kind_fits(PropertyKind target, const PartValues& values) {
  if (const auto* container = std::get_if<PropertyContainer>(&values))
    return container->kind() == target;
  const auto iter_kind =
      backend::capnp_backend::kind_of(std::get<backend::capnp_backend::PropertyValueIter>(values));
  return iter_kind == target ||
         (target == PropertyKind::Timestamp && iter_kind == PropertyKind::Integer);
}

// For each target property, the position of the first part property of the same name.
wuv::Result<std::vector<std::size_t>> pair_properties(const MergeTarget& target,
                                                      std::span<const PartProperty> part) {
  std::vector<std::size_t> pairing;
  pairing.reserve(target.property_count());
  for (std::size_t p = 0; p < target.property_count(); ++p) {
    const std::string_view name = target.property_name(p);
    const auto found = std::find_if(part.begin(), part.end(),
                                    [&](const PartProperty& q) { return q.name == name; });
    if (found == part.end()) return std::unexpected(invalid(std::string(kPropertyNotFound)));
    if (!kind_fits(target.property_kind(p), found->values))
      return std::unexpected(invalid(std::string(kPropertyTypeMismatch)));
    pairing.push_back(static_cast<std::size_t>(found - part.begin()));
  }
  return pairing;
}

// Forward-only sources need ascending indices; every source needs them in range.
wuv::Result<void> check_indices(std::span<const std::uint64_t> indices, std::size_t count,
                                std::string_view name) {
  std::optional<std::uint64_t> previous;
  for (const std::uint64_t index : indices) {
    if (index >= count || (previous && index <= *previous))
      return std::unexpected(invalid(fmt::format(
          "Index {} does not select a value of property {:?} ({} values)", index, name, count)));
    previous = index;
  }
  return {};
}

// The entries of `values` at `indices`, as a new container of kind `kind`.
wuv::Result<PropertyContainer> select_values(PartValues& values, PropertyKind kind,
                                             std::span<const std::uint64_t> indices) {
  PropertyContainer selected = properties::new_container(kind);
  if (auto* container = std::get_if<PropertyContainer>(&values)) {
    properties::visit_values_mut(selected, [&](auto& out) {
      using Store = std::decay_t<decltype(out)>;
      const Store* in = properties::concrete<Store>(*container);
      if (in == nullptr) wuv::panic("Property kinds were checked before selecting values");
      out.reserve(indices.size());
      for (const std::uint64_t index : indices)
        out.push(properties::to_owned<typename Store::Item>(in->get(index)));
    });
    return selected;
  }
  auto& iter = std::get<backend::capnp_backend::PropertyValueIter>(values);
  wuv::Result<void> read = std::visit(
      [&](auto& source) -> wuv::Result<void> {
        using Item = typename std::decay_t<decltype(source)>::Item; // Result<optional<T>>
        using Value = typename Item::value_type::value_type;
        return properties::visit_values_mut(selected, [&](auto& out) -> wuv::Result<void> {
          using Store = std::decay_t<decltype(out)>;
          if constexpr (!std::is_same_v<typename Store::Item, Value>) {
            wuv::panic("Property kinds were checked before selecting values");
          } else {
            out.reserve(indices.size());
            std::uint64_t position = 0;
            for (const std::uint64_t index : indices) {
              std::optional<Item> item;
              if (source.skip(index - position) == 0) item = source.next();
              if (!item) return std::unexpected(invalid("A property tile ended before its count"));
              if (!*item) return std::unexpected(std::move(item->error()));
              out.push(std::move(**item));
              position = index + 1;
            }
            return {};
          }
        });
      },
      iter);
  if (!read) return std::unexpected(std::move(read.error()));
  return selected;
}

// Everything a part must satisfy before anything of it is appended.
wuv::Result<void> check_part(const MeshAccumulator& acc, const MeshPart& part) {
  const GeometryKind kind = acc.target.kind();
  const std::optional<std::size_t> arity = arity_of(kind);
  if (!arity || part.kind != kind)
    return std::unexpected(invalid(std::string(kMergeNotImplemented)));
  const std::size_t points = part.points->size();
  const bool primitives_fit = std::holds_alternative<std::monostate>(part.primitives) ||
                              (*arity != 0 && part.primitives.index() == *arity - 1);
  if (!primitives_fit)
    return std::unexpected(
        invalid(fmt::format("The primitives of a {} part do not have {} vertices each",
                            wuv::dbg(kind), *arity)));
  const std::size_t primitives = primitive_count(part.primitives);
  if (*arity != 0) {
    if (part.ids && part.ids->size() < points)
      return std::unexpected(invalid(fmt::format("A part has {} vertex ids for {} points",
                                                 part.ids->size(), points)));
    const bool in_range = with_primitives(part.primitives, [&](auto list) {
      for (const auto& primitive : list)
        for (const std::uint64_t v : primitive)
          if (v >= points) return false;
      return true;
    });
    if (!in_range)
      return std::unexpected(
          invalid(fmt::format("A primitive of a part refers to a vertex beyond its {} points",
                              points)));
  }
  for (const PartProperty& property : part.properties) {
    const bool per_vertex = property.attachment == PropertyAttachment::Vertex;
    const std::size_t expected = per_vertex ? points : primitives;
    const std::size_t count = value_count(property.values);
    if (count != expected)
      return std::unexpected(invalid(fmt::format(
          "Property {:?} of a part has {} values for {} {}", property.name, count, expected,
          per_vertex ? "vertices" : "primitives")));
  }
  WUV_TRY(pair_properties(acc.target, part.properties));
  return {};
}

PositionKey key_of(const MergePoint& p) {
  // Adding +0.0 turns -0.0 into +0.0 and leaves every other value as it is.
  return PositionKey{p.x + 0.0, p.y + 0.0, p.z + 0.0};
}

bool has_nan(const MergePoint& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

wuv::Result<void> merge_points(MeshAccumulator& acc, MeshPart& part) {
  const std::vector<MergePoint>& points = part.points.get();
  acc.target.reserve_vertices(points.size());
  for (const MergePoint& point : points) WUV_TRY(acc.target.add_vertex(point));
  std::vector<std::uint64_t> all(points.size());
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  return merge_tile_properties(acc.target, part.properties, all, {});
}

template <std::size_t N>
bool collapsed(const std::array<std::uint64_t, N>& p) {
  for (std::size_t a = 0; a < N; ++a)
    for (std::size_t b = a + 1; b < N; ++b)
      if (p[a] == p[b]) return true;
  return false;
}

template <std::size_t N>
wuv::Result<void> merge_mesh(MeshAccumulator& acc, MeshPart& part,
                             std::span<const std::array<std::uint64_t, N>> primitives) {
  const auto span = WUV_INFO_SPAN("wuv_storage::tiling::kd_tiling::merge_mesh").entered();
  MergeTarget& target = acc.target;
  const std::vector<MergePoint>& points = part.points.get();

  target.reserve_vertices(points.size());
  std::vector<std::uint64_t> vertex_map;
  vertex_map.reserve(points.size());
  std::vector<std::uint64_t> new_vertices;
  new_vertices.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const MergePoint& point = points[i];
    if (part.ids) {
      const std::uint64_t id = (*part.ids)[i];
      if (const auto found = acc.ids.find(id); found != acc.ids.end()) {
        vertex_map.push_back(found->second);
        continue;
      }
      new_vertices.push_back(i);
      acc.merged_ids.push_back(id);
      const std::uint64_t merged = WUV_TRY(target.add_vertex(point));
      acc.ids.emplace(id, merged);
      vertex_map.push_back(merged);
    } else if (has_nan(point)) {
      new_vertices.push_back(i);
      vertex_map.push_back(WUV_TRY(target.add_vertex(point)));
    } else {
      const PositionKey key = key_of(point);
      if (const auto found = acc.positions.find(key); found != acc.positions.end()) {
        vertex_map.push_back(found->second);
        continue;
      }
      new_vertices.push_back(i);
      const std::uint64_t merged = WUV_TRY(target.add_vertex(point));
      acc.positions.emplace(key, merged);
      vertex_map.push_back(merged);
    }
  }

  target.reserve_primitives(primitives.size());
  std::vector<std::uint64_t> kept;
  kept.reserve(primitives.size());
  for (std::size_t j = 0; j < primitives.size(); ++j) {
    std::array<std::uint64_t, N> rewritten;
    for (std::size_t k = 0; k < N; ++k) rewritten[k] = vertex_map[primitives[j][k]];
    if (collapsed(rewritten)) continue;
    kept.push_back(j);
    WUV_TRY(target.add_primitive(rewritten));
  }
  return merge_tile_properties(target, part.properties, new_vertices, kept);
}

// Room for n more without giving up geometric growth across many parts.
template <class T>
void reserve_more(std::vector<T>& list, std::size_t n) {
  if (list.capacity() - list.size() >= n) return;
  if (n > list.max_size() - list.size()) properties::detail::capacity_overflow();
  list.reserve(std::max(list.size() + n, std::min(list.max_size(), 2 * list.capacity())));
}

// Calls fn with the geometry's shared point list; false for kinds without one.
template <class F>
bool with_point_list(BufferedGeometryData& g, F&& fn) {
  if (auto* s = payload_if<GeometryKind::PointSet>(g)) return fn(*s), true;
  if (auto* m = payload_if<GeometryKind::Tin>(g)) return fn(*m), true;
  if (auto* m = payload_if<GeometryKind::MultiLine>(g)) return fn(*m), true;
  if (auto* m = payload_if<GeometryKind::Segy2D>(g)) return fn(*m), true;
  if (auto* m = payload_if<GeometryKind::Tetrahedral>(g)) return fn(*m), true;
  return false;
}

template <class F>
bool with_mesh(BufferedGeometryData& g, F&& fn) {
  if (auto* m = payload_if<GeometryKind::Tin>(g)) return fn(*m), true;
  if (auto* m = payload_if<GeometryKind::MultiLine>(g)) return fn(*m), true;
  if (auto* m = payload_if<GeometryKind::Segy2D>(g)) return fn(*m), true;
  if (auto* m = payload_if<GeometryKind::Tetrahedral>(g)) return fn(*m), true;
  return false;
}

wuv::Report no_such_list(GeometryKind kind, std::string_view what) {
  return invalid(fmt::format("A {} geometry has no {} list to merge into", wuv::dbg(kind), what));
}

} // namespace

// ---- The part ------------------------------------------------------------------------------

MeshPart part_of(const BufferedGeometryData& geometry,
                 std::optional<std::vector<std::uint64_t>> ids) {
  MeshPart part;
  part.kind = geometry.kind();
  part.ids = std::move(ids);
  if (const auto* s = payload_if<GeometryKind::PointSet>(geometry)) part.points = s->points;
  auto mesh = [&](const auto* m) {
    if (m == nullptr) return;
    part.points = m->points;
    part.primitives = m->primitives;
  };
  mesh(payload_if<GeometryKind::Tin>(geometry));
  mesh(payload_if<GeometryKind::MultiLine>(geometry));
  mesh(payload_if<GeometryKind::Segy2D>(geometry));
  mesh(payload_if<GeometryKind::Tetrahedral>(geometry));
  for (const auto& property : metadata(geometry).properties)
    part.properties.push_back(
        PartProperty{property.property.name, property.attachment, property.property.data});
  return part;
}

wuv::Result<MeshPart> part_of_mesh_tile(GeometryKind kind, backend::capnp_backend::MeshTile tile,
                                        std::vector<PartProperty> properties) {
  const std::optional<std::size_t> arity = arity_of(kind);
  if (!arity || *arity == 0) return std::unexpected(invalid(std::string(kMergeNotImplemented)));
  MeshPart part;
  part.kind = kind;
  part.ids = std::move(tile.ids);
  part.properties = std::move(properties);
  auto& points = part.points.make_mut();
  points.reserve(tile.vertices.size_hint());
  while (auto point = tile.vertices.next()) points.push_back(WUV_TRY(std::move(*point)));

  auto collect = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) -> wuv::Result<void> {
    std::vector<std::array<std::uint64_t, N>> list;
    while (auto item = tile.primitives.next()) {
      const backend::capnp_backend::PrimitiveIndices primitive = WUV_TRY(std::move(*item));
      if (primitive.count != N)
        return std::unexpected(invalid(fmt::format(
            "A primitive of a {} tile has {} vertices", wuv::dbg(kind), primitive.count)));
      std::array<std::uint64_t, N> indices;
      std::copy_n(primitive.indices.begin(), N, indices.begin());
      list.push_back(indices);
    }
    part.primitives = wuv::Cow<std::vector<std::array<std::uint64_t, N>>>(std::move(list));
    return {};
  };
  if (*arity == 2) WUV_TRY(collect(std::integral_constant<std::size_t, 2>{}));
  if (*arity == 3) WUV_TRY(collect(std::integral_constant<std::size_t, 3>{}));
  if (*arity == 4) WUV_TRY(collect(std::integral_constant<std::size_t, 4>{}));
  return part;
}

wuv::Result<MeshPart> part_of_point_tile(backend::capnp_backend::PointIterator points,
                                         std::vector<PartProperty> properties) {
  MeshPart part;
  part.kind = GeometryKind::PointSet;
  part.properties = std::move(properties);
  auto& list = part.points.make_mut();
  list.reserve(points.size_hint());
  while (auto point = points.next()) list.push_back(WUV_TRY(std::move(*point)));
  return part;
}

// ---- The in-memory target ------------------------------------------------------------------

void InMemoryTarget::reserve_vertices(std::size_t n) {
  with_point_list(geometry_, [&](auto& g) { reserve_more(g.points.make_mut(), n); });
}

void InMemoryTarget::reserve_primitives(std::size_t n) {
  with_mesh(geometry_, [&](auto& m) { reserve_more(m.primitives.make_mut(), n); });
}

wuv::Result<std::uint64_t> InMemoryTarget::add_vertex(const MergePoint& point) {
  std::uint64_t index = 0;
  if (!with_point_list(geometry_, [&](auto& g) {
        index = wuv_geometry::buffered_geometry::geometry::push_point(g, point);
      }))
    return std::unexpected(no_such_list(geometry_.kind(), "point"));
  return index;
}

wuv::Result<std::uint64_t> InMemoryTarget::add_primitive(std::span<const std::uint64_t> indices) {
  std::optional<std::uint64_t> index;
  with_mesh(geometry_, [&](auto& m) {
    using Primitive = typename std::decay_t<decltype(m)>::Primitive;
    if (indices.size() != std::tuple_size_v<Primitive>) return;
    Primitive primitive;
    std::copy(indices.begin(), indices.end(), primitive.begin());
    index = wuv_geometry::buffered_geometry::geometry::push_primitive(m, primitive);
  });
  if (!index) return std::unexpected(invalid("Could not recreate primitive"));
  return *index;
}

std::size_t InMemoryTarget::property_count() const {
  return metadata(geometry_).properties.size();
}

std::string_view InMemoryTarget::property_name(std::size_t property) const {
  return metadata(geometry_).properties.at(property).property.name;
}

PropertyKind InMemoryTarget::property_kind(std::size_t property) const {
  return metadata(geometry_).properties.at(property).property.data.kind();
}

wuv::Result<void> InMemoryTarget::append_values(std::size_t property, PropertyContainer values) {
  auto& list = metadata(geometry_).properties;
  if (property >= list.size() || list[property].property.data.kind() != values.kind())
    return std::unexpected(invalid(std::string(kPropertyTypeMismatch)));
  properties::append(list[property].property.data, values);
  return {};
}

// ---- The accumulator -----------------------------------------------------------------------

namespace {
std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}
std::uint64_t canonical_bits(double v) noexcept {
  if (std::isnan(v)) return 0x7FF8000000000000ULL;
  return std::bit_cast<std::uint64_t>(v + 0.0);
}
} // namespace

std::size_t PositionHash::operator()(const PositionKey& key) const noexcept {
  std::uint64_t h = mix(canonical_bits(key.x));
  h = mix(h ^ canonical_bits(key.y));
  h = mix(h ^ canonical_bits(key.z));
  return static_cast<std::size_t>(h);
}

std::size_t VertexIdHash::operator()(std::uint64_t id) const noexcept {
  return static_cast<std::size_t>(mix(id));
}

// ---- Merging -------------------------------------------------------------------------------

wuv::Result<void> merge(MeshAccumulator& accumulator, MeshPart part) {
  const auto span = WUV_INFO_SPAN("wuv_storage::tiling::kd_tiling::merge").entered();
  WUV_TRY(check_part(accumulator, part));
  if (part.kind == GeometryKind::PointSet) return merge_points(accumulator, part);
  return std::visit(
      [&](const auto& held) -> wuv::Result<void> {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
          const std::size_t arity = *arity_of(part.kind);
          if (arity == 2) return merge_mesh<2>(accumulator, part, {});
          if (arity == 3) return merge_mesh<3>(accumulator, part, {});
          return merge_mesh<4>(accumulator, part, {});
        } else {
          const auto& list = held.get();
          using Primitive = typename std::decay_t<decltype(list)>::value_type;
          return merge_mesh<std::tuple_size_v<Primitive>>(accumulator, part, std::span(list));
        }
      },
      part.primitives);
}

wuv::Result<void> merge(MeshAccumulator& accumulator, const BufferedGeometryData& part,
                        std::optional<std::vector<std::uint64_t>> ids) {
  return merge(accumulator, part_of(part, std::move(ids)));
}

wuv::Result<void> merge_tile_properties(MergeTarget& target,
                                        std::span<PartProperty> part_properties,
                                        std::span<const std::uint64_t> vertex_indices,
                                        std::span<const std::uint64_t> primitive_indices) {
  const std::vector<std::size_t> pairing = WUV_TRY(pair_properties(target, part_properties));
  auto indices_of = [&](const PartProperty& property) {
    return property.attachment == PropertyAttachment::Vertex ? vertex_indices : primitive_indices;
  };
  for (const std::size_t p : pairing) {
    const PartProperty& property = part_properties[p];
    WUV_TRY(check_indices(indices_of(property), value_count(property.values), property.name));
  }
  // A lazy source is read once: a second target property of the same name reuses its values.
  std::vector<std::optional<PropertyContainer>> selected(part_properties.size());
  for (std::size_t t = 0; t < pairing.size(); ++t) {
    const std::size_t p = pairing[t];
    PartProperty& property = part_properties[p];
    if (!selected[p])
      selected[p] = WUV_TRY(select_values(property.values, target.property_kind(t),
                                          indices_of(property)));
    WUV_TRY(target.append_values(t, *selected[p]));
  }
  return {};
}

} // namespace wuv_storage::tiling::kd_tiling
