// Edit locks of main geometries: the lock record and its stored area, the area of a lock
// request, the secrets that name locks, finding and closing a lock, and the overlap check
// of a requested area against the open locks of a geometry.
// Lock secrets are bearer tokens: they bind as sensitive values, never appear in logs,
// readable texts or error texts, and are compared without revealing where they differ.
// The record functions are pure; the database functions run on the caller's connection
// (inside its transaction when it has one open) and open no transaction of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/locks.hpp"
#include "wuv_geometry/stored_records.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::versioning::lock {

using wuv_database_core::connection::DatabaseConnection;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::polygon::AreaShape;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;

inline constexpr std::string_view kLogTarget = "wuv_database::versioning::lock";

// ---- Areas ----------------------------------------------------------------------------

// The area of a lock request, or of a stored lock once its boxes are loaded. The safe-area
// box or polygons arrive computed by the caller; the width is only carried along.
namespace area {
struct Full {
  friend bool operator==(const Full&, const Full&) = default;
};
struct Box {
  BoundingBox bbox;
  friend bool operator==(const Box&, const Box&) = default;
};
using wuv_geometry::stored_records::GeometryBoxWithSafeArea;
struct Polygons {
  ExtensiblePolygons polygons;
  friend bool operator==(const Polygons&, const Polygons&) = default;
};
using wuv_geometry::stored_records::PolygonsWithSafeArea;
WUV_TEXT_RECORD(Full)
WUV_TEXT_TUPLE(Box, bbox)
WUV_TEXT_TUPLE(Polygons, polygons)
} // namespace area
using area::GeometryBoxWithSafeArea;
using area::PolygonsWithSafeArea;

// Kinds in this order: Full, Box, BoxWithSafeArea, Polygons, PolygonsWithSafeArea.
using LockArea = std::variant<area::Full, area::Box, area::GeometryBoxWithSafeArea,
                              area::Polygons, area::PolygonsWithSafeArea>;

// The area as a lock row holds it: boxes by their `bounding_boxes` keys (kinds in the same
// order; see statements/locks.hpp).
using StoredLockArea = statements::locks::LockArea;
namespace stored = statements::locks::area;

// What an update made under a lock may change (`lock_area`) and must leave intact
// (`safe_area`); each a box or a polygon set.
struct SafeAreaCondition {
  AreaShape lock_area;
  AreaShape safe_area;
};
void write_readable(wuv::text::Formatter& f, const SafeAreaCondition& c);

// ---- Records --------------------------------------------------------------------------

// One row of `locks`. Open while `closed_at` is absent. The readable text shows the secret
// as "***".
struct Lock {
  std::string secret;
  std::optional<std::string> comment;
  wuv::Timestamp created_at;
  std::optional<wuv::Timestamp> closed_at;
  std::int64_t geometry_id = 0;
  std::int32_t owner_id = 0;
  std::int64_t parent_version = 0;
  StoredLockArea area;

  // Decides the stored area from which area columns are set. A row that fits none of the
  // five kinds fails with the internal consistency error (never a panic).
  static wuv::Result<Lock> from_row(statements::locks::Lock row);

  bool is_open() const noexcept { return !closed_at.has_value(); }
  friend bool operator==(const Lock&, const Lock&) = default;
};
void write_readable(wuv::text::Formatter& f, const Lock& lock);

// The text of the internal consistency error of a row with an impossible area.
inline constexpr std::string_view kInconsistentLockRow =
    "the sql constraints make sure we have no other cases to worry about";

// ---- Secrets --------------------------------------------------------------------------

// A version-4 random UUID in canonical lower-case text (36 characters), its 16 bytes from
// the operating system's cryptographic random source. Fails when that source fails.
wuv::Result<std::string> new_secret();

// Compares a presented secret with a lock's secret in time that depends only on the
// lengths, so that a wrong secret does not reveal how much of it was right.
bool secret_matches(std::string_view lock_secret, std::string_view presented) noexcept;

// ---- Area conversions (pure) ----------------------------------------------------------

// The areas an update checks against: for the kinds with a safe area, the lock part and
// the safe part (for polygons: the safe-area rings followed by the lock rings, with the
// flags of the safe-area set only). None for Full, Box and Polygons.
std::optional<SafeAreaCondition> safe_area_condition(const LockArea& area);

// The box a voxet update may touch: none for Full, the box for Box, the safe-area box for
// BoxWithSafeArea; a polygon kind fails with "Polygon lock for voxet found.".
wuv::Result<std::optional<BoundingBox>> voxet_lock_box(const LockArea& area);

// ---- Database -------------------------------------------------------------------------

// The lock with this secret, open or closed; none when no lock has it. A failed read is
// logged as one ERROR event (field `error`; the secret never appears) and returned.
wuv::Result<std::optional<Lock>> get_by_secret(std::string_view secret,
                                               DatabaseConnection& connection);

// Stamps the current UTC time into `lock.closed_at` and into its row. A secret that no row
// carries changes nothing and succeeds; an already closed lock gets the new time. On a
// failed update the record keeps the new time.
wuv::Result<void> close_update(Lock& lock, DatabaseConnection& connection);

// The open locks of the geometry, or of its main geometry for a subgeometry; row order.
wuv::Result<std::vector<Lock>> get_open_locks_for_geometry(
    const records::InternalGeometry& geometry, DatabaseConnection& connection);

// The lock's area with its boxes loaded from `bounding_boxes` (lock box first).
wuv::Result<LockArea> get_geometry_lock_area(const Lock& lock, DatabaseConnection& connection);

// Succeeds when `requested` overlaps no open lock of the geometry. Refusals are the
// DatabaseError kinds CannotLockSubgeometry, CannotLockGeometryFully, GeometryFullyLocked
// and AreaAlreadyLocked, naming the geometry. Safe parts are never compared with each other.
wuv::Result<void> check_if_already_locked_within(const records::InternalGeometry& geometry,
                                                 const LockArea& requested,
                                                 DatabaseConnection& connection);

} // namespace wuv_database::versioning::lock
