#include "wuv_geometry/enums.hpp"

#include <bit>

namespace wuv_geometry::enums {
namespace {

constexpr std::string_view kGeometryTypeNames[] = {
    "Pointset", "TIN",  "Multiline",     "Tetrahedral", "Voxet", "Subdivided",
    "SGrid",    "Profile", "ElevationGrid", "Segy2d",   "Segy3d",
};
static_assert(std::size(kGeometryTypeNames) == kGeometryTypes.size());

// Both texts of a level are chosen by the position of its bit.
constexpr std::string_view kAccessLevelNames[] = {"BlackList", "Reader", "Modeler", "Admin"};
constexpr std::string_view kAccessLevelDisplays[] = {"Blacklist", "Read", "Read/Write", "Admin"};

// The bit position of a level, or nothing for a number that is no level.
std::optional<std::size_t> access_level_position(AccessLevel level) noexcept {
  const auto bits = static_cast<std::uint16_t>(std::to_underlying(level));
  if (!std::has_single_bit(bits)) return std::nullopt;
  const auto position = static_cast<std::size_t>(std::countr_zero(bits));
  if (position >= std::size(kAccessLevelNames)) return std::nullopt;
  return position;
}

} // namespace

std::string_view display_name(GeometryType type) noexcept {
  const auto i = static_cast<std::size_t>(static_cast<std::uint16_t>(std::to_underlying(type)));
  return i < std::size(kGeometryTypeNames) ? kGeometryTypeNames[i] : std::string_view{};
}

std::string_view display_name(AccessLevel level) noexcept {
  const auto position = access_level_position(level);
  return position ? kAccessLevelDisplays[*position] : std::string_view{};
}

void write_readable(wuv::text::Formatter& f, AccessLevel level) {
  if (const auto position = access_level_position(level))
    f.write(kAccessLevelNames[*position]);
  else
    wuv::text::write_readable(f, std::to_underlying(level));
}

TraceIdentificationCode trace_identification_code(std::int16_t number) noexcept {
  if (number < std::to_underlying(TraceIdentificationCode::Other) ||
      number > std::to_underlying(TraceIdentificationCode::RotatedSensorYaw))
    return TraceIdentificationCode::Invalid;
  return static_cast<TraceIdentificationCode>(number);
}

} // namespace wuv_geometry::enums
