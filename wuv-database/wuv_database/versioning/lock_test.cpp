#include "wuv_database/versioning/lock.hpp"

#include <set>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometryhelper/types/json.hpp"

namespace wuv_database::versioning::lock {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using wuv_geometryhelper::types::polygon::Point2;
using wuv_geometryhelper::types::polygon::Polygon;
using wuv_geometryhelper::types::polygon::PolygonType;
using Row = statements::locks::Lock;

BoundingBox axis_box(double x, double y, double z, double dx, double dy, double dz) {
  return {{x, y, z}, {dx, 0, 0}, {0, dy, 0}, {0, 0, dz}};
}

Polygon square(double x0, double y0, double x1, double y1) {
  return Polygon{{Point2{x0, y0}, Point2{x1, y0}, Point2{x1, y1}, Point2{x0, y1}, Point2{x0, y0}}};
}

ExtensiblePolygons set_of(std::vector<Polygon> rings, std::optional<std::pair<double, double>> height = {}) {
  std::vector<PolygonType> types;
  for (std::size_t i = 0; i < rings.size(); ++i)
    types.push_back(i == 0 ? PolygonType::Outer : PolygonType::Inner);
  return {std::move(rings), std::move(types), height};
}

// ---- Records ------------------------------------------------------------------------------

TEST(LockRecord, FromRowDecidesTheAreaByTheColumnsSet) {
  const ExtensiblePolygons p = set_of({square(0, 0, 1, 1)});
  const ExtensiblePolygons q = set_of({square(-1, -1, 2, 2)});
  struct Case {
    const char* name;
    std::optional<std::int64_t> bbox, safe_bbox;
    std::optional<double> width;
    std::optional<ExtensiblePolygons> polygon, safe_polygon;
    std::optional<StoredLockArea> expected; // none: inconsistent
  };
  const std::vector<Case> cases = {
      {"full", {}, {}, {}, {}, {}, stored::Full{}},
      {"box", 5, {}, {}, {}, {}, stored::Box{5}},
      {"box with safe area", 5, 6, 2.5, {}, {}, stored::BoxWithSafeArea{5, 6, 2.5}},
      {"polygons", {}, {}, {}, p, {}, stored::Polygons{p}},
      {"polygons with safe area", {}, {}, 1.5, p, q, stored::PolygonsWithSafeArea{p, q, 1.5}},
      {"boxes without width", 5, 6, {}, {}, {}, {}},
      {"polygon with width only", {}, {}, 1.5, p, {}, {}},
      {"safe polygon without width", {}, {}, {}, p, q, {}},
      {"safe polygon alone", {}, {}, 1.5, {}, q, {}},
      {"width alone", {}, {}, 1.5, {}, {}, {}},
      {"safe box alone", {}, 6, {}, {}, {}, {}},
      // Past the box rules only the polygon columns decide.
      {"box and polygon", 5, {}, {}, p, {}, stored::Polygons{p}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row row;
    row.secret = "s";
    row.geometry_id = 3;
    row.owner_id = 4;
    row.parent_version = 7;
    row.created_at = wuv::Timestamp{100, 5000};
    row.bbox = c.bbox;
    row.safe_area_bbox = c.safe_bbox;
    row.safe_area_width = c.width;
    row.polygon = c.polygon;
    row.safe_area_polygon = c.safe_polygon;
    auto lock = Lock::from_row(row);
    if (!c.expected) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().display(),
                "the sql constraints make sure we have no other cases to worry about");
      continue;
    }
    ASSERT_TRUE(lock) << lock.error().display();
    EXPECT_EQ(lock->area, *c.expected);
    EXPECT_EQ(lock->secret, "s");
    EXPECT_EQ(lock->geometry_id, 3);
    EXPECT_EQ(lock->owner_id, 4);
    EXPECT_EQ(lock->parent_version, 7);
    EXPECT_EQ(lock->created_at, (wuv::Timestamp{100, 5000}));
    EXPECT_TRUE(lock->is_open());
  }
}

TEST(LockRecord, ReadableTextMasksTheSecret) {
  Lock lock;
  lock.secret = "0b1e7c2a-3f4d-4e5f-8a6b-7c8d9e0f1a2b";
  lock.area = stored::Box{9};
  const std::string text = fmt::format("{}", wuv::dbg(lock));
  EXPECT_EQ(text.find(lock.secret), std::string::npos) << text;
  EXPECT_NE(text.find("secret: \"***\""), std::string::npos) << text;
  EXPECT_NE(text.find("Box(9)"), std::string::npos) << text;
}

