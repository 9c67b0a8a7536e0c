#include "wuv_storage/backend/capnp_backend/mesh_tiles.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles_codec.hpp"
#include "wuv_storage/backend/tile_rows.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {

namespace {

using wuv_geometry::passes::PassManager;

constexpr std::string_view kExpectedGeometry = "Expected geometry, but found property tile";
constexpr std::string_view kExpectedMesh = "expected mesh, but found something other";

constexpr std::uint16_t kMeshTag = 1;
constexpr std::uint16_t kMaxGeometryTag = 2;
constexpr std::uint16_t kIdsTag = 1;
constexpr std::uint16_t kMaxIdTag = 1;
constexpr std::size_t kMaxPrimitiveIndices = 4;

wuv::Report storage_report(StorageError error) { return wuv::Report(std::move(error)); }

wuv::Result<std::vector<PrimitiveIndices>> collect_primitives(PrimitiveStream& primitives) {
  std::vector<PrimitiveIndices> collected;
  while (auto item = primitives.next()) {
    if (!*item) return std::unexpected(std::move(*item).error());
    if ((*item)->count > kMaxPrimitiveIndices) {
      return std::unexpected(storage_report(storage_error::InvalidTileSet{
          fmt::format("A primitive has at most {} vertex numbers, not {}", kMaxPrimitiveIndices,
                      (*item)->count)}));
    }
    WUV_TRY(check_list_length(collected.size() + 1, "primitives"));
    collected.push_back(**item);
  }
  return collected;
}

} // namespace

std::uint16_t primitive_kind_code(PrimitiveKind kind) noexcept {
  switch (kind) {
  case PrimitiveKind::Triangle: return 0;
  case PrimitiveKind::LineSegment: return 1;
  case PrimitiveKind::Tetrahedron: return 2;
  }
  return static_cast<std::uint16_t>(kind); // store_primitive_based refuses such a kind
}

// ---- Primitive iterator -----------------------------------------------------------------

struct PrimitiveIterator::State {
  std::shared_ptr<const DecodedTile> tile; // keeps `list` readable
  capnp::List<capnp::List<std::uint64_t>>::Reader list;
  std::size_t vertex_count = 0;
  unsigned next = 0;
};

