#include "wuv_database/versioning/lock_acquire.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::versioning::lock {
namespace {

namespace sv = wuv_database_core::sql_value;
using helper::test_rows::TestRows;
using wuv_geometry::enums::GeometryType;
using wuv_geometryhelper::types::polygon::Point2;
using wuv_geometryhelper::types::polygon::Polygon;
using wuv_geometryhelper::types::polygon::PolygonType;

BoundingBox box(double x, double y, double z, double dx, double dy, double dz) {
  return {{x, y, z}, {dx, 0, 0}, {0, dy, 0}, {0, 0, dz}};
}

ExtensiblePolygons ring(std::vector<Point2> points) {
  ExtensiblePolygons set;
  set.polygons.push_back(Polygon{std::move(points)});
  set.polygon_types.push_back(PolygonType::Outer);
  return set;
}

ExtensiblePolygons square(double x, double y, double side) {
  return ring({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}});
}

class LockAcquireTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
    user_.id = r().user("holder");
    user_.username = "holder";
    fc_ = r().feature_class(user_.id, "fc");
  }

  DatabaseConnection& conn() { return *conn_; }
  TestRows& r() { return *rows_; }

  // A geometry of the kind with `versions` versions; its bounding box row spans `extent`.
  records::DbGeometry geometry(GeometryType kind, int versions = 1,
                               const BoundingBox& extent = box(0, 0, 0, 100, 100, 100)) {
    records::DbGeometry g;
    g.geom.id = r().geometry(fc_, "g" + std::to_string(++geometries_));
    g.geom.name = "g" + std::to_string(geometries_);
    g.geom.geometry_type = kind;
    r().run("UPDATE geometries SET geometry_type = $1 WHERE id = $2",
            {static_cast<std::int16_t>(kind), g.geom.id});
    g.bbox = {0,          extent.o.x, extent.o.y, extent.o.z, extent.u.u, extent.u.v, extent.u.w,
              extent.v.u, extent.v.v, extent.v.w, extent.w.u, extent.w.v, extent.w.w};
    for (int i = 0; i < versions; ++i) latest_version_ = r().version(g.geom.id);
    return g;
  }

  // A voxet whose grid runs from (0, 0, 0) to (10, 10, 10) over the box 0..100 on each axis.
  records::DbGeometry voxet() {
    auto g = geometry(GeometryType::Voxet);
    const auto lower = r().insert("INSERT INTO grid_points (c1, c2, c3) VALUES (0, 0, 0)", {});
    const auto upper = r().insert("INSERT INTO grid_points (c1, c2, c3) VALUES (10, 10, 10)", {});
    r().run("INSERT INTO grid_geometries (geometry_id, lower_bound, upper_bound) VALUES ($1, $2, $3)",
            {g.geom.id, lower, upper});
    return g;
  }

  std::int64_t count(const std::string& table) {
    return *r().run("SELECT COUNT(*) FROM " + table);
  }

  BoundingBox stored_box(std::int64_t id) {
    auto row = conn().load_one(sv::Statement{
        postgres() ? "SELECT o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, w2, w3 FROM bounding_boxes WHERE id = $1"
                   : "SELECT o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, w2, w3 FROM bounding_boxes WHERE id = ?",
        {sv::Bind{sv::SqlValue{id}}}, false});
    if (!row) throw std::runtime_error(row.error().full());
    double v[12];
    for (std::size_t i = 0; i < 12; ++i) v[i] = *sv::double_at(*row, i);
    return {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}, {v[9], v[10], v[11]}};
  }

  wuv::Result<Lock> acquire(const records::DbGeometry& g, const LockArea& area) {
    return acquire_lock(g, user_, area, conn());
  }

  template <class Kind>
  static bool refused_with(const wuv::Result<Lock>& result) {
    if (result) return false;
    const auto* e = result.error().root_as<error::DatabaseError>();
    return e != nullptr && std::holds_alternative<Kind>(*e);
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
  records::UserLibraryRemote user_;
  std::int64_t fc_ = 0;
  std::int64_t latest_version_ = 0;
  int geometries_ = 0;
};