TEST(LockRecord, PolygonSetsAreStoredAsCompactJson) {
  using wuv_geometryhelper::types::json::to_json;
  const ExtensiblePolygons one{
      {Polygon{{Point2{1, 2}, Point2{3, 4.5}}}}, {PolygonType::Outer}, std::nullopt};
  EXPECT_EQ(to_json(one),
            R"({"polygons":[{"points":[{"x":1.0,"y":2.0},{"x":3.0,"y":4.5}]}],)"
            R"("polygon_types":["Outer"],"height":null})");
  EXPECT_EQ(to_json(ExtensiblePolygons{}), R"({"polygons":[],"polygon_types":[],"height":null})");
  const ExtensiblePolygons high{{}, {}, std::pair{-10.0, 20.0}};
  EXPECT_EQ(to_json(high), R"({"polygons":[],"polygon_types":[],"height":[-10.0,20.0]})");
}

// ---- Secrets ------------------------------------------------------------------------------

TEST(LockSecret, IsAFreshVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto secret = new_secret();
    ASSERT_TRUE(secret) << secret.error().display();
    ASSERT_EQ(secret->size(), 36U) << *secret;
    EXPECT_EQ((*secret)[14], '4') << *secret;
    EXPECT_NE(std::string_view("89ab").find((*secret)[19]), std::string_view::npos) << *secret;
    for (std::size_t k = 0; k < secret->size(); ++k) {
      const char ch = (*secret)[k];
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(ch, '-') << *secret;
      } else {
        EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << *secret;
      }
    }
    EXPECT_TRUE(seen.insert(*secret).second) << "repeated " << *secret;
  }
}

TEST(LockSecret, MatchesOnlyTheSameText) {
  struct Case {
    std::string_view stored, presented;
    bool match;
  };
  for (const Case& c : std::vector<Case>{{"abc", "abc", true},
                                         {"abc", "abd", false},
                                         {"abc", "ab", false},
                                         {"ab", "abc", false},
                                         {"abc", "", false},
                                         {"", "", true},
                                         {"abc", std::string_view("abc\0", 4), false}}) {
    EXPECT_EQ(secret_matches(c.stored, c.presented), c.match) << c.stored << " / " << c.presented;
  }
}

// ---- Area conversions ---------------------------------------------------------------------

TEST(LockAreaConversion, SafeAreaOfPolygonsAppendsTheLockRingsWithoutFlags) {
  const ExtensiblePolygons safe{{square(-5, -5, 5, 5), square(-4, -4, -3, -3)},
                                {PolygonType::Outer, PolygonType::Inner},
                                std::pair{0.0, 9.0}};
  const ExtensiblePolygons locked = set_of({square(0, 0, 1, 1)});
  const auto condition =
      safe_area_condition(LockArea{area::PolygonsWithSafeArea{locked, safe, 1.0}});
  ASSERT_TRUE(condition);
  EXPECT_EQ(std::get<ExtensiblePolygons>(condition->lock_area.shape), locked);
  const auto& s = std::get<ExtensiblePolygons>(condition->safe_area.shape);
  ASSERT_EQ(s.polygons.size(), 3U);
  EXPECT_EQ(s.polygon_types, safe.polygon_types);
  EXPECT_EQ(s.polygons[2], locked.polygons[0]);
  EXPECT_EQ(s.height, safe.height);
}

