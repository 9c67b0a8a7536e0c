// Granting edit locks: one transaction from the version read to the new lock row.
#include "wuv_database/versioning/lock_acquire.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "wuv/trace.hpp"
#include "wuv_database/core/geometry.hpp"
#include "wuv_database/core/grid_geometries.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper.hpp"
#include "wuv_database/statements/locks.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_database::versioning::lock {

namespace {

namespace sv = wuv_database_core::sql_value;
namespace lock_statements = statements::locks;
using wuv_geometry::enums::GeometryType;
using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;
using wuv_geometryhelper::types::polygon::Polygon;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

wuv::Report message(std::string text) { return wuv::Report::message(std::move(text)); }

// b - a as a float, exact in its integer part for every pair of 64-bit values (no overflow).
double index_difference(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<double>(static_cast<__int128>(b) - static_cast<__int128>(a));
}

// The self-intersection test is defined for rings of at least two points, and a non-finite
// coordinate would be stored as JSON null, which no later read of the lock accepts (every
// acquisition on the geometry would then fail). Both are refused before anything is stored.
wuv::Result<void> check_polygon_set(const ExtensiblePolygons& set) {
  bool finite = true;
  for (const Polygon& ring : set.polygons) {
    if (ring.points.size() < 2)
      return std::unexpected(message("The lock polygon has a ring of fewer than two points."));
    for (const auto& p : ring.points) finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
  }
  if (set.height) finite = finite && std::isfinite(set.height->first) && std::isfinite(set.height->second);
  if (!finite)
    return std::unexpected(message("The lock polygon has a coordinate that is not a finite number."));
  if (wuv_geometryhelper::types::polygon::polygons_self_intersect(set.polygons))
    return std::unexpected(message("The lock polygon is self intersecting and not valid."));
  return {};
}

wuv::Result<std::int64_t> insert_box(const BoundingBox& box, DatabaseConnection& connection) {
  const helper::BoundingBoxRow row = WUV_TRY(helper::insert_from_geometry_bbox(box, connection));
  return row.id;
}

// The area as the new row stores it, its boxes inserted (snapped first on a voxet).
wuv::Result<StoredLockArea> store_area(const records::DbGeometry& geometry,
                                       const LockArea& requested,
                                       DatabaseConnection& connection) {
  const GeometryType kind = geometry.geom.geometry_type;
  if (std::holds_alternative<area::Full>(requested)) return stored::Full{};
  if (kind == GeometryType::SGrid)
    return std::unexpected(
        message("Wrong type of lock area: SGrids accept only \"Full\" lock area."));
  const bool voxet = kind == GeometryType::Voxet;
  return std::visit(
      Overloaded{
          [](const area::Full&) -> wuv::Result<StoredLockArea> { return stored::Full{}; },
          [&](const area::Box& a) -> wuv::Result<StoredLockArea> {
            const BoundingBox box =
                voxet ? WUV_TRY(load_grid_bound(a.bbox, geometry, connection)) : a.bbox;
            return stored::Box{WUV_TRY(insert_box(box, connection))};
          },
          [&](const area::GeometryBoxWithSafeArea& a) -> wuv::Result<StoredLockArea> {
            BoundingBox lock_box = a.original_bbox;
            BoundingBox safe_box = a.safe_area_bbox;
            if (voxet) {
              lock_box = WUV_TRY(load_grid_bound(a.original_bbox, geometry, connection));
              safe_box = WUV_TRY(load_grid_bound(a.safe_area_bbox, geometry, connection));
            }
            const std::int64_t lock_key = WUV_TRY(insert_box(lock_box, connection));
            const std::int64_t safe_key = WUV_TRY(insert_box(safe_box, connection));
            return stored::BoxWithSafeArea{lock_key, safe_key, a.original_safe_area_width};
          },
          [&](const area::Polygons& a) -> wuv::Result<StoredLockArea> {
            if (voxet)
              return std::unexpected(
                  message("Wrong type of lock area: Voxets do not accept polygons."));
            WUV_TRY(check_polygon_set(a.polygons));
            return stored::Polygons{a.polygons};
          },
          [&](const area::PolygonsWithSafeArea& a) -> wuv::Result<StoredLockArea> {
            if (voxet)
              return std::unexpected(
                  message("Wrong type of lock area: Voxets do not accept polygons."));
            WUV_TRY(check_polygon_set(a.safe_area_polygons));
            WUV_TRY(check_polygon_set(a.original_polygons));
            return stored::PolygonsWithSafeArea{a.original_polygons, a.safe_area_polygons,
                                                a.original_safe_area_width};
          },
      },
      requested);
}

wuv::Result<Lock> acquire_in_transaction(const records::DbGeometry& geometry,
                                         const records::UserLibraryRemote& user,
                                         const LockArea& requested,
                                         DatabaseConnection& connection) {
  const auto version =
      WUV_TRY(core::geometry::get_latest_version_for_id(geometry.geom.id, connection));
  if (!version)
    return std::unexpected(error::report(error::GeometryHasNoVersion{geometry.geom.id}));

  // Held until the transaction ends, so that no other acquisition stores a lock between the
  // overlap check and the insert. SQLite needs no statement: the transaction took the
  // database's one writer lock when it began.
  if (const auto lock_table = WUV_TRY(lock_statements::lock_table(connection.dialect())))
    WUV_TRY(connection.execute(*lock_table));

  // The area as requested: voxet boxes are snapped only for storing.
  WUV_TRY(check_if_already_locked_within(geometry.geom, requested, connection));
  StoredLockArea area = WUV_TRY(store_area(geometry, requested, connection));

  lock_statements::NewLock row;
  row.secret = WUV_TRY(new_secret());
  row.geometry_id = geometry.geom.id;
  row.owner_id = user.id;
  row.parent_version = version->id;
  row.area = std::move(area);
  const sv::Statement insert = WUV_TRY(
      wuv_database_core::sql::render(lock_statements::insert_lock(row), connection.dialect()));
  const sv::Row stored = WUV_TRY(connection.load_one(insert));
  return Lock::from_row(WUV_TRY(lock_statements::read_lock(stored)));
}

} // namespace

