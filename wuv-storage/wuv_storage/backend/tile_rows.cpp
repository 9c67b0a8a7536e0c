#include "wuv_storage/backend/tile_rows.hpp"

#include <string>

#include <fmt/format.h>

namespace wuv_storage::backend {

namespace other = wuv_database::core::geometry::other;

namespace {

// A negative size can only come from a damaged row; read as unsigned it would lift every
// decoding bound.
wuv::Result<WriteResult> make(const std::string& filename, std::int64_t filesize,
                              std::int64_t owner) {
  if (filesize < 0) {
    return std::unexpected(
        wuv::Report::message(fmt::format("Invalid tile size {} for '{}'", filesize, filename)));
  }
  return WriteResult{.identifier = filename,
                     .original_name = {},
                     .size = static_cast<std::uint64_t>(filesize),
                     .corresponding_id = CorrespondingId{owner}};
}

} // namespace

wuv::Result<WriteResult> write_result_of_tile(const other::GeometryTile& row) {
  if (!row.filename) return std::unexpected(wuv::Report::message("Filename needs to be there"));
  return make(*row.filename, row.filesize, row.geometry_id);
}
wuv::Result<WriteResult> write_result_of_tile(const other::PropertyTile& row) {
  return make(row.filename, row.filesize, row.geometry_tile_id);
}
wuv::Result<WriteResult> write_result_of_tile(const other::ElevationTile& row) {
  return make(row.filename, row.filesize, row.geometry_tile_id);
}
wuv::Result<WriteResult> write_result_of_tile(const other::RegionFlagTile& row) {
  return make(row.filename, row.filesize, row.geometry_tile_id);
}
wuv::Result<WriteResult> write_result_of_tile(const other::NodeFlagTile& row) {
  return make(row.filename, row.filesize, row.geometry_tile_id);
}
wuv::Result<WriteResult> write_result_of_tile(const other::SplitNodeTile& row) {
  return make(row.filename, row.filesize, row.geometry_tile_id);
}
wuv::Result<WriteResult> write_result_of_tile(const other::SplitFaceTile& row) {
  return make(row.filename, row.filesize, row.geometry_tile_id);
}

} // namespace wuv_storage::backend
