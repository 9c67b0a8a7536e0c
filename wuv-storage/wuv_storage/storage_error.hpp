// StorageError: why a storage operation (tile store, storage transactions, store helpers)
// could not go on, in the store's own terms. Each kind carries the values its fixed display
// text needs and has a readable text for logs; seven kinds reach clients as wire error codes
// of their own (wire_error_of). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_storage/backend/write_result.hpp"

namespace wuv_storage::storage_error {

using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;
using backend::StorageKind;

struct ConcurrentAccess {
  std::string c;
};
struct InvalidTileSet {
  std::string m;
};
struct InconsistentDatabase {
  std::string m;
};
struct FileCorrupted {
  std::string filename;
};
struct InvalidPathName {
  std::string filename;
};
// `a` expected, `b` found.
struct GeometryTypeMismatched {
  std::string a;
  std::string b;
};
// `a` expected, `b` found.
struct PropertyTypeMismatched {
  std::string prop_name;
  std::string a;
  std::string b;
};
struct InvalidUpdate {
  std::string m;
};
struct InvalidMultipartUpdate {
  std::string m;
};
struct GridMismatch {
  std::string m;
};
struct InvalidLock {
  std::string m;
};
struct ThreadFailed {};
struct InvalidDataDir {
  std::string path;
};
struct FeaturePropertyNotFound {
  std::int64_t id = 0;
};
struct GeometryNotInsideQueryBoundingBox {
  std::int64_t id = 0;
};
struct GeometryNotContainedInSelectedArea {
  std::int64_t id = 0;
};
struct NoStream {};
// `old_version` is the version found in the stored data, `new_version` the one required.
struct SchemaVersionMismatch {
  std::uint16_t old_version = 0;
  std::uint16_t new_version = 0;
};
// `stored_with`: recorded for the tile; `load_with`: the running backend's kind.
struct InvalidBackend {
  StorageKind stored_with = StorageKind::UncompressedCapnp;
  StorageKind load_with = StorageKind::UncompressedCapnp;
};
struct SafeAreaPointMissing {
  std::vector<Point> points;
};
// The first added point found.
struct SafeAreaPointAdded {
  Point point;
};
struct SafeAreaPrimitiveMissing {};
struct SafeAreaPrimitiveAdded {};
struct SafeAreaPartMissing {
  BoundingBox bbox;
};
// The failure of removing a leading path prefix from a path; it carries nothing else.
// Readable text "StripPrefixError(())", display text "prefix not found".
struct PathPrefixError {
  friend bool operator==(const PathPrefixError&, const PathPrefixError&) = default;
};
struct StripPrefixError {
  PathPrefixError inner;
};

void write_readable(wuv::text::Formatter& f, const PathPrefixError& e);
WUV_TEXT_RECORD(ConcurrentAccess, c)
WUV_TEXT_RECORD(InvalidTileSet, m)
WUV_TEXT_RECORD(InconsistentDatabase, m)
WUV_TEXT_RECORD(FileCorrupted, filename)
WUV_TEXT_RECORD(InvalidPathName, filename)
WUV_TEXT_RECORD(GeometryTypeMismatched, a, b)
WUV_TEXT_RECORD(PropertyTypeMismatched, prop_name, a, b)
WUV_TEXT_RECORD(InvalidUpdate, m)
WUV_TEXT_RECORD(InvalidMultipartUpdate, m)
WUV_TEXT_RECORD(GridMismatch, m)
WUV_TEXT_RECORD(InvalidLock, m)
WUV_TEXT_RECORD(ThreadFailed)
WUV_TEXT_RECORD(InvalidDataDir, path)
WUV_TEXT_RECORD(FeaturePropertyNotFound, id)
WUV_TEXT_RECORD(GeometryNotInsideQueryBoundingBox, id)
WUV_TEXT_RECORD(GeometryNotContainedInSelectedArea, id)
WUV_TEXT_RECORD(NoStream)
// Printed with the field names `old` and `new`.
void write_readable(wuv::text::Formatter& f, const SchemaVersionMismatch& e);
WUV_TEXT_RECORD(InvalidBackend, stored_with, load_with)
WUV_TEXT_RECORD(SafeAreaPointMissing, points)
WUV_TEXT_RECORD(SafeAreaPointAdded, point)
WUV_TEXT_RECORD(SafeAreaPrimitiveMissing)
WUV_TEXT_RECORD(SafeAreaPrimitiveAdded)
WUV_TEXT_RECORD(SafeAreaPartMissing, bbox)
WUV_TEXT_TUPLE(StripPrefixError, inner)

} // namespace wuv_storage::storage_error

