#include "wuv_database/versioning/lock.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <type_traits>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database/versioning/helper.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::versioning::lock {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

wuv::Report inconsistent_row() { return wuv::Report::message(std::string(kInconsistentLockRow)); }


wuv::Result<BoundingBox> load_box(std::int64_t key, DatabaseConnection& connection) {
  const auto statement = WUV_TRY(sql::render(statements::locks::lock_area_box(key),
                                             connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  if (rows.empty()) return std::unexpected(versioning::helper::record_not_found());
  return wuv_database::helper::to_bounding_box(
      WUV_TRY(statements::select_lists::read_bounding_box(rows.front())));
}

wuv::Result<std::vector<Lock>> read_locks(const std::vector<sv::Row>& rows) {
  std::vector<Lock> out;
  out.reserve(rows.size());
  for (const sv::Row& row : rows) {
    auto stored = WUV_TRY(statements::locks::read_lock(row));
    out.push_back(WUV_TRY(Lock::from_row(std::move(stored))));
  }
  return out;
}

struct AreaShapes {
  AreaShape lock;
  std::optional<AreaShape> safe;

  explicit AreaShapes(const LockArea& area)
      : lock(std::visit(Overloaded{
                            [](const area::Full&) { return AreaShape{BoundingBox{}}; },
                            [](const area::Box& a) { return AreaShape{a.bbox}; },
                            [](const area::GeometryBoxWithSafeArea& a) {
                              return AreaShape{a.original_bbox};
                            },
                            [](const area::Polygons& a) { return AreaShape{a.polygons}; },
                            [](const area::PolygonsWithSafeArea& a) {
                              return AreaShape{a.original_polygons};
                            },
                        },
                        area)) {
    if (const auto* b = std::get_if<area::GeometryBoxWithSafeArea>(&area)) {
      safe = AreaShape{b->safe_area_bbox};
    } else if (const auto* p = std::get_if<area::PolygonsWithSafeArea>(&area)) {
      safe = AreaShape{p->safe_area_polygons};
    }
  }
};

// Whether the locked part `locked` of one area reaches into `other`, which must stay clear.
// Box pairs use the box test (first argument first), a polygon set against a box the
// set's box test, and two sets the set test.
bool shapes_meet(const AreaShape& a, const AreaShape& b) {
  const auto* box_a = std::get_if<BoundingBox>(&a.shape);
  const auto* box_b = std::get_if<BoundingBox>(&b.shape);
  if (box_a && box_b) return box_a->intersects(*box_b);
  if (box_a) return std::get<ExtensiblePolygons>(b.shape).intersects(*box_a);
  if (box_b) return std::get<ExtensiblePolygons>(a.shape).intersects(*box_b);
  return std::get<ExtensiblePolygons>(a.shape).intersects_polygons(
      std::get<ExtensiblePolygons>(b.shape));
}

// Neither area is Full. The requested safe part must stay clear of the existing lock part;
// the requested lock part must stay clear of the existing safe part (the safe part stands in
// for the lock part it surrounds). Safe parts are never compared with each other.
bool areas_conflict(const LockArea& requested, const LockArea& existing) {
  const AreaShapes req(requested);
  const AreaShapes ex(existing);
  const AreaShape& req_outer = req.safe ? *req.safe : req.lock;
  if (!ex.safe) return shapes_meet(req_outer, ex.lock);
  if (req.safe && shapes_meet(*req.safe, ex.lock)) return true;
  return shapes_meet(req.lock, *ex.safe);
}

} // namespace

// ---- Records ----------------------------------------------------------------------------

wuv::Result<Lock> Lock::from_row(statements::locks::Lock row) {
  const bool has_polygons = row.polygon || row.safe_area_polygon;
  StoredLockArea stored_area;
  if (!row.bbox && !row.safe_area_bbox && !row.safe_area_width && !has_polygons) {
    stored_area = stored::Full{};
  } else if (row.bbox && row.safe_area_bbox && !has_polygons && row.safe_area_width) {
    stored_area = stored::BoxWithSafeArea{*row.bbox, *row.safe_area_bbox, *row.safe_area_width};
  } else if (row.bbox && !row.safe_area_bbox && !has_polygons && !row.safe_area_width) {
    stored_area = stored::Box{*row.bbox};
  } else if (!row.polygon) {
    return std::unexpected(inconsistent_row());
  } else if (row.safe_area_polygon) {
    if (!row.safe_area_width) return std::unexpected(inconsistent_row());
    stored_area = stored::PolygonsWithSafeArea{std::move(*row.polygon),
                                               std::move(*row.safe_area_polygon),
                                               *row.safe_area_width};
  } else {
    if (row.safe_area_width) return std::unexpected(inconsistent_row());
    stored_area = stored::Polygons{std::move(*row.polygon)};
  }
  Lock lock;
  lock.secret = std::move(row.secret);
  lock.comment = std::move(row.comment);
  lock.created_at = row.created_at;
  lock.closed_at = row.closed_at;
  lock.geometry_id = row.geometry_id;
  lock.owner_id = row.owner_id;
  lock.parent_version = row.parent_version;
  lock.area = std::move(stored_area);
  return lock;
}

void write_readable(wuv::text::Formatter& f, const Lock& lock) {
  // The secret grants the lock to whoever shows it: logs must never carry it.
  wuv::text::RecordText(f, "Lock")
      .field("secret", std::string_view("***"))
      .field("comment", lock.comment)
      .field("created_at", lock.created_at)
      .field("closed_at", lock.closed_at)
      .field("geometry_id", lock.geometry_id)
      .field("owner_id", lock.owner_id)
      .field("parent_version", lock.parent_version)
      .field("area", lock.area)
      .finish();
}

void write_readable(wuv::text::Formatter& f, const SafeAreaCondition& c) {
  wuv::text::RecordText(f, "SafeAreaCondition")
      .field("lock_area", c.lock_area)
      .field("safe_area", c.safe_area)
      .finish();
}

// ---- Secrets ------------------------------------------------------------------------------

wuv::Result<std::string> new_secret() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(wuv::Report(wuv::OsError{std::error_code(errno, std::system_category())})
                                 .context("Could not make a lock secret"));
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

bool secret_matches(std::string_view lock_secret, std::string_view presented) noexcept {
  // Every position is visited whatever differs, so the time tells only the lengths.
  const std::size_t n = std::max(lock_secret.size(), presented.size());
  unsigned difference = lock_secret.size() == presented.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char a = i < lock_secret.size() ? static_cast<unsigned char>(lock_secret[i]) : 0;
    const unsigned char b = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

// ---- Area conversions ---------------------------------------------------------------------

std::optional<SafeAreaCondition> safe_area_condition(const LockArea& area) {
  if (const auto* b = std::get_if<area::GeometryBoxWithSafeArea>(&area)) {
    return SafeAreaCondition{AreaShape{b->original_bbox}, AreaShape{b->safe_area_bbox}};
  }
  if (const auto* p = std::get_if<area::PolygonsWithSafeArea>(&area)) {
    ExtensiblePolygons safe = p->safe_area_polygons;
    // The lock rings join the safe set without flags of their own.
    safe.polygons.insert(safe.polygons.end(), p->original_polygons.polygons.begin(),
                         p->original_polygons.polygons.end());
    return SafeAreaCondition{AreaShape{p->original_polygons}, AreaShape{std::move(safe)}};
  }
  return std::nullopt;
}

wuv::Result<std::optional<BoundingBox>> voxet_lock_box(const LockArea& area) {
  return std::visit(
      Overloaded{
          [](const area::Full&) -> wuv::Result<std::optional<BoundingBox>> {
            return std::nullopt;
          },
          [](const area::Box& a) -> wuv::Result<std::optional<BoundingBox>> { return a.bbox; },
          [](const area::GeometryBoxWithSafeArea& a) -> wuv::Result<std::optional<BoundingBox>> {
            return a.safe_area_bbox;
          },
          [](const auto&) -> wuv::Result<std::optional<BoundingBox>> {
            return std::unexpected(wuv::Report::message("Polygon lock for voxet found."));
          },
      },
      area);
}

// ---- Database -----------------------------------------------------------------------------

wuv::Result<std::optional<Lock>> get_by_secret(std::string_view secret,
                                               DatabaseConnection& connection) {
  const auto outer = WUV_INFO_SPAN("get_by_secret").entered();
  const auto inner = WUV_INFO_SPAN("get_by_secret").entered();
  auto found = [&]() -> wuv::Result<std::optional<Lock>> {
    const auto statement =
        WUV_TRY(sql::render(statements::locks::lock_by_secret(secret), connection.dialect()));
    const auto rows = WUV_TRY(connection.load(statement));
    if (rows.empty()) return std::nullopt;
    auto stored = WUV_TRY(statements::locks::read_lock(rows.front()));
    return WUV_TRY(Lock::from_row(std::move(stored)));
  }();
  if (!found) WUV_ERROR("Failed to load the lock").field("error", found.error().display());
  return found;
}

wuv::Result<void> close_update(Lock& lock, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("close_update").entered();
  lock.closed_at = wuv::now_micros();
  const auto statement = WUV_TRY(
      sql::render(statements::locks::close_lock(lock.secret, *lock.closed_at), connection.dialect()));
  WUV_TRY(connection.execute(statement));
  return {};
}

wuv::Result<std::vector<Lock>> get_open_locks_for_geometry(
    const records::InternalGeometry& geometry, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_open_locks_for_geometry").entered();
  const std::int64_t key = geometry.subgeometry_of.value_or(geometry.id);
  const auto statement = WUV_TRY(
      sql::render(statements::locks::open_locks_of_geometry(key), connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  return read_locks(rows);
}

wuv::Result<LockArea> get_geometry_lock_area(const Lock& lock, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_geometry_lock_area").entered();
  return std::visit(
      Overloaded{
          [](const stored::Full&) -> wuv::Result<LockArea> { return area::Full{}; },
          [&](const stored::Box& a) -> wuv::Result<LockArea> {
            return area::Box{WUV_TRY(load_box(a.bbox, connection))};
          },
          [&](const stored::BoxWithSafeArea& a) -> wuv::Result<LockArea> {
            auto original = WUV_TRY(load_box(a.bbox, connection));
            auto safe = WUV_TRY(load_box(a.safe_area_bbox, connection));
            return area::GeometryBoxWithSafeArea{original, safe, a.safe_area_width};
          },
          [](const stored::Polygons& a) -> wuv::Result<LockArea> {
            return area::Polygons{a.polygon};
          },
          [](const stored::PolygonsWithSafeArea& a) -> wuv::Result<LockArea> {
            return area::PolygonsWithSafeArea{a.polygon, a.safe_area_polygon, a.safe_area_width};
          },
      },
      lock.area);
}

wuv::Result<void> check_if_already_locked_within(const records::InternalGeometry& geometry,
                                                 const LockArea& requested,
                                                 DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("check_if_already_locked_within").entered();
  using namespace wuv_database::error;
  if (geometry.subgeometry_of) {
    return std::unexpected(report(CannotLockSubgeometry{geometry.name}));
  }
  const auto open = WUV_TRY(get_open_locks_for_geometry(geometry, connection));
  if (open.empty()) return {};
  if (std::holds_alternative<area::Full>(requested)) {
    return std::unexpected(report(CannotLockGeometryFully{geometry.name}));
  }
  for (const Lock& lock : open) {
    const LockArea existing = WUV_TRY(get_geometry_lock_area(lock, connection));
    if (std::holds_alternative<area::Full>(existing)) {
      return std::unexpected(report(GeometryFullyLocked{geometry.name}));
    }
    if (areas_conflict(requested, existing)) {
      return std::unexpected(report(AreaAlreadyLocked{geometry.name}));
    }
  }
  return {};
}

} // namespace wuv_database::versioning::lock