PrimitiveIterator::PrimitiveIterator() noexcept = default;
PrimitiveIterator::PrimitiveIterator(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
PrimitiveIterator::PrimitiveIterator(PrimitiveIterator&&) noexcept = default;
PrimitiveIterator& PrimitiveIterator::operator=(PrimitiveIterator&&) noexcept = default;
PrimitiveIterator::~PrimitiveIterator() = default;

std::optional<wuv::Result<PrimitiveIndices>> PrimitiveIterator::next() {
  if (!state_ || state_->next >= state_->list.size()) return std::nullopt;
  const unsigned position = state_->next++;
  using Item = wuv::Result<PrimitiveIndices>;
  try {
    // Each element pointer is followed exactly once: the traversal limit has no slack.
    const auto inner = state_->list[position];
    if (inner.size() > kMaxPrimitiveIndices) {
      return Item(std::unexpected(wuv::Report(DecodeError{
          fmt::format("Primitive {} of the tile has {} vertex numbers; a primitive has at most {}",
                      position, inner.size(), kMaxPrimitiveIndices)})));
    }
    PrimitiveIndices primitive;
    primitive.count = static_cast<std::uint16_t>(inner.size());
    for (unsigned i = 0; i < inner.size(); ++i) {
      const std::uint64_t vertex = inner[i];
      if (vertex >= state_->vertex_count) {
        return Item(std::unexpected(wuv::Report(DecodeError{
            fmt::format("Primitive {} of the tile names vertex {}, but the tile has {} vertices",
                        position, vertex, state_->vertex_count)})));
      }
      primitive.indices[i] = vertex;
    }
    return Item(primitive);
  } catch (const kj::Exception& e) {
    return Item(std::unexpected(report_from_exception(e)));
  }
}

std::size_t PrimitiveIterator::advance_by(std::size_t n) {
  for (std::size_t taken = 0; taken < n; ++taken) {
    if (!next()) return n - taken;
  }
  return 0;
}

std::optional<wuv::Result<PrimitiveIndices>> PrimitiveIterator::nth(std::size_t n) {
  if (advance_by(n) != 0) return std::nullopt;
  return next();
}

// ---- Writing ----------------------------------------------------------------------------

wuv::Result<WriteResult> store_primitive_based(const Context& ctx, std::string directory,
                                               std::unique_ptr<PointStream> vertices,
                                               PrimitiveKind kind,
                                               std::unique_ptr<PrimitiveStream> primitives,
                                               const PassManager& passes,
                                               std::optional<std::vector<std::uint64_t>> ids) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_primitive_based").entered();
  if (!vertices || !primitives) {
    return std::unexpected(storage_report(storage_error::NoStream{}));
  }
  if (std::to_underlying(kind) > std::to_underlying(PrimitiveKind::Tetrahedron)) {
    return std::unexpected(storage_report(storage_error::InvalidTileSet{
        fmt::format("Unknown primitive kind {}", std::to_underlying(kind))}));
  }
  // Each stream is released as soon as its collection ends, failed or not.
  auto collected_vertices = collect_points(*vertices, passes);
  vertices.reset();
  if (!collected_vertices) return std::unexpected(std::move(collected_vertices).error());
  auto collected_primitives = collect_primitives(*primitives);
  primitives.reset();
  if (!collected_primitives) return std::unexpected(std::move(collected_primitives).error());
  if (ids) WUV_TRY(check_list_length(ids->size(), "ids"));

  auto message = new_message_builder();
  try {
    // The build order (envelope, geometry, mesh struct, ids, vertices, primitives) fixes the
    // stored bytes.
    auto geometry = start_member<TileContent::Geometry>(*message);
    auto mesh = geometry.initMesh();
    if (ids) {
      auto list = mesh.getIdList().initIds(static_cast<unsigned>(ids->size()));
      for (unsigned i = 0; i < ids->size(); ++i) list.set(i, (*ids)[i]);
      ids.reset();
    } else {
      mesh.getIdList().setNoIds();
    }
    write_point_arrays(mesh.initVertices(), *collected_vertices);
    const auto& prims = *collected_primitives;
    auto outer = mesh.initPrimitives(static_cast<unsigned>(prims.size()));
    for (unsigned i = 0; i < prims.size(); ++i) {
      auto inner = outer.init(i, prims[i].count);
      for (unsigned j = 0; j < prims[i].count; ++j) inner.set(j, prims[i].indices[j]);
    }
    mesh.setPrimitiveKind(primitive_kind_code(kind));
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  return write_tile_object(*message, ctx, directory, "mesh");
}

// ---- Reading ----------------------------------------------------------------------------

wuv::Result<MeshTile> load_primitive_based(
    const Context& ctx, const wuv_database::versioning::geometry_tile::GeometryTile& tile,
    const PassManager& passes) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::load_primitive_based").entered();
  WUV_TRY(check_storage_kind(stored_kind(tile)));
  const WriteResult stored = WUV_TRY(write_result_of_tile(tile));
  const std::string& filename = stored.identifier;

  auto decoded = WUV_TRY(read_tile_object(ctx, stored));
  // Mesh tiles of any schema version are read by this layout.
  const auto geometry = WUV_TRY(read_member<TileContent::Geometry>(
      *decoded, filename, kExpectedGeometry, VersionCheck::Skip));
  try {
    const auto tag = static_cast<std::uint16_t>(geometry.which());
    if (tag > kMaxGeometryTag) return std::unexpected(discriminant_not_in_format(tag));
    if (tag != kMeshTag) return std::unexpected(wrong_member(kExpectedMesh, filename));
    schema::MeshArrays::Reader mesh;
    try {
      mesh = geometry.getMesh();
    } catch (const kj::Exception&) {
      return std::unexpected(wrong_member(kExpectedMesh, filename));
    }

    MeshTile result;
    const auto id_list = mesh.getIdList();
    const auto id_tag = static_cast<std::uint16_t>(id_list.which());
    if (id_tag > kMaxIdTag) return std::unexpected(discriminant_not_in_format(id_tag));
    if (id_tag == kIdsTag) {
      const auto ids = id_list.getIds();
      std::vector<std::uint64_t> copied(ids.size());
      for (unsigned i = 0; i < ids.size(); ++i) copied[i] = ids[i];
      result.ids = std::move(copied);
    }

    Coordinates coordinates = WUV_TRY(read_point_arrays(mesh.getVertices()));
    const std::size_t vertex_count =
        std::min({coordinates.x.size(), coordinates.y.size(), coordinates.z.size()});
    result.vertices = WUV_TRY(loaded_points(std::move(coordinates), passes));

    auto state = std::make_unique<PrimitiveIterator::State>();
    state->list = mesh.getPrimitives();
    state->vertex_count = vertex_count;
    state->tile = std::move(decoded);
    result.primitives = PrimitiveIterator(std::move(state));
    return result;
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

} // namespace wuv_storage::backend::capnp_backend
