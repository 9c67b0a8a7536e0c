#include "wuv_database/query_filter.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace wuv_database::query_filter {
namespace {

namespace sv = wuv_database_core::sql_value;

constexpr std::string_view kColumnName = "spatial_filter";

wuv::Result<std::optional<SpatialFilter>> decode(const sv::Row& row, std::size_t column) {
  const std::optional<std::string> text = WUV_TRY(sv::opt_text_at(row, column));
  if (!text) return std::nullopt;
  return WUV_TRY(wuv_geometry::spatial_selection::read_spatial_filter(*text));
}

} // namespace

wuv::Result<std::optional<SpatialFilter>> spatial_filter_at(const sv::Row& row,
                                                            std::size_t column) {
  auto filter = decode(row, column);
  if (!filter) return std::unexpected(sv::field_error(std::move(filter).error(), kColumnName));
  return filter;
}

} // namespace wuv_database::query_filter
