// Stored query filters: the decoder of the spatial part that a filter row keeps as JSON text
// (`query_filters.spatial_filter`). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/spatial_selection.hpp"

namespace wuv_database::query_filter {

inline constexpr std::string_view kLogTarget = "wuv_database::query_filter";

using wuv_geometry::spatial_selection::SpatialFilter;

// The spatial filter stored in column `column` of a loaded row: none for NULL, else the
// decoded JSON text. A missing column or a text that does not decode fails the row; the
// failure names the column (context "error deserializing field `spatial_filter`: …").
wuv::Result<std::optional<SpatialFilter>> spatial_filter_at(
    const wuv_database_core::sql_value::Row& row, std::size_t column);

} // namespace wuv_database::query_filter