TEST(LockAreaConversion, SafeAreaAndVoxetBoxByKind) {
  const BoundingBox a = axis_box(0, 0, 0, 1, 1, 1);
  const BoundingBox b = axis_box(-1, -1, -1, 3, 3, 3);
  const ExtensiblePolygons p = set_of({square(0, 0, 1, 1)});
  struct Case {
    const char* name;
    LockArea area;
    bool has_condition;
    std::optional<BoundingBox> voxet_box;
    bool voxet_fails;
  };
  const std::vector<Case> cases = {
      {"full", area::Full{}, false, {}, false},
      {"box", area::Box{a}, false, a, false},
      {"box with safe area", area::GeometryBoxWithSafeArea{a, b, 1.0}, true, b, false},
      {"polygons", area::Polygons{p}, false, {}, true},
      {"polygons with safe area", area::PolygonsWithSafeArea{p, p, 1.0}, true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto condition = safe_area_condition(c.area);
    EXPECT_EQ(condition.has_value(), c.has_condition);
    const auto voxet = voxet_lock_box(c.area);
    if (c.voxet_fails) {
      ASSERT_FALSE(voxet);
      EXPECT_EQ(voxet.error().display(), "Polygon lock for voxet found.");
    } else {
      ASSERT_TRUE(voxet) << voxet.error().display();
      EXPECT_EQ(*voxet, c.voxet_box);
    }
  }
  const auto boxes = safe_area_condition(area::GeometryBoxWithSafeArea{a, b, 1.0});
  EXPECT_EQ(std::get<BoundingBox>(boxes->lock_area.shape), a);
  EXPECT_EQ(std::get<BoundingBox>(boxes->safe_area.shape), b);
}

// ---- Database -----------------------------------------------------------------------------

class LockDb : public testing::MigratedBackendTest {
protected:
  template <class Q>
  sv::Statement render(const Q& q, wuv_database_core::connection::DatabaseConnection& c) {
    auto s = sql::render(q, c.dialect());
    if (!s) throw std::runtime_error(s.error().display());
    return *s;
  }

  // Stores a lock with the area as requested (boxes as new rows), as an acquisition would.
  Lock store(wuv_database_core::connection::DatabaseConnection& c, const std::string& secret,
             std::int64_t geometry, std::int32_t owner, std::int64_t version, const LockArea& a) {
    const auto box = [&](const BoundingBox& b) {
      auto row = helper::insert_from_geometry_bbox(b, c);
      if (!row) throw std::runtime_error(row.error().display());
      return row->id;
    };
    StoredLockArea s = std::visit(
        [&](const auto& v) -> StoredLockArea {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, area::Full>) return stored::Full{};
          else if constexpr (std::is_same_v<V, area::Box>) return stored::Box{box(v.bbox)};
          else if constexpr (std::is_same_v<V, area::GeometryBoxWithSafeArea>)
            return stored::BoxWithSafeArea{box(v.original_bbox), box(v.safe_area_bbox),
                                           v.original_safe_area_width};
          else if constexpr (std::is_same_v<V, area::Polygons>) return stored::Polygons{v.polygons};
          else
            return stored::PolygonsWithSafeArea{v.original_polygons, v.safe_area_polygons,
                                                v.original_safe_area_width};
        },
        a);
    auto row = c.load_one(render(statements::locks::insert_lock({secret, geometry, owner, version, s}), c));
    if (!row) throw std::runtime_error(row.error().display());
    auto lock = Lock::from_row(*statements::locks::read_lock(*row));
    if (!lock) throw std::runtime_error(lock.error().display());
    return *lock;
  }

  records::InternalGeometry geometry_record(std::int64_t id, std::string name,
                                            std::optional<std::int64_t> parent = {}) {
    records::InternalGeometry g;
    g.id = id;
    g.name = std::move(name);
    g.subgeometry_of = parent;
    return g;
  }
};

TEST_P(LockDb, FindsBySecretAndClosesAfterAnUpdate) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto owner = rows.user("holder");
  const auto g = rows.geometry(rows.feature_class(owner, "fc"), "g");
  const auto version = rows.version(g);
  const std::string secret = *new_secret();
  const Lock stored_lock = store(c, secret, g, owner, version, area::Polygons{set_of({square(0, 0, 1, 1)})});

  {
    const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
    auto missing = get_by_secret("no-such-secret", c);
    ASSERT_TRUE(missing) << missing.error().display();
    EXPECT_FALSE(missing->has_value());
    EXPECT_TRUE(recorder.events().empty());
    // Closing a lock that no row carries changes nothing and succeeds.
    Lock ghost;
    ghost.secret = "no-such-secret";
    ASSERT_TRUE(close_update(ghost, c));
    EXPECT_TRUE(ghost.closed_at.has_value());
  }

  auto found = get_by_secret(secret, c);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, stored_lock);
  EXPECT_TRUE((*found)->is_open());

  Lock lock = **found;
  ASSERT_TRUE(close_update(lock, c));
  ASSERT_TRUE(lock.closed_at);
  auto closed = get_by_secret(secret, c);
  ASSERT_TRUE(closed && closed->has_value());
  EXPECT_EQ((*closed)->closed_at, lock.closed_at);

  // Closing again replaces the closing time in the record and the row.
  Lock again = **closed;
  again.closed_at = wuv::Timestamp{0, 0};
  ASSERT_TRUE(close_update(again, c));
  EXPECT_NE(again.closed_at, (wuv::Timestamp{0, 0}));
  EXPECT_GE(*again.closed_at, *lock.closed_at);
  EXPECT_EQ((*get_by_secret(secret, c))->closed_at, again.closed_at);

  EXPECT_TRUE(get_open_locks_for_geometry(geometry_record(g, "g"), c)->empty());
}