wuv::Result<Lock> acquire_lock(const records::DbGeometry& geometry,
                               const records::UserLibraryRemote& user,
                               const LockArea& requested, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::versioning::lock::acquire_lock").entered();
  WUV_DEBUG("acquire_lock");
  // A panic inside rolls the transaction back at once, releasing the table lock.
  return connection.run_in_transaction([&](DatabaseConnection& c) {
    return acquire_in_transaction(geometry, user, requested, c);
  });
}

wuv::Result<BoundingBox> load_grid_bound(const BoundingBox& box,
                                         const records::DbGeometry& voxet,
                                         DatabaseConnection& connection) {
  namespace grids = wuv_geometry::grids;
  const auto grid = WUV_TRY(core::grid_geometries::get_by_geometry(connection, voxet));
  if (!grid) return std::unexpected(error::report(error::GeometryNotFound{voxet.geom.id}));
  const auto [lower, upper] = WUV_TRY(core::grid_geometries::get_bound(connection, *grid));

  const records::BoundingBox& extent = voxet.bbox;
  // One cell step per axis: the whole edge divided, component by component, by the index count.
  const auto step = [](double u, double v, double w, std::int64_t from, std::int64_t to) {
    const double count = std::abs(index_difference(from, to));
    return Vec3{u / count, v / count, w / count};
  };
  const Vec3 a = step(extent.u1, extent.u2, extent.u3, lower.c1, upper.c1);
  const Vec3 b = step(extent.v1, extent.v2, extent.v3, lower.c2, upper.c2);
  const Vec3 c = step(extent.w1, extent.w2, extent.w3, lower.c3, upper.c3);
  const Point origin{voxet.geom.origin_u, voxet.geom.origin_v, voxet.geom.origin_w};

  const grids::grid_bounds::GridBound covered = grids::grid_bounds::grid_bound_for_bounding_box(
      origin, grids::GridOrientation{a, b, c}, box);
  const std::int64_t lo1 = std::max(covered.lower[0], lower.c1);
  const std::int64_t hi1 = std::min(covered.upper[0], upper.c1);
  const std::int64_t lo2 = std::max(covered.lower[1], lower.c2);
  const std::int64_t hi2 = std::min(covered.upper[1], upper.c2);
  const std::int64_t lo3 = std::max(covered.lower[2], lower.c3);
  const std::int64_t hi3 = std::min(covered.upper[2], upper.c3);
  if (lo1 >= hi1 || lo2 >= hi2 || lo3 >= hi3)
    return std::unexpected(message("Load would have crashed otherwise"));

  BoundingBox snapped;
  snapped.o = ((origin + static_cast<double>(lo1) * a) + static_cast<double>(lo2) * b) +
              static_cast<double>(lo3) * c;
  snapped.u = index_difference(lo1, hi1) * a;
  snapped.v = index_difference(lo2, hi2) * b;
  snapped.w = index_difference(lo3, hi3) * c;
  return snapped;
}

} // namespace wuv_database::versioning::lock
