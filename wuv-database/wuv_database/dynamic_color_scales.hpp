// Dynamic colour scales in the metadata database: the decoding of a scale's stored kind
// (dynamic_color_scales.scale_type). The scale records and their statements build on it.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_database/statements/colors.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::dynamic_color_scales {

inline constexpr std::string_view kLogTarget = "wuv_database::dynamic_color_scales";

// The kind of a scale, stored as 0 Continuous, 1 Discrete, 2 ConstraintContinuous,
// 3 ConstraintDiscrete (the numbering colormaps share).
using DynamicColorScaleType = statements::colors::ColorValueType;
inline constexpr std::array kDynamicColorScaleTypes = {
    DynamicColorScaleType::Continuous, DynamicColorScaleType::Discrete,
    DynamicColorScaleType::ConstraintContinuous, DynamicColorScaleType::ConstraintDiscrete};

// A stored code: 0 to 3 give a kind; any other code logs an ERROR event naming it and fails
// with InvalidEnumValueError ("Invalid enum value {code}").
wuv::Result<DynamicColorScaleType> scale_type_from_code(std::int16_t code);
// The kind in `column` of a loaded row: a missing column or a NULL fails as the typed row
// reads do (no event), a number beyond 16 bits as a conversion error, then the code is decoded
// as above.
wuv::Result<DynamicColorScaleType> read_scale_type(
    const wuv_database_core::sql_value::Row& row, std::size_t column);

} // namespace wuv_database::dynamic_color_scales
