#include "wuv_storage/tiling/utils.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::utils {

namespace capnp_backend = backend::capnp_backend;
using wuv_geometry::properties::PropertyAttachment;
using wuv_geometry::properties::PropertyContainer;

// The tile writers take positions as std::size_t; the tilers hold them as 64-bit indices.
static_assert(std::is_same_v<std::size_t, std::uint64_t>);

PropertyType stored_type_of(PropertyKind kind) noexcept {
  switch (kind) {
  case PropertyKind::Integer: return PropertyType::Int;
  case PropertyKind::Float64: return PropertyType::Float64;
  case PropertyKind::Float32: return PropertyType::Float32;
  case PropertyKind::Bool: return PropertyType::Bool;
  case PropertyKind::String: return PropertyType::String;
  case PropertyKind::VecInt: return PropertyType::VecInt;
  case PropertyKind::VecFloat64: return PropertyType::VecFloat64;
  case PropertyKind::VecFloat32: return PropertyType::VecFloat32;
  case PropertyKind::VecBool: return PropertyType::VecBool;
  case PropertyKind::Timestamp: return PropertyType::Timestamp;
  }
  return PropertyType::Int; // unreachable: every kind is listed
}

PropertyFacts facts_of(const RawPropertyKind& property) noexcept {
  return PropertyFacts{property.property.name, property.property.data.kind()};
}

std::vector<Pairing> pair_properties(std::span<const std::optional<Property>> definitions,
                                     std::span<const PropertyFacts> properties) {
  std::vector<Pairing> pairings;
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const std::optional<Property>& definition = definitions[i];
    if (!definition) continue;
    if (i >= properties.size()) {
      pairings.push_back(Pairing{definition->id, std::nullopt});
      continue;
    }
    const PropertyFacts& property = properties[i];
    const PropertyType type = stored_type_of(property.kind);
    if (type != definition->property_type) {
      WUV_ERROR("Property type mismatch {} - {}:{}", wuv::dbg(*definition), property.name,
                wuv::dbg(type));
      pairings.push_back(Pairing{definition->id, std::nullopt});
      continue;
    }
    WUV_DEBUG("write property: {}", property.name);
    pairings.push_back(Pairing{definition->id, i});
  }
  return pairings;
}

wuv::Report property_not_found(std::int64_t definition_id) {
  return wuv::Report(StorageError{storage_error::FeaturePropertyNotFound{definition_id}});
}

// ---- Mesh-tile writer ------------------------------------------------------------------------

namespace {

template <class V>
capnp_backend::ValuesView<V> joined(capnp_backend::ValuesView<V> first,
                                    capnp_backend::ValuesView<V> second) {
  const std::size_t first_len = first.len;
  capnp_backend::ValuesView<V> out;
  out.len = first.len + second.len;
  out.get = [first = std::move(first.get), second = std::move(second.get),
             first_len](std::size_t i) -> std::optional<V> {
    return i < first_len ? first(i) : second(i - first_len);
  };
  return out;
}

} // namespace

capnp_backend::PropertyValuesView typed_view(const PropertyContainer& container,
                                             std::span<const std::uint64_t> first,
                                             std::span<const std::uint64_t> second) {
  capnp_backend::PropertyValuesView first_view = capnp_backend::values_view(container, first);
  if (second.empty()) return first_view;
  capnp_backend::PropertyValuesView second_view = capnp_backend::values_view(container, second);
  return std::visit(
      [&second_view](auto& view) -> capnp_backend::PropertyValuesView {
        using View = std::remove_cvref_t<decltype(view)>;
        return joined(std::move(view), std::move(std::get<View>(second_view)));
      },
      first_view);
}

wuv::Result<void> check_positions(std::string_view property_name,
                                  const PropertyContainer& container,
                                  std::span<const std::uint64_t> first,
                                  std::span<const std::uint64_t> second) {
  const std::size_t len = wuv_geometry::properties::len(container);
  for (const auto list : {first, second}) {
    const auto beyond =
        std::find_if(list.begin(), list.end(), [len](std::uint64_t i) { return i >= len; });
    if (beyond != list.end())
      return std::unexpected(wuv::Report::message(
          fmt::format("Expect property `{}` to hold a value at index {}, it holds {}",
                      property_name, *beyond, len)));
  }
  return {};
}

wuv::Result<backend::WriteResult> write_tile_property(const backend::TileBackend& backend,
                                                      const std::string& tile_name,
                                                      const MeshTileIndices& indices,
                                                      std::int64_t definition_id,
                                                      const RawPropertyKind& property) {
  const bool per_vertex =
      indices.point_set || property.attachment == PropertyAttachment::Vertex;
  const std::span<const std::uint64_t> first =
      per_vertex ? indices.vertices_first : indices.primitives;
  const std::span<const std::uint64_t> second =
      per_vertex && !indices.point_set ? indices.vertices_second
                                       : std::span<const std::uint64_t>{};
  const PropertyContainer& values = property.property.data;
  WUV_TRY(check_positions(property.property.name, values, first, second));
  backend::WriteResult written = WUV_TRY(
      backend.store_property(tile_name, property.property.name, typed_view(values, first, second)));
  written.corresponding_id = backend::CorrespondingId{definition_id};
  return written;
}

PropertyWriter<backend::WriteResult> mesh_tile_writer(
    std::string tile_name, std::shared_ptr<const backend::TileBackend> backend,
    MeshTileIndices indices) {
  return [tile_name = std::move(tile_name), backend = std::move(backend),
          indices](std::int64_t definition_id, const RawPropertyKind& property) {
    return write_tile_property(*backend, tile_name, indices, definition_id, property);
  };
}

// ---- Grid writer -----------------------------------------------------------------------------

GridPropertyWriter sgrid_property_writer(bool node_aligned, GridPropertyWriter node_bound_writer,
                                         GridPropertyWriter cell_bound_writer) {
  return node_aligned ? std::move(node_bound_writer) : std::move(cell_bound_writer);
}

} // namespace wuv_storage::tiling::utils
