#include "wuv_storage/backend/capnp_backend/flag_tiles.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/core/geometry/other.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/tile_rows.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {

namespace {

template <TileContent K>
wuv::Result<WriteResult> store_flags(const Context& context, std::string_view directory,
                                     std::string_view kind_word,
                                     std::vector<std::uint8_t> flags) {
  // A list this long cannot be built (the library refuses 2^29 elements and more).
  if (flags.size() >= (std::size_t{1} << 29)) {
    return std::unexpected(wuv::Report(StorageError{storage_error::InvalidTileSet{
        fmt::format("Too many flag bytes for one tile: {}", flags.size())}}));
  }
  std::unique_ptr<capnp::MallocMessageBuilder> message = new_message_builder();
  try {
    auto member = start_member<K>(*message);
    auto bytes = member.initBytes(static_cast<unsigned>(flags.size()));
    for (unsigned i = 0; i < flags.size(); ++i) bytes.set(i, flags[i]);
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  flags = {};
  return write_tile_object(*message, context, directory, kind_word);
}

template <TileContent K, class Row>
wuv::Result<std::vector<std::uint8_t>> load_flags(const Context& context, const Row& tile,
                                                  std::string_view wrong_kind_message) {
  wuv::Result<WriteResult> stored = write_result_of_tile(tile);
  if (!stored) {
    // A row recorded with another storage kind is refused as such, whatever else is wrong.
    WUV_TRY(check_storage_kind(stored_kind(tile)));
    return std::unexpected(std::move(stored).error());
  }
  OpenedTile<K> opened =
      WUV_TRY(open_tile<K>(context, stored_kind(tile), *stored, wrong_kind_message));
  try {
    // Taken once: reading a list again counts against the traversal limit again.
    const capnp::List<std::uint8_t>::Reader bytes = opened.member.getBytes();
    std::vector<std::uint8_t> out(bytes.size());
    for (unsigned i = 0; i < bytes.size(); ++i) out[i] = bytes[i];
    return out;
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

} // namespace

wuv::Result<WriteResult> store_node_flags(const Context& context, std::string directory,
                                          std::vector<std::uint8_t> flags) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_node_flags").entered();
  return store_flags<TileContent::NodeFlags>(context, directory, "node_flags", std::move(flags));
}

wuv::Result<WriteResult> store_region_flags(const Context& context, std::string directory,
                                            std::vector<std::uint8_t> flags) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_region_flags").entered();
  return store_flags<TileContent::RegionFlags>(context, directory, "region_flags",
                                               std::move(flags));
}

wuv::Result<std::vector<std::uint8_t>> load_node_flags(const Context& context,
                                                       const NodeFlagTile& tile) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::load_node_flags").entered();
  return load_flags<TileContent::NodeFlags>(
      context, tile, "Expected node flags, but found a different tile type.");
}

wuv::Result<std::vector<std::uint8_t>> load_region_flags(const Context& context,
                                                         const RegionFlagTile& tile) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::load_region_flags").entered();
  return load_flags<TileContent::RegionFlags>(
      context, tile, "Expected region flags, but found a different tile type.");
}

} // namespace wuv_storage::backend::capnp_backend