namespace wuv_storage {

// The alternative's index is the kind's number (0 to 24); do not reorder. A report is made
// from the variant, never from a bare kind, so that `root_as<StorageError>()` finds it:
// `wuv::Report(StorageError{storage_error::FileCorrupted{name}})`.
using StorageError = std::variant<
    storage_error::ConcurrentAccess, storage_error::InvalidTileSet,
    storage_error::InconsistentDatabase, storage_error::FileCorrupted,
    storage_error::InvalidPathName, storage_error::GeometryTypeMismatched,
    storage_error::PropertyTypeMismatched, storage_error::InvalidUpdate,
    storage_error::InvalidMultipartUpdate, storage_error::GridMismatch,
    storage_error::InvalidLock, storage_error::ThreadFailed, storage_error::InvalidDataDir,
    storage_error::FeaturePropertyNotFound, storage_error::GeometryNotInsideQueryBoundingBox,
    storage_error::GeometryNotContainedInSelectedArea, storage_error::NoStream,
    storage_error::SchemaVersionMismatch, storage_error::InvalidBackend,
    storage_error::SafeAreaPointMissing, storage_error::SafeAreaPointAdded,
    storage_error::SafeAreaPrimitiveMissing, storage_error::SafeAreaPrimitiveAdded,
    storage_error::SafeAreaPartMissing, storage_error::StripPrefixError>;

// A report whose root is InvalidTileSet with `message`: what the tilers and merges answer for
// tile data that is not consistent with its grid, tree or target.
wuv::Report invalid_tile_set(std::string message);

} // namespace wuv_storage

namespace wuv_storage::storage_error {

// The fixed display text of the kind (the message of a report made from it).
std::string display_text(const StorageError& e);

// The underlying cause: only StripPrefixError has one.
const PathPrefixError* source(const StorageError& e) noexcept;

// The messages from a report's outermost text down to its last cause: the report's
// contexts (outermost first), its root's display text and, for a storage error with a
// cause, the cause's display text. For a report whose root is no storage error, the chain
// ends at the root.
std::vector<std::string> cause_chain(const wuv::Report& report);

// Wire error codes of failed calls, as far as storage errors decide them.
enum class WireErrorCode : std::uint8_t {
  Internal,
  GeometryNotInsideQueryBoundingBox,
  GeometryNotContainedInSelectedArea,
  SafeAreaPointAdded,
  SafeAreaPointMissing,
  SafeAreaPrimitiveMissing,
  SafeAreaPrimitiveAdded,
  SafeAreaPartMissing,
};
WUV_TEXT_ENUM(WireErrorCode, Internal, GeometryNotInsideQueryBoundingBox,
              GeometryNotContainedInSelectedArea, SafeAreaPointAdded, SafeAreaPointMissing,
              SafeAreaPrimitiveMissing, SafeAreaPrimitiveAdded, SafeAreaPartMissing)

// The call status the wire code goes with.
enum class WireStatus : std::uint8_t { InvalidArgument, Internal };
WUV_TEXT_ENUM(WireStatus, InvalidArgument, Internal)

struct WireError {
  WireErrorCode code = WireErrorCode::Internal;
  WireStatus status = WireStatus::Internal;
  // The details sent with the code; each is set only with its own code.
  std::optional<std::int64_t> id;           // the two "not inside" codes
  std::optional<Point> point;               // SafeAreaPointAdded
  std::vector<Point> points;                // SafeAreaPointMissing
  std::optional<BoundingBox> bbox;          // SafeAreaPartMissing
};

WireError wire_error_of(const StorageError& e);
// Nothing when the report's root is not a storage error; the caller decides then.
std::optional<WireError> wire_error_of(const wuv::Report& report);

} // namespace wuv_storage::storage_error

template <>
struct fmt::formatter<wuv_storage::StorageError> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const wuv_storage::StorageError& e,
                                       fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<wuv_storage::storage_error::PathPrefixError>
    : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const wuv_storage::storage_error::PathPrefixError& e,
                                       fmt::format_context& ctx) const;
};
