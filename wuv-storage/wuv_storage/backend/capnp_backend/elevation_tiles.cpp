#include "wuv_storage/backend/capnp_backend/elevation_tiles.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "wuv/trace.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/property_helper.hpp"
#include "wuv_storage/backend/tile_rows.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {

namespace {

constexpr std::string_view kElevationKindWord = "elevations";

wuv::Result<WriteResult> write_elevation_tile(const Context& context, std::string_view directory,
                                              const ValuesView<double>& values) {
  auto message = new_message_builder();
  auto set = start_member<TileContent::Property>(*message);
  WUV_TRY(property_helper::write_float64_values(set, values));
  return write_tile_object(*message, context, directory, kElevationKindWord);
}

} // namespace

wuv::Result<WriteResult> store_elevation(const Context& context, std::string directory,
                                         const ValuesView<double>& values) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_elevation").entered();
  WUV_DEBUG("Storing elevation tile.");
  return write_elevation_tile(context, directory, values);
}

wuv::Result<WriteResult> store_elevation_stream(const Context& context, std::string directory,
                                                ElevationStreamSource source) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_elevation").entered();
  WUV_DEBUG("Storing elevation tile.");
  const ValueStream<double> stream = source ? source() : ValueStream<double>{};
  if (!stream) return std::unexpected(wuv::Report(StorageError{storage_error::NoStream{}}));
  std::vector<std::optional<double>> values;
  while (auto item = stream()) {
    if (!*item) return std::unexpected(std::move(*item).error());
    values.push_back(**item);
  }
  const ValuesView<double> view{values.size(),
                                [&values](std::size_t i) { return values[i]; }};
  return write_elevation_tile(context, directory, view);
}

wuv::Result<ElevationIter> load_elevation(
    const Context& context, const wuv_database::versioning::geometry_tile::ElevationTile& tile) {
  const auto span = WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::load_elevation").entered();
  WUV_TRY(check_storage_kind(stored_kind(tile)));
  const WriteResult stored = WUV_TRY(write_result_of_tile(tile));
  auto opened = WUV_TRY(open_tile<TileContent::Property>(
      context, stored_kind(tile), stored, "Expected property (elevation), but found another tile"));
  const auto layout = WUV_TRY(property_helper::read_property_variant(opened.member));
  if (const auto* dense = std::get_if<schema::Float64Dense::Reader>(&layout))
    return property_helper::open_float64_dense(std::move(opened.tile), *dense);
  if (const auto* sparse = std::get_if<schema::Float64Sparse::Reader>(&layout))
    return property_helper::open_float64_sparse(std::move(opened.tile), *sparse);
  return std::unexpected(wuv::Report::message("Elevation tile should be an f64 property"));
}

} // namespace wuv_storage::backend::capnp_backend