TEST_P(LockDb, FailedLookupLogsWithoutTheSecret) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto owner = rows.user("holder");
  const auto g = rows.geometry(rows.feature_class(owner, "fc"), "g");
  const auto version = rows.version(g);
  // A row whose polygon text is no polygon set fails the read.
  rows.run("INSERT INTO locks (secret, geometry_id, owner_id, parent_version, polygon) "
           "VALUES ('hidden-token', $1, $2, $3, 'not json')",
           {g, owner, version});
  const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
  auto found = get_by_secret("hidden-token", c);
  ASSERT_FALSE(found);
  const auto lines = recorder.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with("ERROR wuv_database::versioning::lock: ")) << lines[0];
  EXPECT_NE(lines[0].find("error="), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("hidden-token"), std::string::npos) << lines[0];
  EXPECT_EQ(found.error().full().find("hidden-token"), std::string::npos);
}

TEST_P(LockDb, OpenLocksOfASubgeometryAreThoseOfItsMainGeometry) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto owner = rows.user("holder");
  const auto fc = rows.feature_class(owner, "fc");
  const auto g = rows.geometry(fc, "g");
  const auto sub = rows.geometry(fc, "sub");
  const auto version = rows.version(g);
  rows.subgeometry(sub, g, version);
  const BoundingBox b = axis_box(1, 2, 3, 4, 5, 6);
  const BoundingBox s = axis_box(0, 1, 2, 6, 7, 8);
  const Lock boxed = store(c, "a", g, owner, version, area::GeometryBoxWithSafeArea{b, s, 1.0});
  Lock closed = store(c, "b", g, owner, version, area::Full{});
  ASSERT_TRUE(close_update(closed, c));

  for (const auto& geometry : {geometry_record(g, "g"), geometry_record(sub, "sub", g)}) {
    auto open = get_open_locks_for_geometry(geometry, c);
    ASSERT_TRUE(open) << open.error().display();
    ASSERT_EQ(open->size(), 1U);
    EXPECT_EQ(open->front(), boxed);
  }
  auto loaded = get_geometry_lock_area(boxed, c);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, (LockArea{area::GeometryBoxWithSafeArea{b, s, 1.0}}));

  // A box key without a row: the box read's not-found error.
  Lock dangling = boxed;
  dangling.area = stored::Box{987654};
  auto missing = get_geometry_lock_area(dangling, c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Record not found");
}

