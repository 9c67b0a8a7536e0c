// Enumerations that cross the server's layers and show up in logs, span fields and error
// reports: stored geometry kinds, access levels, what a change touched, the corresponding id
// of a tile write and the SEG-Y header enumerations of import settings; with their readable
// and display texts, and the decoding of stored 16-bit numbers into them, which fails with
// InvalidEnumValueError. Plain values and pure functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"

namespace wuv_geometry::enums {

// A stored number that names no enumerator of the type it was read as.
struct InvalidEnumValueError {
  std::int16_t value = 0;

  friend bool operator==(const InvalidEnumValueError&, const InvalidEnumValueError&) = default;
};
WUV_TEXT_TUPLE(InvalidEnumValueError, value)

} // namespace wuv_geometry::enums

template <>
struct fmt::formatter<wuv_geometry::enums::InvalidEnumValueError>
    : fmt::formatter<std::string_view> {
  auto format(const wuv_geometry::enums::InvalidEnumValueError& e,
              fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "Invalid enum value {}", e.value);
  }
};

namespace wuv_geometry::enums {

// The enumerator of `enumerators` whose value is `number`. Rows and tiles come from outside
// the process, so a number that names none is an error of the read, not of the program.
template <class E, std::size_t N>
wuv::Result<E> decode_stored(std::int16_t number, const std::array<E, N>& enumerators) {
  for (const E e : enumerators)
    if (static_cast<std::int64_t>(std::to_underlying(e)) == number) return e;
  return std::unexpected(wuv::Report(InvalidEnumValueError{number}));
}

// The kind of a stored geometry, numbered as stored (0 to 10). Its order differs from the
// in-memory geometry kinds; convert between the two by kind, never by number.
enum class GeometryType : std::int16_t {
  PointSet,
  Tin,
  MultiLine,
  Tetrahedral,
  Voxet,
  SubdividedGeometry,
  SGrid,
  Profile,
  ElevationGrid,
  Segy2D,
  Segy3D,
};
WUV_TEXT_ENUM(GeometryType, PointSet, Tin, MultiLine, Tetrahedral, Voxet, SubdividedGeometry,
              SGrid, Profile, ElevationGrid, Segy2D, Segy3D)
inline constexpr std::array kGeometryTypes = {
    GeometryType::PointSet,      GeometryType::Tin,    GeometryType::MultiLine,
    GeometryType::Tetrahedral,   GeometryType::Voxet,  GeometryType::SubdividedGeometry,
    GeometryType::SGrid,         GeometryType::Profile, GeometryType::ElevationGrid,
    GeometryType::Segy2D,        GeometryType::Segy3D,
};
// "Pointset", "TIN", ...; empty for a number that is no geometry type.
std::string_view display_name(GeometryType type) noexcept;

// The rights of a user: one bit each, ordered from least to most. Users start as Reader.
enum class AccessLevel : std::int16_t {
  BlackList = 1,
  Reader = 2,
  Modeler = 4,
  Admin = 8,
};
inline constexpr std::array kAccessLevels = {AccessLevel::BlackList, AccessLevel::Reader,
                                             AccessLevel::Modeler, AccessLevel::Admin};
inline constexpr AccessLevel kDefaultAccessLevel = AccessLevel::Reader;
// "Blacklist", "Read", "Read/Write", "Admin"; empty for a number that is no level.
std::string_view display_name(AccessLevel level) noexcept;
// The enumerator name; a number that is no level prints as that number.
void write_readable(wuv::text::Formatter& f, AccessLevel level);

// What a change touched, for the re-sorting check of model management.
namespace changed_item {
struct FeatureId {
  std::int64_t id = 0;
  friend bool operator==(const FeatureId&, const FeatureId&) = default;
};
WUV_TEXT_TUPLE(FeatureId, id)
struct DynamicColorScaleId {
  std::int64_t id = 0;
  friend bool operator==(const DynamicColorScaleId&, const DynamicColorScaleId&) = default;
};
WUV_TEXT_TUPLE(DynamicColorScaleId, id)
struct NodeLink {
  std::int64_t id = 0;
  friend bool operator==(const NodeLink&, const NodeLink&) = default;
};
WUV_TEXT_TUPLE(NodeLink, id)
struct RenamedElementLink {
  std::int64_t id = 0;
  friend bool operator==(const RenamedElementLink&, const RenamedElementLink&) = default;
};
WUV_TEXT_TUPLE(RenamedElementLink, id)
// The attribute's name and, when it has one, its second name. The pair prints as a tuple of
// its own: ChangedAttribute(("depth", None)).
struct ChangedAttribute {
  std::pair<std::string, std::optional<std::string>> names;
  friend bool operator==(const ChangedAttribute&, const ChangedAttribute&) = default;
};
WUV_TEXT_TUPLE(ChangedAttribute, names)
} // namespace changed_item
using ChangedItem =
    std::variant<changed_item::FeatureId, changed_item::DynamicColorScaleId,
                 changed_item::NodeLink, changed_item::RenamedElementLink,
                 changed_item::ChangedAttribute>;

// The corresponding id of a tile write: the id of an existing object, or none. `None` is a
// variant of its own and prints as such, not as an absent optional.
namespace corresponding_id {
struct Existing {
  std::int64_t id = 0;
  friend bool operator==(const Existing&, const Existing&) = default;
};
WUV_TEXT_TUPLE(Existing, id)
struct None {
  friend bool operator==(const None&, const None&) = default;
};
WUV_TEXT_RECORD(None)
} // namespace corresponding_id
using CorrespondingId = std::variant<corresponding_id::Existing, corresponding_id::None>;

// Units of a SEG-Y header.
enum class MeasurementSystem : std::uint8_t { Unspecified, Meters, Feet, Invalid };
WUV_TEXT_ENUM(MeasurementSystem, Unspecified, Meters, Feet, Invalid)

// The trace identification code of a SEG-Y trace header: the enumerator's value is the code
// (-1 to 41); Invalid stands for every other number.
enum class TraceIdentificationCode : std::int16_t {
  Other = -1,
  Unknown,
  TimeDomainSeismic,
  Dead,
  Dummy,
  TimeBreak,
  Uphole,
  Sweep,
  Timing,
  Waterbreak,
  NearFieldGunSig,
  FarFieldGunSig,
  SeismicPressureSensor,
  MulticomponentVertical,
  MulticomponentCrossLine,
  MulticomponentInLine,
  RotatedVertical,
  RotatedTransverse,
  RotatedRadial,
  VibratorReactionMass,
  VibratorBaseplate,
  VibratorEstimatedGroundForce,
  VibratorReference,
  TimeVelocityPairs,
  TimeDepthPairs,
  DepthVelocityPairs,
  DepthDomainSeismic,
  GravityPotential,
  EFVertical,
  EFCrossLine,
  EFInLine,
  RotatedEFVertical,
  RotatedEFTransverse,
  RotatedEFRadial,
  MFVertical,
  MFCrossLine,
  MFInLine,
  RotatedMFVertical,
  RotatedMFTransverse,
  RotatedMFRadial,
  RotatedSensorPitch,
  RotatedSensorRoll,
  RotatedSensorYaw,
  Invalid,
};
WUV_TEXT_ENUM(TraceIdentificationCode, Other, Unknown, TimeDomainSeismic, Dead, Dummy,
              TimeBreak, Uphole, Sweep, Timing, Waterbreak, NearFieldGunSig, FarFieldGunSig,
              SeismicPressureSensor, MulticomponentVertical, MulticomponentCrossLine,
              MulticomponentInLine, RotatedVertical, RotatedTransverse, RotatedRadial,
              VibratorReactionMass, VibratorBaseplate, VibratorEstimatedGroundForce,
              VibratorReference, TimeVelocityPairs, TimeDepthPairs, DepthVelocityPairs,
              DepthDomainSeismic, GravityPotential, EFVertical, EFCrossLine, EFInLine,
              RotatedEFVertical, RotatedEFTransverse, RotatedEFRadial, MFVertical, MFCrossLine,
              MFInLine, RotatedMFVertical, RotatedMFTransverse, RotatedMFRadial,
              RotatedSensorPitch, RotatedSensorRoll, RotatedSensorYaw, Invalid)
static_assert(std::to_underlying(TraceIdentificationCode::RotatedSensorYaw) == 41);

// The code a trace header's number names; Invalid for numbers outside -1 to 41.
TraceIdentificationCode trace_identification_code(std::int16_t number) noexcept;

} // namespace wuv_geometry::enums

// Display texts: the user-facing names; a number that is no enumerator shows as that number.
template <>
struct fmt::formatter<wuv_geometry::enums::GeometryType> : fmt::formatter<std::string_view> {
  auto format(wuv_geometry::enums::GeometryType type, fmt::format_context& ctx) const {
    const std::string_view name = wuv_geometry::enums::display_name(type);
    if (name.empty()) return fmt::format_to(ctx.out(), "{}", std::to_underlying(type));
    return fmt::formatter<std::string_view>::format(name, ctx);
  }
};

template <>
struct fmt::formatter<wuv_geometry::enums::AccessLevel> : fmt::formatter<std::string_view> {
  auto format(wuv_geometry::enums::AccessLevel level, fmt::format_context& ctx) const {
    const std::string_view name = wuv_geometry::enums::display_name(level);
    if (name.empty()) return fmt::format_to(ctx.out(), "{}", std::to_underlying(level));
    return fmt::formatter<std::string_view>::format(name, ctx);
  }
};
