#include "wuv_storage/storage_error.hpp"

#include <iterator>

namespace wuv_storage::storage_error {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void write_display(fmt::memory_buffer& out, const StorageError& error) {
  auto to = std::back_inserter(out);
  auto text = [&out](std::string_view s) { out.append(s); };
  std::visit(
      Overloaded{
          [&](const ConcurrentAccess& e) { fmt::format_to(to, "Concurrent access: {}", e.c); },
          [&](const InvalidTileSet& e) { fmt::format_to(to, "Invalid tile set: {}", e.m); },
          [&](const InconsistentDatabase& e) {
            fmt::format_to(to, "Inconsistent database entry: {}", e.m);
          },
          [&](const FileCorrupted& e) { fmt::format_to(to, "Corrupt file: '{}'", e.filename); },
          [&](const InvalidPathName& e) {
            fmt::format_to(to, "Path '{}' has a invalid name", e.filename);
          },
          [&](const GeometryTypeMismatched& e) {
            fmt::format_to(to, "Geometry type mismatch: Expect {} got {}", e.a, e.b);
          },
          [&](const PropertyTypeMismatched& e) {
            fmt::format_to(to, "Property type miss match for {}: Expect {} got {}", e.prop_name,
                           e.a, e.b);
          },
          [&](const InvalidUpdate& e) { fmt::format_to(to, "Invalid update: {}", e.m); },
          [&](const InvalidMultipartUpdate& e) {
            fmt::format_to(to, "Invalid update of a multipart geometry: {}", e.m);
          },
          [&](const GridMismatch& e) { fmt::format_to(to, "Grids are not compatible: {}", e.m); },
          [&](const InvalidLock& e) { fmt::format_to(to, "Lock is not valid: {}", e.m); },
          [&](const ThreadFailed&) { text("A thread panicked while holding a lock"); },
          [&](const InvalidDataDir& e) {
            fmt::format_to(to, "Invalid data dir: `{}` is a file", e.path);
          },
          [&](const FeaturePropertyNotFound& e) {
            fmt::format_to(to, "Feature property with id {} not found", e.id);
          },
          [&](const GeometryNotInsideQueryBoundingBox& e) {
            fmt::format_to(to, "Geometry with id {} is not inside query bounding box", e.id);
          },
          [&](const GeometryNotContainedInSelectedArea& e) {
            fmt::format_to(to, "Geometry with id {} is not completely inside the selected area",
                           e.id);
          },
          [&](const NoStream&) { text("Missing stream"); },
          [&](const SchemaVersionMismatch& e) {
            fmt::format_to(to,
                           "Storage schema version mismatched: found {} required {}\n"
                           " Try to update your database schema",
                           e.old_version, e.new_version);
          },
          [&](const InvalidBackend& e) {
            // The running backend first, directly followed by "backend".
            text("You tried to load a geometry with the ");
            wuv::text::write(out, e.load_with);
            text("backend that was stored with ");
            wuv::text::write(out, e.stored_with);
            text(" backend");
          },
          [&](const SafeAreaPointMissing& e) {
            text("The following point(s) are missing from the safe area: ");
            wuv::text::write(out, e.points);
          },
          [&](const SafeAreaPointAdded& e) {
            text("One or multiple points have been added to the safe area. The first point "
                 "found is ");
            wuv::text::write(out, e.point);
          },
          [&](const SafeAreaPrimitiveMissing&) {
            text("One or multiple primitives from the safe area have been removed or modified");
          },
          [&](const SafeAreaPrimitiveAdded&) {
            text("One or multiple primitives have been added to the safe area");
          },
          [&](const SafeAreaPartMissing& e) {
            text("One or multiple geometry parts are missing from the safe area, one being "
                 "located around ");
            wuv::text::write(out, e.bbox);
          },
          [&](const StripPrefixError&) { text("Failed to strip a path prefix"); },
      },
      error);
}

} // namespace

void write_readable(wuv::text::Formatter& f, const PathPrefixError&) {
  // The failure value is a record with one empty private field.
  f.write("StripPrefixError(())");
}

void write_readable(wuv::text::Formatter& f, const SchemaVersionMismatch& e) {
  wuv::text::RecordText record(f, "SchemaVersionMismatch");
  record.field("old", e.old_version);
  record.field("new", e.new_version);
  record.finish();
}

std::string display_text(const StorageError& e) {
  fmt::memory_buffer out;
  write_display(out, e);
  return fmt::to_string(out);
}

const PathPrefixError* source(const StorageError& e) noexcept {
  if (const auto* strip = std::get_if<StripPrefixError>(&e)) return &strip->inner;
  return nullptr;
}

std::vector<std::string> cause_chain(const wuv::Report& report) {
  std::vector<std::string> chain(report.contexts().rbegin(), report.contexts().rend());
  chain.push_back(report.root_display());
  if (const auto* error = report.root_as<StorageError>()) {
    if (const auto* cause = source(*error)) chain.push_back(fmt::format("{}", *cause));
  }
  return chain;
}

WireError wire_error_of(const StorageError& e) {
  WireError wire;
  wire.status = WireStatus::InvalidArgument;
  std::visit(Overloaded{
                 [&](const GeometryNotInsideQueryBoundingBox& k) {
                   wire.code = WireErrorCode::GeometryNotInsideQueryBoundingBox;
                   wire.id = k.id;
                 },
                 [&](const GeometryNotContainedInSelectedArea& k) {
                   wire.code = WireErrorCode::GeometryNotContainedInSelectedArea;
                   wire.id = k.id;
                 },
                 [&](const SafeAreaPointAdded& k) {
                   wire.code = WireErrorCode::SafeAreaPointAdded;
                   wire.point = k.point;
                 },
                 [&](const SafeAreaPointMissing& k) {
                   wire.code = WireErrorCode::SafeAreaPointMissing;
                   wire.points = k.points;
                 },
                 [&](const SafeAreaPrimitiveMissing&) {
                   wire.code = WireErrorCode::SafeAreaPrimitiveMissing;
                 },
                 [&](const SafeAreaPrimitiveAdded&) {
                   wire.code = WireErrorCode::SafeAreaPrimitiveAdded;
                 },
                 [&](const SafeAreaPartMissing& k) {
                   wire.code = WireErrorCode::SafeAreaPartMissing;
                   wire.bbox = k.bbox;
                 },
                 [&](const auto&) {
                   wire.code = WireErrorCode::Internal;
                   wire.status = WireStatus::Internal;
                 },
             },
             e);
  return wire;
}

std::optional<WireError> wire_error_of(const wuv::Report& report) {
  if (const auto* e = report.root_as<StorageError>()) return wire_error_of(*e);
  return std::nullopt;
}

} // namespace wuv_storage::storage_error

fmt::format_context::iterator fmt::formatter<wuv_storage::StorageError>::format(
    const wuv_storage::StorageError& e, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(wuv_storage::storage_error::display_text(e),
                                                  ctx);
}

fmt::format_context::iterator fmt::formatter<wuv_storage::storage_error::PathPrefixError>::format(
    const wuv_storage::storage_error::PathPrefixError&, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format("prefix not found", ctx);
}

namespace wuv_storage {

wuv::Report invalid_tile_set(std::string message) {
  return wuv::Report(StorageError{storage_error::InvalidTileSet{std::move(message)}});
}

} // namespace wuv_storage