TEST_P(LockAcquireTest, GrantsAWholeGeometryLockOnTheNewestVersion) {
  for (const auto kind : {GeometryType::PointSet, GeometryType::Voxet, GeometryType::SGrid}) {
    const auto g = geometry(kind, 3);
    auto lock = acquire(g, area::Full{});
    ASSERT_TRUE(lock) << lock.error().full();
    EXPECT_EQ(lock->secret.size(), 36u);
    EXPECT_EQ(lock->secret[14], '4');
    EXPECT_EQ(lock->comment, std::nullopt);
    EXPECT_EQ(lock->closed_at, std::nullopt);
    EXPECT_EQ(lock->geometry_id, g.geom.id);
    EXPECT_EQ(lock->owner_id, user_.id);
    EXPECT_EQ(lock->parent_version, latest_version_);
    EXPECT_TRUE(std::holds_alternative<stored::Full>(lock->area));
    // The record is the stored row.
    auto again = get_by_secret(lock->secret, conn());
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, *lock);
  }
  EXPECT_EQ(count("bounding_boxes"), 3); // the geometries' own boxes only
}

TEST_P(LockAcquireTest, AVersionIsNeededBeforeAnythingElseIsLookedAt) {
  const auto main = geometry(GeometryType::PointSet);
  auto part = geometry(GeometryType::PointSet, 0);
  part.geom.subgeometry_of = main.geom.id;
  EXPECT_TRUE(refused_with<error::GeometryHasNoVersion>(acquire(part, area::Full{})));
  auto unversioned = acquire(part, area::Full{});
  EXPECT_EQ(unversioned.error().display(),
            "The requested geometry with id " + std::to_string(part.geom.id) +
                " has no version in the database.");
  r().version(part.geom.id);
  EXPECT_TRUE(refused_with<error::CannotLockSubgeometry>(acquire(part, area::Full{})));
  EXPECT_EQ(count("locks"), 0);
}

TEST_P(LockAcquireTest, StoresTheBoxesOfTheAreaInOrder) {
  const auto g = geometry(GeometryType::Tin);
  auto plain = acquire(g, area::Box{box(0, 0, 0, 1, 1, 1)});
  ASSERT_TRUE(plain) << plain.error().full();
  const auto* one = std::get_if<stored::Box>(&plain->area);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(stored_box(one->bbox), box(0, 0, 0, 1, 1, 1));

  auto safe = acquire(g, area::GeometryBoxWithSafeArea{box(5, 5, 5, 1, 1, 1),
                                                       box(4, 4, 4, 3, 3, 3), 1.0});
  ASSERT_TRUE(safe) << safe.error().full();
  const auto* two = std::get_if<stored::BoxWithSafeArea>(&safe->area);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(stored_box(two->bbox), box(5, 5, 5, 1, 1, 1));
  EXPECT_EQ(stored_box(two->safe_area_bbox), box(4, 4, 4, 3, 3, 3));
  EXPECT_LT(two->bbox, two->safe_area_bbox);
  EXPECT_EQ(two->safe_area_width, 1.0);
}

TEST_P(LockAcquireTest, RefusalsStoreNothing) {
  const auto g = geometry(GeometryType::PointSet);
  ASSERT_TRUE(acquire(g, area::Box{box(0, 0, 0, 10, 10, 10)}));
  const auto boxes = count("bounding_boxes");

  EXPECT_TRUE(refused_with<error::AreaAlreadyLocked>(acquire(g, area::Box{box(5, 5, 5, 10, 10, 10)})));
  // The overlap check runs before the polygon test.
  const auto bow_tie = ring({{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}});
  EXPECT_TRUE(refused_with<error::AreaAlreadyLocked>(acquire(g, area::Polygons{bow_tie})));

  struct Case {
    const char* name;
    LockArea area;
    const char* message;
  };
  const auto far = square(500, 500, 10);
  const std::vector<Case> cases{
      {"self intersecting", area::Polygons{ring({{100, 100}, {110, 110}, {110, 100}, {100, 110}, {100, 100}})},
       "The lock polygon is self intersecting and not valid."},
      {"invalid safe area", area::PolygonsWithSafeArea{far, ring({{100, 100}, {110, 110}, {110, 100}, {100, 110}, {100, 100}}), 1.0},
       "The lock polygon is self intersecting and not valid."},
      {"ring of one point", area::Polygons{ring({{200, 200}})},
       "The lock polygon has a ring of fewer than two points."},
      {"infinite coordinate", area::Polygons{ring({{300, 300}, {std::numeric_limits<double>::infinity(), 300}, {300, 310}, {300, 300}})},
       "The lock polygon has a coordinate that is not a finite number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = acquire(g, c.area);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), c.message);
  }
  EXPECT_EQ(count("bounding_boxes"), boxes);
  EXPECT_EQ(count("locks"), 1);
  // A valid polygon lock elsewhere is granted and reads back.
  auto granted = acquire(g, area::Polygons{far});
  ASSERT_TRUE(granted) << granted.error().full();
  const auto* polygons = std::get_if<stored::Polygons>(&granted->area);
  ASSERT_NE(polygons, nullptr);
  EXPECT_EQ(polygons->polygon, far);
}

TEST_P(LockAcquireTest, ABoxThatCannotBeStoredTakesTheBoxBeforeItAlong) {
  const auto g = geometry(GeometryType::PointSet);
  const auto boxes = count("bounding_boxes");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto with_nan = acquire(g, area::GeometryBoxWithSafeArea{box(50, 50, 50, 1, 1, 1),
                                                           box(nan, 49, 49, 3, 3, 3), 1.0});
  EXPECT_TRUE(refused_with<error::NaNCoordinateInsert>(with_nan));
  EXPECT_EQ(count("bounding_boxes"), boxes);
  EXPECT_EQ(count("locks"), 0);
}

TEST_P(LockAcquireTest, GridKindsAcceptOnlyTheirAreas) {
  const auto grid = geometry(GeometryType::SGrid);
  const auto vox = voxet();
  struct Case {
    const records::DbGeometry* geometry;
    LockArea area;
    const char* message;
  };
  const char* sgrid_message = "Wrong type of lock area: SGrids accept only \"Full\" lock area.";
  const char* voxet_message = "Wrong type of lock area: Voxets do not accept polygons.";
  const std::vector<Case> cases{
      {&grid, area::Box{box(0, 0, 0, 1, 1, 1)}, sgrid_message},
      {&grid, area::Polygons{square(0, 0, 1)}, sgrid_message},
      {&vox, area::Polygons{square(0, 0, 1)}, voxet_message},
      {&vox, area::PolygonsWithSafeArea{square(0, 0, 1), square(0, 0, 2), 1.0}, voxet_message},
      {&vox, area::Box{box(200, 0, 0, 100, 10, 10)}, "Load would have crashed otherwise"},
  };
  for (const auto& c : cases) {
    auto refused = acquire(*c.geometry, c.area);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), c.message);
  }
  EXPECT_EQ(count("locks"), 0);
}

