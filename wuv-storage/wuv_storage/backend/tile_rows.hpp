// From tile index rows to the records of the tile store: the WriteResult that names and
// bounds a row's tile object, and the row's storage kind as the readers check it. Pure
// functions on plain rows; any thread.
#pragma once

#include <cstdint>

#include "wuv/report.hpp"
#include "wuv_database/core/geometry/other.hpp"
#include "wuv_storage/backend/write_result.hpp"

namespace wuv_storage::backend {

// identifier = the row's filename, original_name empty, size = filesize, corresponding_id =
// the geometry id (geometry tiles) or the geometry tile id (every other tile table). Fails
// with "Filename needs to be there" for a geometry tile without a file name, and with
// "Invalid tile size {n} for '{filename}'" for a negative filesize (a damaged row).
wuv::Result<WriteResult> write_result_of_tile(
    const wuv_database::core::geometry::other::GeometryTile& row);
wuv::Result<WriteResult> write_result_of_tile(
    const wuv_database::core::geometry::other::PropertyTile& row);
wuv::Result<WriteResult> write_result_of_tile(
    const wuv_database::core::geometry::other::ElevationTile& row);
wuv::Result<WriteResult> write_result_of_tile(
    const wuv_database::core::geometry::other::RegionFlagTile& row);
wuv::Result<WriteResult> write_result_of_tile(
    const wuv_database::core::geometry::other::NodeFlagTile& row);
wuv::Result<WriteResult> write_result_of_tile(
    const wuv_database::core::geometry::other::SplitNodeTile& row);
wuv::Result<WriteResult> write_result_of_tile(
    const wuv_database::core::geometry::other::SplitFaceTile& row);

// The stored storage kind of any tile row, as check_storage_kind takes it.
template <class Row>
std::uint16_t stored_kind(const Row& row) {
  return static_cast<std::uint16_t>(row.backend);
}

} // namespace wuv_storage::backend
