#include "wuv_database/dynamic_color_scales.hpp"

#include "wuv/trace.hpp"
#include "wuv_database/statements/attributes.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::dynamic_color_scales {

wuv::Result<DynamicColorScaleType> scale_type_from_code(std::int16_t code) {
  auto decoded = wuv_geometry::enums::decode_stored(code, kDynamicColorScaleTypes);
  if (!decoded) WUV_ERROR("Invalid value for colour scale type found: {}", code).field("value", code);
  return decoded;
}

wuv::Result<DynamicColorScaleType> read_scale_type(const wuv_database_core::sql_value::Row& row,
                                                   std::size_t column) {
  const std::int16_t code = WUV_TRY(statements::attributes::narrow_at<std::int16_t>(row, column));
  return scale_type_from_code(code);
}

} // namespace wuv_database::dynamic_color_scales