TEST_P(LockDb, OverlapCheckRefusesWhatOpenLocksCover) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto owner = rows.user("holder");
  const auto fc = rows.feature_class(owner, "fc");

  const BoundingBox unit = axis_box(0, 0, 0, 1, 1, 1);
  // A ring with a hole from (4,4) to (6,6).
  const ExtensiblePolygons holed = set_of({square(0, 0, 10, 10), square(4, 4, 6, 6)});
  const ExtensiblePolygons low = set_of({square(0, 0, 10, 10)}, std::pair{0.0, 5.0});

  enum class Outcome { Ok, Subgeometry, FullNotPossible, FullyLocked, AreaLocked };
  struct Case {
    const char* name;
    std::vector<LockArea> open;
    LockArea requested;
    Outcome outcome;
    bool closed = false; // the open locks are closed before the check
  };
  const std::vector<Case> cases = {
      {"nothing open, full", {}, area::Full{}, Outcome::Ok},
      {"full while a box is open", {area::Box{unit}}, area::Full{}, Outcome::FullNotPossible},
      {"box while full is open", {area::Full{}}, area::Box{unit}, Outcome::FullyLocked},
      {"polygons while full is open", {area::Full{}}, area::Polygons{low}, Outcome::FullyLocked},
      {"closed locks do not count", {area::Full{}}, area::Full{}, Outcome::Ok, true},
      {"boxes sharing a face", {area::Box{unit}}, area::Box{axis_box(1, 0, 0, 1, 1, 1)}, Outcome::Ok},
      {"boxes overlapping a little", {area::Box{unit}},
       area::Box{axis_box(0.999, 0, 0, 1, 1, 1)}, Outcome::AreaLocked},
      {"box in an existing safe area",
       {area::GeometryBoxWithSafeArea{unit, axis_box(-1, -1, -1, 3, 3, 3), 1.0}},
       area::Box{axis_box(1.5, 0, 0, 0.4, 0.4, 0.4)}, Outcome::AreaLocked},
      {"safe areas may overlap",
       {area::GeometryBoxWithSafeArea{unit, axis_box(-1, -1, -1, 3, 3, 3), 1.0}},
       area::GeometryBoxWithSafeArea{axis_box(3, 0, 0, 1, 1, 1), axis_box(1.5, -1, -1, 4, 3, 3), 1.0},
       Outcome::Ok},
      {"new safe area over an existing lock box",
       {area::Box{unit}},
       area::GeometryBoxWithSafeArea{axis_box(3, 0, 0, 1, 1, 1), axis_box(0.5, -1, -1, 4, 3, 3), 1.0},
       Outcome::AreaLocked},
      {"box in a hole", {area::Polygons{holed}}, area::Box{axis_box(4.5, 4.5, 0, 1, 1, 1)}, Outcome::Ok},
      {"box across the hole's ring", {area::Polygons{holed}},
       area::Box{axis_box(5, 5, 0, 2, 2, 1)}, Outcome::AreaLocked},
      {"box above the height range", {area::Polygons{low}},
       area::Box{axis_box(1, 1, 6, 1, 1, 1)}, Outcome::Ok},
      {"box resting on the height range", {area::Polygons{low}},
       area::Box{axis_box(1, 1, 5, 1, 1, 1)}, Outcome::AreaLocked},
      {"polygons apart", {area::Polygons{low}},
       area::Polygons{set_of({square(20, 20, 30, 30)})}, Outcome::Ok},
      {"polygons over polygons", {area::Polygons{low}},
       area::Polygons{set_of({square(5, 5, 30, 30)})}, Outcome::AreaLocked},
      {"new safe polygons over an existing lock", {area::Polygons{low}},
       area::PolygonsWithSafeArea{set_of({square(20, 20, 30, 30)}), set_of({square(8, 8, 32, 32)}), 2.0},
       Outcome::AreaLocked},
      {"existing safe polygons over a new box",
       {area::PolygonsWithSafeArea{set_of({square(20, 20, 30, 30)}), set_of({square(8, 8, 32, 32)}), 2.0}},
       area::Box{axis_box(9, 9, 0, 1, 1, 1)}, Outcome::AreaLocked},
      {"second of two locks in the way", {area::Box{axis_box(50, 50, 0, 1, 1, 1)}, area::Box{unit}},
       area::Box{axis_box(0.5, 0.5, 0.5, 1, 1, 1)}, Outcome::AreaLocked},
  };
  int n = 0;
  for (const Case& c_ : cases) {
    SCOPED_TRACE(c_.name);
    const std::string name = fmt::format("feature-{}", n++);
    const auto g = rows.geometry(fc, name);
    const auto version = rows.version(g);
    int k = 0;
    for (const LockArea& a : c_.open) {
      Lock l = store(c, fmt::format("{}-{}", name, k++), g, owner, version, a);
      if (c_.closed) {
        ASSERT_TRUE(close_update(l, c));
      }
    }
    auto checked = check_if_already_locked_within(geometry_record(g, name), c_.requested, c);
    if (c_.outcome == Outcome::Ok) {
      EXPECT_TRUE(checked) << checked.error().display();
      continue;
    }
    ASSERT_FALSE(checked);
    const auto* e = checked.error().root_as<error::DatabaseError>();
    ASSERT_NE(e, nullptr) << checked.error().display();
    switch (c_.outcome) {
    case Outcome::FullNotPossible:
      EXPECT_TRUE(std::holds_alternative<error::CannotLockGeometryFully>(*e));
      EXPECT_EQ(checked.error().display(),
                fmt::format("It is not possible to lock the whole feature {}.", name));
      break;
    case Outcome::FullyLocked:
      EXPECT_TRUE(std::holds_alternative<error::GeometryFullyLocked>(*e));
      EXPECT_EQ(checked.error().display(),
                fmt::format("The requested area of feature {} is already locked", name));
      break;
    case Outcome::AreaLocked:
      EXPECT_TRUE(std::holds_alternative<error::AreaAlreadyLocked>(*e));
      EXPECT_EQ(checked.error().display(),
                fmt::format("The requested area of feature {} is already locked", name));
      break;
    default:
      ADD_FAILURE();
    }
  }
}

TEST_P(LockDb, SubgeometriesCannotBeLocked) {
  auto c = migrated_connection();
  auto checked = check_if_already_locked_within(geometry_record(5, "part", 4), area::Full{}, c);
  ASSERT_FALSE(checked);
  const auto* e = checked.error().root_as<error::DatabaseError>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(std::holds_alternative<error::CannotLockSubgeometry>(*e));
  EXPECT_EQ(checked.error().display(),
            "The requested geometry part is only a part and cannot be locked.");
}

WUV_INSTANTIATE_BACKEND_TESTS(LockDb);

} // namespace
} // namespace wuv_database::versioning::lock
