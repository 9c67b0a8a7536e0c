#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles_codec.hpp"
#include "wuv_storage/backend/tile_rows.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {

namespace {

using wuv_geometry::enums::GeometryType;
using wuv_geometry::passes::PassManager;

// A size hint comes from the producer; reserving more than this up front would let a wrong
// hint exhaust memory before a single point arrived. Tiles are far smaller.
constexpr std::size_t kMaxReservedPoints = std::size_t{1} << 20;

constexpr std::string_view kExpectedGeometry = "Expected geometry, but found property tile";
constexpr std::string_view kExpectedMesh = "expected mesh, but found something other";
constexpr std::string_view kExpectedPoints = "expected points, but found something other";
constexpr std::string_view kExpectedPointsOrMesh =
    "expected points or mesh, but found something other";

constexpr std::uint16_t kPointsTag = 0;
constexpr std::uint16_t kMeshTag = 1;
constexpr std::uint16_t kMaxGeometryTag = 2;

wuv::Report storage_report(StorageError error) { return wuv::Report(std::move(error)); }

} // namespace

// ---- Coordinate lists -------------------------------------------------------------------

wuv::Result<void> check_list_length(std::size_t n, std::string_view what) {
  if (n <= kMaxListElements) return {};
  return std::unexpected(storage_report(storage_error::InvalidTileSet{
      fmt::format("Too many {} for one tile: {} (at most {})", what, n, kMaxListElements)}));
}

void write_point_arrays(schema::PointArrays::Builder arrays, const Coordinates& coordinates) {
  const auto n = static_cast<unsigned>(coordinates.x.size());
  auto x = arrays.initX(n);
  auto y = arrays.initY(n);
  auto z = arrays.initZ(n);
  for (unsigned i = 0; i < n; ++i) {
    x.set(i, coordinates.x[i]);
    y.set(i, coordinates.y[i]);
    z.set(i, coordinates.z[i]);
  }
}

