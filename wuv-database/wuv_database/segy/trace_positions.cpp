#include "wuv_database/segy/trace_positions.hpp"

namespace wuv_database::segy {

namespace {
constexpr double kFeetPerMeter = 3.28084;
constexpr double kDefaultTemporalDivisor = -1000.0;
} // namespace

double scalar_factor(std::int16_t scalar) noexcept {
  // In floating point, so that -32768 needs no integer negation.
  const double c = scalar;
  if (c > 0.0) return c;
  if (c < 0.0) return -1.0 / c;
  return 1.0;
}

TracePosition trace_position(const SegyTraceRecord& record, MeasurementSystem measurement_system,
                             const TracePositionSettings& settings) noexcept {
  const double unit = measurement_system == MeasurementSystem::Feet ? kFeetPerMeter : 1.0;
  // Factor over divisor first, then times the header value: imported lines keep the exact
  // coordinates earlier imports stored.
  const double horizontal = scalar_factor(record.coordinate_scalar) / unit;
  const double elevation_factor = scalar_factor(record.elevation_scalar);
  TracePosition p;
  p.x = static_cast<double>(record.ensemble_x) * horizontal;
  p.y = static_cast<double>(record.ensemble_y) * horizontal;
  if (settings.z_axis_type == ZAxisType::Temporal) {
    const double divisor =
        settings.custom_depth_unit ? -*settings.custom_depth_unit : kDefaultTemporalDivisor;
    p.z = static_cast<double>(record.uphole_time_at_group) * (elevation_factor / divisor);
  } else {
    p.z = static_cast<double>(record.datum_elevation_at_receiver_group) * (elevation_factor / unit);
  }
  return p;
}

} // namespace wuv_database::segy
