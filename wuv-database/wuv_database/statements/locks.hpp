// Statements of the edit locks (table lock, new lock, open-lock listings, area boxes, the
// metadata listed beside them) and the lock row reader. Lock secrets are bearer tokens: they
// bind as sensitive values and never show in a lock's text form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_database::statements::locks {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::InsertQuery;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql::UpdateQuery;
using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::Row;
using wuv_database_core::sql_value::Statement;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;

using Key = std::int64_t;

// A row of `locks`, fields in column order. Open while closed_at is absent.
struct Lock {
  std::string secret;
  std::optional<std::string> comment;
  wuv::Timestamp created_at;
  std::optional<wuv::Timestamp> closed_at;
  Key geometry_id = 0;
  std::optional<Key> bbox;
  std::int32_t owner_id = 0;
  Key parent_version = 0;
  std::optional<Key> safe_area_bbox;
  std::optional<double> safe_area_width;
  std::optional<ExtensiblePolygons> polygon;
  std::optional<ExtensiblePolygons> safe_area_polygon;
  friend bool operator==(const Lock&, const Lock&) = default;
};
// Shows the secret as "***".
void write_readable(wuv::text::Formatter& f, const Lock& lock);

// The area a new lock reserves; the kind decides which area columns get a value.
namespace area {
struct Full {
  friend bool operator==(const Full&, const Full&) = default;
};
struct Box {
  Key bbox = 0;
  friend bool operator==(const Box&, const Box&) = default;
};
struct BoxWithSafeArea {
  Key bbox = 0;
  Key safe_area_bbox = 0;
  double safe_area_width = 0.0;
  friend bool operator==(const BoxWithSafeArea&, const BoxWithSafeArea&) = default;
};
struct Polygons {
  ExtensiblePolygons polygon;
  friend bool operator==(const Polygons&, const Polygons&) = default;
};
struct PolygonsWithSafeArea {
  ExtensiblePolygons polygon;
  ExtensiblePolygons safe_area_polygon;
  double safe_area_width = 0.0;
  friend bool operator==(const PolygonsWithSafeArea&, const PolygonsWithSafeArea&) = default;
};
WUV_TEXT_RECORD(Full)
WUV_TEXT_TUPLE(Box, bbox)
WUV_TEXT_RECORD(BoxWithSafeArea, bbox, safe_area_bbox, safe_area_width)
WUV_TEXT_TUPLE(Polygons, polygon)
WUV_TEXT_RECORD(PolygonsWithSafeArea, polygon, safe_area_polygon, safe_area_width)
} // namespace area
using LockArea = std::variant<area::Full, area::Box, area::BoxWithSafeArea, area::Polygons,
                              area::PolygonsWithSafeArea>;

struct NewLock {
  std::string secret; // the caller's fresh token (a version-4 UUID text)
  Key geometry_id = 0;
  std::int32_t owner_id = 0;
  Key parent_version = 0;
  LockArea area;
};

// "lock table locks in exclusive mode" with the dialect's identifier; no binds, cacheable.
// None for SQLite, whose write transactions (BEGIN IMMEDIATE) already exclude each other.
// PostgreSQL accepts it only inside a transaction, which is where the lock operation runs it.
wuv::Result<std::optional<Statement>> lock_table(Dialect dialect);

// INSERT of all twelve columns (comment, created_at, closed_at and the area columns the kind
// leaves unset take their defaults) returning the stored row. Binds in text order: secret
// (sensitive), geometry, then per kind box id, owner, parent version, safe-area box, width,
// polygon text, safe-area polygon text. Never cached.
InsertQuery insert_lock(const NewLock& lock);

// The twelve lock columns of the lock with this secret; binds: the secret (sensitive),
// limit 1. Cacheable.
SelectQuery lock_by_secret(std::string_view secret);
// Sets closed_at of the lock with this secret; binds: the time, the secret (sensitive).
// Never cached.
UpdateQuery close_lock(std::string_view secret, wuv::Timestamp closed_at);
// The twelve lock columns of the open locks of one geometry; binds: the id. Cacheable.
SelectQuery open_locks_of_geometry(Key geometry_id);

// Every column of the box (the bounding box select list); binds: id, limit 1. Cacheable.
SelectQuery lock_area_box(Key bbox_id);

// The twelve lock columns and users.username of the open locks of the geometry.
// Binds: geometry id. Cacheable.
SelectQuery open_locks_with_owner_names_of_geometry(Key geometry_id);
// The same for the geometries of one chunk (at most 900 ids; chunks.hpp cuts the list).
// Binds: the ids. Not cached unless the chunk is empty (then it selects nothing).
SelectQuery open_locks_with_owner_names_of_geometries(std::span<const Key> geometry_ids);
// The twelve lock columns of the open locks of the geometries of one chunk.
SelectQuery open_locks_of_geometries(std::span<const Key> geometry_ids);

// id, geometry_id, up_to_date, vertex_count of the additional metadata of the main
// geometries of the feature class. Binds: feature class id. Cacheable.
SelectQuery additional_metadata_of_main_geometries(Key feature_class_id);

// Reads the twelve lock columns from the start of `row`; a polygon column that is no
// polygon-set text fails the row.
wuv::Result<Lock> read_lock(const Row& row);
// A lock and the owner's user name (the thirteenth column).
wuv::Result<std::pair<Lock, std::string>> read_lock_with_owner_name(const Row& row);

} // namespace wuv_database::statements::locks