wuv::Result<Coordinates> read_point_arrays(schema::PointArrays::Reader arrays) {
  const auto copy = [](capnp::List<double>::Reader list) {
    std::vector<double> values(list.size());
    for (unsigned i = 0; i < list.size(); ++i) values[i] = list[i];
    return values;
  };
  try {
    Coordinates coordinates;
    coordinates.x = copy(arrays.getX());
    coordinates.y = copy(arrays.getY());
    coordinates.z = copy(arrays.getZ());
    return coordinates;
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

wuv::Result<PointIterator> loaded_points(Coordinates coordinates, const PassManager& passes) {
  const std::size_t n =
      std::min({coordinates.x.size(), coordinates.y.size(), coordinates.z.size()});
  coordinates.x.resize(n);
  coordinates.y.resize(n);
  coordinates.z.resize(n);
  WUV_TRY(passes.batch_point_pass->apply(coordinates.x, coordinates.y, coordinates.z));
  return PointIterator(std::move(coordinates), passes);
}

// ---- Point iterator ---------------------------------------------------------------------

PointIterator::PointIterator(Coordinates coordinates, PassManager passes)
    : coordinates_(std::move(coordinates)), passes_(std::move(passes)) {}

std::size_t PointIterator::size_hint() const noexcept {
  const std::size_t n =
      std::min({coordinates_.x.size(), coordinates_.y.size(), coordinates_.z.size()});
  return n > next_ ? n - next_ : 0;
}

std::optional<wuv::Result<Point>> PointIterator::next() {
  if (size_hint() == 0) return std::nullopt;
  Point point{coordinates_.x[next_], coordinates_.y[next_], coordinates_.z[next_]};
  ++next_;
  if (auto moved = passes_.single_point_pass->apply(point); !moved) {
    return wuv::Result<Point>(std::unexpected(std::move(moved).error()));
  }
  return wuv::Result<Point>(point);
}

std::size_t PointIterator::advance_by(std::size_t n) {
  for (std::size_t taken = 0; taken < n; ++taken) {
    if (!next()) return n - taken;
  }
  return 0;
}

std::optional<wuv::Result<Point>> PointIterator::nth(std::size_t n) {
  if (advance_by(n) != 0) return std::nullopt;
  return next();
}

// ---- Writing ----------------------------------------------------------------------------

wuv::Result<Coordinates> collect_points(PointStream& points, const PassManager& passes) {
  const SizeHint hint = points.size_hint();
  const std::size_t capacity = std::min(hint.upper.value_or(hint.lower), kMaxReservedPoints);
  Coordinates coordinates;
  coordinates.x.reserve(capacity);
  coordinates.y.reserve(capacity);
  coordinates.z.reserve(capacity);
  while (auto item = points.next()) {
    if (!*item) return std::unexpected(std::move(*item).error());
    Point point = **item;
    WUV_TRY(passes.single_point_pass->apply(point));
    WUV_TRY(check_list_length(coordinates.x.size() + 1, "points"));
    coordinates.x.push_back(point.x);
    coordinates.y.push_back(point.y);
    coordinates.z.push_back(point.z);
  }
  WUV_TRY(passes.batch_point_pass->apply(coordinates.x, coordinates.y, coordinates.z));
  return coordinates;
}

wuv::Result<WriteResult> store_pointset(const Context& ctx, std::string directory,
                                        const PassManager& passes,
                                        std::unique_ptr<PointStream> points) {
  const auto span = WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_pointset").entered();
  if (!points) return std::unexpected(storage_report(storage_error::NoStream{}));
  const Coordinates coordinates = WUV_TRY(collect_points(*points, passes));
  points.reset();

  auto message = new_message_builder();
  try {
    // Build order (envelope, geometry, point struct, x, y, z) fixes the stored bytes.
    auto geometry = start_member<TileContent::Geometry>(*message);
    write_point_arrays(geometry.initPoints(), coordinates);
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  return write_tile_object(*message, ctx, directory, "points");
}

// ---- Reading ----------------------------------------------------------------------------

wuv::Result<PointIterator> load_point_set(
    const Context& ctx, const wuv_database::versioning::geometry_tile::GeometryTile& tile,
    GeometryType kind, const PassManager& passes) {
  const auto span = WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::load_point_set").entered();
  WUV_TRY(check_storage_kind(stored_kind(tile)));
  const WriteResult stored = WUV_TRY(write_result_of_tile(tile));
  return load_points(ctx, tile, stored, kind, passes);
}

wuv::Result<PointIterator> load_points(
    const Context& ctx, const wuv_database::versioning::geometry_tile::GeometryTile& tile,
    const WriteResult& stored, GeometryType kind, const PassManager& passes) {
  const auto decoded = WUV_TRY(read_tile_object(ctx, stored));
  // The span covers the checks, the copy of the coordinates and the batch pass.
  const auto span = WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::load_points").entered();
  const std::string_view filename = tile.filename ? *tile.filename : stored.identifier;
  const auto geometry =
      WUV_TRY(read_member<TileContent::Geometry>(*decoded, filename, kExpectedGeometry));
  Coordinates coordinates;
  try {
    const auto tag = static_cast<std::uint16_t>(geometry.which());
    if (tag > kMaxGeometryTag) return std::unexpected(discriminant_not_in_format(tag));
    schema::PointArrays::Reader arrays;
    switch (kind) {
    case GeometryType::Tin:
    case GeometryType::MultiLine:
    case GeometryType::Tetrahedral: {
      if (tag != kMeshTag) return std::unexpected(wrong_member(kExpectedMesh, filename));
      schema::MeshArrays::Reader mesh;
      try {
        mesh = geometry.getMesh();
      } catch (const kj::Exception&) {
        return std::unexpected(wrong_member(kExpectedMesh, filename));
      }
      arrays = mesh.getVertices();
      break;
    }
    case GeometryType::PointSet:
    case GeometryType::SGrid:
      if (tag != kPointsTag) return std::unexpected(wrong_member(kExpectedPoints, filename));
      try {
        arrays = geometry.getPoints();
      } catch (const kj::Exception&) {
        return std::unexpected(wrong_member(kExpectedPoints, filename));
      }
      break;
    default: return std::unexpected(wrong_member(kExpectedPointsOrMesh, filename));
    }
    coordinates = WUV_TRY(read_point_arrays(arrays));
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  // The iterator owns copies of the coordinates, so the message may go before it is used.
  return loaded_points(std::move(coordinates), passes);
}

} // namespace wuv_storage::backend::capnp_backend