TEST_P(LockAcquireTest, VoxetBoxesAreSnappedToTheGridAndClamped) {
  const auto vox = voxet();
  // Index range (-5, 2, 3) .. (4, 20, 7), clamped to 0..4, 2..10, 3..7.
  auto lock = acquire(vox, area::Box{box(-50, 20, 30, 90, 180, 40)});
  ASSERT_TRUE(lock) << lock.error().full();
  const auto* stored_area = std::get_if<stored::Box>(&lock->area);
  ASSERT_NE(stored_area, nullptr);
  EXPECT_EQ(stored_box(stored_area->bbox), box(0, 20, 30, 40, 80, 40));

  auto safe = acquire(vox, area::GeometryBoxWithSafeArea{box(61, 61, 61, 15, 15, 15),
                                                         box(55, 55, 55, 30, 30, 30), 2.0});
  ASSERT_TRUE(safe) << safe.error().full();
  const auto* both = std::get_if<stored::BoxWithSafeArea>(&safe->area);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(stored_box(both->bbox), box(60, 60, 60, 10, 10, 10));
  EXPECT_EQ(stored_box(both->safe_area_bbox), box(50, 50, 50, 30, 30, 30));
}

TEST_P(LockAcquireTest, AVoxetWithoutGridRecordIsNotFound) {
  const auto vox = geometry(GeometryType::Voxet);
  auto refused = acquire(vox, area::Box{box(0, 0, 0, 10, 10, 10)});
  EXPECT_TRUE(refused_with<error::GeometryNotFound>(refused));
  EXPECT_EQ(count("bounding_boxes"), 1);
}

TEST_P(LockAcquireTest, OfTwoConcurrentOverlappingRequestsExactlyOneIsGranted) {
  for (int round = 0; round < 3; ++round) {
    const auto g = geometry(GeometryType::PointSet);
    std::vector<wuv::Result<Lock>> results(2, std::unexpected(wuv::Report::message("not run")));
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        auto c = open_connection();
        results[i] = acquire_lock(g, user_, area::Box{box(i, i, i, 10, 10, 10)}, c);
      });
    for (auto& t : threads) t.join();
    const int granted = (results[0] ? 1 : 0) + (results[1] ? 1 : 0);
    EXPECT_EQ(granted, 1);
    for (const auto& result : results) {
      if (!result) {
        EXPECT_TRUE(refused_with<error::AreaAlreadyLocked>(result)) << result.error().full();
      }
    }
  }
}

WUV_INSTANTIATE_BACKEND_TESTS(LockAcquireTest);

} // namespace
} // namespace wuv_database::versioning::lock
