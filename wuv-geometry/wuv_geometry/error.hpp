// GeometryError: why an operation on an in-memory geometry, grid, property, colour or hull
// failed for a reason of the geometry itself. Each kind carries the few values that explain
// the failure, has one fixed display text (the message of a wuv::Report made from it) and a
// readable text for logs. The service layer gives two kinds wire error codes of their own
// (wire_error_of). Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/primitives.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::error {

using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;

struct PropertyTypeMismatch {};
struct StreamExhausted {};
struct NotEnoughPointsForConcaveHull {};
struct PropertyNotFound {};
struct NamedPropertyNotFound {
  std::string name;
};
struct BrokenConcaveHull {};
struct NoPartsForCollection {
  std::string feature_name;
  std::int64_t feature_id = 0;
};
struct EmptyCollection {};
struct InvalidRegionFlags {};
// The three axis vectors as offered.
struct InvalidGridOrientation {
  std::array<Vec3, 3> axis{};
};
struct InvalidSGrid {
  std::string msg;
};
struct InvalidSGridPropertyOutputType {};
struct InvalidElevationGrid {
  std::string msg;
};
// The whole rejected input, untrimmed.
struct InvalidHex {
  std::string hex;
};
struct InvalidGeologicalProfile {
  std::uint64_t line_idx = 0;
  std::string msg;
};
struct NormalizedZeroNormal {};
struct DegeneratedTriangle {
  primitives::Triangle broken;
  std::array<Point, 3> vertices{};
};

WUV_TEXT_RECORD(PropertyTypeMismatch)
WUV_TEXT_RECORD(StreamExhausted)
WUV_TEXT_RECORD(NotEnoughPointsForConcaveHull)
WUV_TEXT_RECORD(PropertyNotFound)
WUV_TEXT_RECORD(NamedPropertyNotFound, name)
WUV_TEXT_RECORD(BrokenConcaveHull)
WUV_TEXT_RECORD(NoPartsForCollection, feature_name, feature_id)
WUV_TEXT_RECORD(EmptyCollection)
WUV_TEXT_RECORD(InvalidRegionFlags)
WUV_TEXT_RECORD(InvalidGridOrientation, axis)
WUV_TEXT_RECORD(InvalidSGrid, msg)
WUV_TEXT_RECORD(InvalidSGridPropertyOutputType)
WUV_TEXT_RECORD(InvalidElevationGrid, msg)
WUV_TEXT_RECORD(InvalidHex, hex)
WUV_TEXT_RECORD(InvalidGeologicalProfile, line_idx, msg)
WUV_TEXT_RECORD(NormalizedZeroNormal)
WUV_TEXT_RECORD(DegeneratedTriangle, broken, vertices)

// The alternative's index is the kind's number (0 to 16); do not reorder. A report is made
// from the variant, never from a bare kind, so that `root_as<GeometryError>()` finds it:
// `wuv::Report(GeometryError{InvalidSGrid{"..."}})`.
using GeometryError =
    std::variant<PropertyTypeMismatch, StreamExhausted, NotEnoughPointsForConcaveHull,
                 PropertyNotFound, NamedPropertyNotFound, BrokenConcaveHull,
                 NoPartsForCollection, EmptyCollection, InvalidRegionFlags,
                 InvalidGridOrientation, InvalidSGrid, InvalidSGridPropertyOutputType,
                 InvalidElevationGrid, InvalidHex, InvalidGeologicalProfile,
                 NormalizedZeroNormal, DegeneratedTriangle>;

// The fixed display text of the kind.
std::string display_text(const GeometryError& e);

// Wire error codes of failed calls, as far as geometry errors decide them.
enum class WireErrorCode : std::uint8_t { Internal, NormalizedZeroNormal, DegeneratedTriangle };
WUV_TEXT_ENUM(WireErrorCode, Internal, NormalizedZeroNormal, DegeneratedTriangle)

struct WireError {
  WireErrorCode code = WireErrorCode::Internal;
  // Only with DegeneratedTriangle: the offending triangle, sent as error details.
  std::optional<DegeneratedTriangle> triangle;
};

WireError wire_error_of(const GeometryError& e);
// Nothing when the report's root is not a geometry error; the caller decides then.
std::optional<WireError> wire_error_of(const wuv::Report& report);

} // namespace wuv_geometry::error

template <>
struct fmt::formatter<wuv_geometry::error::GeometryError> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const wuv_geometry::error::GeometryError& e,
                                       fmt::format_context& ctx) const;
};
