// Statements of the colour map, colour scheme and dynamic colour scale updates: reading a map
// or a scheme back by id and rewriting the row of a scheme or a scale, plus the stored colour
// type codes they bind. Builders only; the colour stores run them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wuv/text.hpp"
#include "wuv_database/schema/color_schemes.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::statements::colors {

using wuv_database::schema::color_schemes::SchemeType;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql::UpdateQuery;

using Key = std::int64_t;

// colormaps.map_type and dynamic_color_scales.scale_type.
enum class ColorValueType : std::int16_t {
  Continuous = 0,
  Discrete = 1,
  ConstraintContinuous = 2,
  ConstraintDiscrete = 3,
};
WUV_TEXT_ENUM(ColorValueType, Continuous, Discrete, ConstraintContinuous, ConstraintDiscrete)

// The readable names of the stored codes ("Discrete"); empty for a number outside the list.
std::string_view name_of(ColorValueType type) noexcept;
std::string_view name_of(SchemeType type) noexcept;

// id, name, nodata_color_red/green/blue, regex, access_level, nodata_is_transparent,
// map_type, updated_at. Binds: id. Cacheable.
SelectQuery colormap_by_id(Key colormap_id);
// id, name, scheme_type. Binds: id. Cacheable.
SelectQuery color_scheme_by_id(Key color_scheme_id);
// Binds: name, scheme type code, id. Never cached (an update).
UpdateQuery rewrite_color_scheme(Key color_scheme_id, std::string name, SchemeType type);

// Every column the scale rewrite sets; the type is a condition, not an assignment, so a scale
// stored with another type is left alone.
struct DynamicColorScaleRewrite {
  Key id = 0;
  ColorValueType scale_type = ColorValueType::Continuous;
  std::string label;
  float ndv_color_red = 0.0F;
  float ndv_color_green = 0.0F;
  float ndv_color_blue = 0.0F;
  float ndv_color_alpha = 0.0F;
  std::string regex;
  bool ndv_color_dominates = false;
  std::string ndv_label;
  std::int16_t access_level = 0; // web access level code
};

// Binds: label, the four no-data components (Float), regex, dominates (Bool), no-data label,
// access level (SmallInt), id, scale type code (SmallInt). Never cached.
UpdateQuery rewrite_dynamic_color_scale(const DynamicColorScaleRewrite& scale);

} // namespace wuv_database::statements::colors
