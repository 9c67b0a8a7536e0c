// Level-of-detail links between stored geometries (rows of `level_of_details`): a child
// geometry is a coarser or finer stand-in of its parent. Looking one link up by its two ends
// and removing it; creating links and listing children live with the geometry records. Free
// functions on the caller's connection; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::level_of_details {

using records::DbGeometry;
using wuv_database_core::connection::DatabaseConnection;

// One directed link: (A, B) and (B, A) are different links.
struct LevelOfDetail {
  std::int64_t parent = 0;
  std::int64_t child = 0;
  friend bool operator==(const LevelOfDetail&, const LevelOfDetail&) = default;
};
WUV_TEXT_RECORD(LevelOfDetail, parent, child)

// The link from `parent` to `child` (only their geometry ids count); nothing when it is not
// stored, even when the reverse link is.
wuv::Result<std::optional<LevelOfDetail>> get(const DbGeometry& parent, const DbGeometry& child,
                                              DatabaseConnection& connection);

// Removes the link; the number of rows removed (0 when it was already gone).
wuv::Result<std::uint64_t> delete_link(const LevelOfDetail& link, DatabaseConnection& connection);

} // namespace wuv_database::core::level_of_details
