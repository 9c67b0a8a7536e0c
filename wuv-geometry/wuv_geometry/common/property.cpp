#include "wuv_geometry/common/property.hpp"

#include "wuv_geometry/types.hpp"

namespace wuv_geometry::common::property::detail {

wuv::Result<void> check_timestamp_millis(std::int64_t millis) {
  if (!types::timestamp_from_millis(millis))
    return std::unexpected(wuv::Report::message("Invalid timestamp"));
  return {};
}

} // namespace wuv_geometry::common::property::detail
