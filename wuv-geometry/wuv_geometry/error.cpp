#include "wuv_geometry/error.hpp"

#include <iterator>

namespace wuv_geometry::error {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void write_display(fmt::memory_buffer& out, const GeometryError& error) {
  auto to = std::back_inserter(out);
  auto text = [&out](std::string_view s) { out.append(s); };
  std::visit(
      Overloaded{
          [&](const PropertyTypeMismatch&) { text("Mismatch between property type and values"); },
          [&](const StreamExhausted&) { text("Try to pull an already exhausted stream again"); },
          [&](const NotEnoughPointsForConcaveHull&) {
            text("Cannot calculate the concave hull for less than 3 vertices");
          },
          [&](const PropertyNotFound&) { text("Desired property was not found"); },
          [&](const NamedPropertyNotFound& e) {
            fmt::format_to(to, "Property by the name of \"{}\" not found.", e.name);
          },
          [&](const BrokenConcaveHull&) {
            text("Was not able to calculate the geometry hull of this object.");
          },
          [&](const NoPartsForCollection& e) {
            fmt::format_to(to,
                           "At least one tile is required to create the collection from parts "
                           "for geometry \"{} ({})\".",
                           e.feature_name, e.feature_id);
          },
          [&](const EmptyCollection&) { text("The collection is empty."); },
          [&](const InvalidRegionFlags&) { text("Voxet Region Flags data is corrupt."); },
          [&](const InvalidGridOrientation&) {
            text("Parallel vectors are not valid to describe a Grid.");
          },
          [&](const InvalidSGrid& e) { fmt::format_to(to, "Invalid SGrid: {}", e.msg); },
          [&](const InvalidSGridPropertyOutputType&) {
            text("It is currently not possible to create this output for point-based "
                 "properties.");
          },
          [&](const InvalidElevationGrid& e) {
            fmt::format_to(to, "Voxet is not a valid elevation grid ({})", e.msg);
          },
          [&](const InvalidHex& e) { fmt::format_to(to, "Invalid hex code: {}", e.hex); },
          [&](const InvalidGeologicalProfile& e) {
            fmt::format_to(to, "Invalid geological profile line {}: {}", e.line_idx, e.msg);
          },
          [&](const NormalizedZeroNormal&) {
            text("Tried to normalize a zero normal. This might indicate that a geometry "
                 "contains alternating normals");
          },
          [&](const DegeneratedTriangle& e) {
            text("Encountered a degenerated triangle: ");
            wuv::text::write(out, e.broken);
            text("\n\t ");
            wuv::text::write(out, e.vertices);
          },
      },
      error);
}

} // namespace

std::string display_text(const GeometryError& e) {
  fmt::memory_buffer out;
  write_display(out, e);
  return fmt::to_string(out);
}

WireError wire_error_of(const GeometryError& e) {
  if (std::holds_alternative<NormalizedZeroNormal>(e))
    return {WireErrorCode::NormalizedZeroNormal, std::nullopt};
  if (const auto* t = std::get_if<DegeneratedTriangle>(&e))
    return {WireErrorCode::DegeneratedTriangle, *t};
  return {WireErrorCode::Internal, std::nullopt};
}

std::optional<WireError> wire_error_of(const wuv::Report& report) {
  if (const auto* e = report.root_as<GeometryError>()) return wire_error_of(*e);
  return std::nullopt;
}

} // namespace wuv_geometry::error

fmt::format_context::iterator fmt::formatter<wuv_geometry::error::GeometryError>::format(
    const wuv_geometry::error::GeometryError& e, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(wuv_geometry::error::display_text(e), ctx);
}
