#include "wuv_storage/tiling/kd_tiling/tile_selection.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/core/property.hpp"
#include "wuv_database/helper.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometryhelper/types/loading_condition.hpp"
#include "wuv_storage/api/helper.hpp"

namespace wuv_storage::tiling::kd_tiling {
namespace {

namespace lc = wuv_geometryhelper::types::loading_condition;
namespace gt = wuv_database::versioning::geometry_tile;
using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;

// A 10-unit cube whose lowest corner is (x, 0, 0).
BoundingBox cube_at(double x) { return BoundingBox{{x, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}}; }

// The box condition over x 0..20 (y and z 0..10): a cube at 0 lies inside, one at 15
// crosses its border, one at 50 lies outside.
lc::BoxCondition area_0_to_20() {
  return lc::BoxCondition(BoundingBox{{0, 0, 0}, {20, 0, 0}, {0, 10, 0}, {0, 0, 10}},
                          lc::ReachMode::Intersected, lc::TakeMode::Partial);
}

// Adds dx to every x; the batch form fails when told to.
class ShiftX final : public wuv_geometry::passes::SinglePointPass,
                     public wuv_geometry::passes::BatchPointPass {
public:
  ShiftX(double dx, std::optional<double> fail_at_x) : dx_(dx), fail_at_x_(fail_at_x) {}
  void write_readable(wuv::text::Formatter&) const override {}
  bool is_identity() const override { return false; }
  wuv::Result<void> apply(Point&) const override { return {}; }
  wuv::Result<void> apply(std::span<double> x, std::span<double>,
                          std::span<double>) const override {
    for (double& v : x) {
      if (fail_at_x_ && v == *fail_at_x_) return std::unexpected(wuv::Report::message("pass failed"));
      v += dx_;
    }
    return {};
  }
  std::shared_ptr<SinglePointPass> inverse_single() const override { return nullptr; }
  std::shared_ptr<BatchPointPass> inverse_batch() const override { return nullptr; }

private:
  double dx_;
  std::optional<double> fail_at_x_;
};

PassManager shift_x(double dx, std::optional<double> fail_at_x = std::nullopt) {
  auto pass = std::make_shared<ShiftX>(dx, fail_at_x);
  return PassManager{pass, pass};
}

// Answers by the x of a box's lowest corner: outside unless listed, an error for `fail_x`.
// Records the x of every box it is asked about.
class ScriptedArea final : public lc::LoadingCondition {
public:
  explicit ScriptedArea(std::map<double, lc::BoxTake> answers,
                        std::optional<double> fail_x = std::nullopt)
      : answers_(std::move(answers)), fail_x_(fail_x) {}
  void write_readable(wuv::text::Formatter&) const override {}
  wuv::Result<bool> reaches_box(const BoundingBox&) const override { return true; }
  wuv::Result<lc::BoxTake> classify_box(const BoundingBox& box) const override {
    asked.push_back(box.o.x);
    if (fail_x_ && box.o.x == *fail_x_) return std::unexpected(wuv::Report::message("area failed"));
    const auto at = answers_.find(box.o.x);
    return at == answers_.end() ? lc::BoxTake::Outside : at->second;
  }
  lc::PointPlace classify_point(const Point&) const override { return lc::PointPlace::Outside; }
  BoundingBox outline_box() const override { return {}; }

  mutable std::vector<double> asked;

private:
  std::map<double, lc::BoxTake> answers_;
  std::optional<double> fail_x_;
};

TileEntry entry(std::int64_t id, double x, std::optional<GridBound> grid = std::nullopt) {
  TileEntry e;
  e.geometry_tile.id = id;
  e.geometry_tile.filename = "t" + std::to_string(id);
  e.geometry_tile.tile_grid_bounds = grid;
  e.bbox = cube_at(x);
  return e;
}

// Cells x0..x1, y and z 0..4.
GridBound cells_x(std::int64_t x0, std::int64_t x1) { return GridBound{{x0, 0, 0}, {x1, 4, 4}}; }

std::vector<std::int64_t> ids_of(const std::vector<TileEntry>& tiles) {
  std::vector<std::int64_t> out;
  for (const TileEntry& t : tiles) out.push_back(t.geometry_tile.id);
  return out;
}

// ---- The selection -------------------------------------------------------------------------

TEST(TileSelection, OnlyOutsideRejectsAndTheKindDecidesWhichBoxIsKept) {
  const struct {
    GeometryType type;
    bool keeps_stored_box;
  } cases[] = {
      {GeometryType::PointSet, false},      {GeometryType::Tin, false},
      {GeometryType::MultiLine, false},     {GeometryType::Tetrahedral, false},
      {GeometryType::SubdividedGeometry, false}, {GeometryType::Profile, false},
      {GeometryType::Segy2D, false},        {GeometryType::Voxet, true},
      {GeometryType::ElevationGrid, true},  {GeometryType::Segy3D, true},
  };
  const lc::BoxCondition area = area_0_to_20();
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{}", wuv::dbg(k.type)));
    // Stored at -1, 14 and 49, moved by +1 to 0 (inside), 15 (crossing) and 50 (outside).
    // The outside tile's grid bound overlaps the others': grid bounds play no part here.
    std::vector<TileEntry> candidates{entry(1, -1, cells_x(0, 10)), entry(2, 14, cells_x(10, 20)),
                                      entry(3, 49, cells_x(0, 20))};
    const auto selected = select_tiles(candidates, k.type, area, shift_x(1));
    ASSERT_TRUE(selected) << selected.error().full();
    EXPECT_EQ(ids_of(selected->tiles), (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(selected->bound.has_value());
    ASSERT_EQ(selected->tiles.size(), 2u);
    EXPECT_EQ(selected->tiles[0].bbox, k.keeps_stored_box ? cube_at(-1) : cube_at(0));
    EXPECT_EQ(selected->tiles[1].bbox, k.keeps_stored_box ? cube_at(14) : cube_at(15));
    // Everything but the box passes through untouched.
    EXPECT_EQ(selected->tiles[1].geometry_tile, candidates[1].geometry_tile);
  }
}

TEST(TileSelection, WithEmptyPassesEveryKindKeepsTheStoredBox) {
  const lc::BoxCondition area = area_0_to_20();
  for (const GeometryType type : {GeometryType::Tin, GeometryType::Voxet, GeometryType::SGrid}) {
    const auto selected = select_tiles({entry(1, 5, cells_x(0, 1))}, type, area, PassManager{});
    ASSERT_TRUE(selected) << selected.error().full();
    ASSERT_EQ(selected->tiles.size(), 1u);
    EXPECT_EQ(selected->tiles[0].bbox, cube_at(5));
  }
}

TEST(TileSelection, AnAreaThatTakesEveryBoxKeepsAllTilesInQueryOrder) {
  const ScriptedArea area({{7, lc::BoxTake::Whole}, {3, lc::BoxTake::Whole}, {9, lc::BoxTake::Whole}});
  const auto selected =
      select_tiles({entry(4, 7), entry(5, 3), entry(6, 9)}, GeometryType::PointSet, area, {});
  ASSERT_TRUE(selected) << selected.error().full();
  EXPECT_EQ(ids_of(selected->tiles), (std::vector<std::int64_t>{4, 5, 6}));
  EXPECT_EQ(area.asked, (std::vector<double>{7, 3, 9}));
}

TEST(TileSelection, NoCandidatesGiveNothingExceptForSGrids) {
  const lc::BoxCondition area = area_0_to_20();
  for (const GeometryType type : {GeometryType::Tin, GeometryType::Voxet, GeometryType::Segy3D}) {
    const auto selected = select_tiles({}, type, area, {});
    ASSERT_TRUE(selected) << selected.error().full();
    EXPECT_TRUE(selected->tiles.empty());
    EXPECT_FALSE(selected->bound.has_value());
  }
  const auto sgrid = select_tiles({}, GeometryType::SGrid, area, {});
  ASSERT_FALSE(sgrid);
  EXPECT_EQ(sgrid.error().display(), "No Sgrid tiles to get bounds.");
}

TEST(TileSelection, SGridTilesThatOnlyTouchTheNeededCellsAreNotSelected) {
  // A's box meets the area; B's cells start where A's end; C's are further on.
  const lc::BoxCondition area = area_0_to_20();
  const auto selected =
      select_tiles({entry(1, 5, cells_x(0, 10)), entry(2, 50, cells_x(10, 20)),
                    entry(3, 80, cells_x(20, 30))},
                   GeometryType::SGrid, area, {});
  ASSERT_TRUE(selected) << selected.error().full();
  EXPECT_EQ(ids_of(selected->tiles), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(selected->bound, cells_x(0, 10));
}

TEST(TileSelection, SGridTilesOverlappingTheNeededCellsAreAddedWhole) {
  // 1 meets the area; 2 lies outside but shares cells with 1 (and its box is moved too);
  // 3 lies outside without cells; 4 meets the area without cells and widens nothing; 5
  // lies outside and its cells meet 2's only, not those of the tiles that meet the area.
  const lc::BoxCondition area = area_0_to_20();
  const auto selected =
      select_tiles({entry(1, 4, GridBound{{0, 0, 0}, {10, 4, 4}}),
                    entry(2, 49, GridBound{{5, -3, 2}, {15, 2, 9}}), entry(3, 59),
                    entry(4, 9), entry(5, 69, GridBound{{12, 0, 0}, {30, 4, 4}})},
                   GeometryType::SGrid, area, shift_x(1));
  ASSERT_TRUE(selected) << selected.error().full();
  EXPECT_EQ(ids_of(selected->tiles), (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(selected->bound, (GridBound{{0, -3, 0}, {15, 4, 9}}));
  EXPECT_EQ(selected->tiles[1].bbox, cube_at(50));
}

TEST(TileSelection, AnSGridWithoutANeededTileThatHasCellsFails) {
  const lc::BoxCondition area = area_0_to_20();
  const struct {
    const char* name;
    std::vector<TileEntry> candidates;
  } cases[] = {
      {"all outside", {entry(1, 50, cells_x(0, 10)), entry(2, 60, cells_x(10, 20))}},
      {"needed ones without cells", {entry(1, 5), entry(2, 60, cells_x(0, 10))}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto selected = select_tiles(k.candidates, GeometryType::SGrid, area, {});
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error().display(), "No Sgrid tiles to get bounds.");
  }
}

TEST(TileSelection, AFailureOfTheAreaOrThePassesOnTheLastTileFailsTheWholeCall) {
  for (const GeometryType type : {GeometryType::Tin, GeometryType::Voxet, GeometryType::SGrid}) {
    SCOPED_TRACE(fmt::format("{}", wuv::dbg(type)));
    const std::vector<TileEntry> candidates{entry(1, 0, cells_x(0, 1)), entry(2, 30, cells_x(1, 2))};
    const ScriptedArea failing_area({{0, lc::BoxTake::Whole}}, 30);
    const auto by_area = select_tiles(candidates, type, failing_area, {});
    ASSERT_FALSE(by_area);
    EXPECT_EQ(by_area.error().display(), "area failed");

    const ScriptedArea area({{0, lc::BoxTake::Whole}, {30, lc::BoxTake::Partly}});
    const auto by_passes = select_tiles(candidates, type, area, shift_x(0, 30));
    ASSERT_FALSE(by_passes);
    EXPECT_EQ(by_passes.error().display(), "pass failed");
  }
}

TEST(TileSelection, SGridsAskTheAreaTwicePerTileOthersOnce) {
  const ScriptedArea mesh_area({{1, lc::BoxTake::Partly}});
  ASSERT_TRUE(select_tiles({entry(1, 1, cells_x(0, 1)), entry(2, 2)}, GeometryType::Tin,
                           mesh_area, {}));
  EXPECT_EQ(mesh_area.asked, (std::vector<double>{1, 2}));
  const ScriptedArea sgrid_area({{1, lc::BoxTake::Partly}});
  ASSERT_TRUE(select_tiles({entry(1, 1, cells_x(0, 1)), entry(2, 2)}, GeometryType::SGrid,
                           sgrid_area, {}));
  EXPECT_EQ(sgrid_area.asked, (std::vector<double>{1, 2, 1, 2}));
}

TEST(GridBoundsOverlap, NeedsSharedCellsOnEveryAxis) {
  const GridBound a{{0, 0, 0}, {10, 10, 10}};
  const struct {
    GridBound b;
    bool overlaps;
  } cases[] = {
      {GridBound{{9, 9, 9}, {20, 20, 20}}, true},
      {GridBound{{10, 0, 0}, {20, 10, 10}}, false}, // touches on x
      {GridBound{{-5, 0, 0}, {0, 10, 10}}, false},  // touches from below
      {GridBound{{0, 0, 10}, {10, 10, 11}}, false}, // touches on z
      {GridBound{{2, 2, 2}, {3, 3, 3}}, true},      // inside
      {GridBound{{-100, -100, -100}, {100, 100, 100}}, true},
      {GridBound{{0, 20, 0}, {10, 30, 10}}, false}, // apart on y
      {GridBound{{5, 5, 5}, {5, 6, 6}}, false},     // no cells on x
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{}", wuv::dbg(k.b)));
    EXPECT_EQ(grid_bounds_overlap(a, k.b), k.overlaps);
    EXPECT_EQ(grid_bounds_overlap(k.b, a), k.overlaps);
  }
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(grid_bounds_overlap(GridBound{{kMin, kMin, kMin}, {kMax, kMax, kMax}}, a));
}

TEST(CalculateUpdateBbox, ReturnsTheBoxUnchanged) {
  const BoundingBox box{{1, -2, 3.5}, {4, 0, 0}, {0, 5, 1}, {0, 0, 6}};
  EXPECT_EQ(calculate_update_bbox(box), box);
}

// ---- On the backends -----------------------------------------------------------------------

class TileSelectionDb : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    rows.emplace(*c, postgres());
    fc = rows->feature_class(rows->user("owner"), "fc");
  }

  std::int64_t tile(std::int64_t geometry, std::int64_t version, double x,
                    std::optional<GridBound> grid = std::nullopt) {
    const auto box = wuv_database::helper::insert_from_geometry_bbox(cube_at(x), *c);
    if (!box) throw std::runtime_error(box.error().full());
    gt::NewGeometryTile row;
    row.filename = fmt::format("tile-{}", x);
    row.filesize = 64;
    row.version_id = version;
    row.bbox = box->id;
    row.geometry_id = geometry;
    row.tile_grid_bounds = grid;
    const auto stored = gt::insert_geometry_tile(row, *c);
    if (!stored) throw std::runtime_error(stored.error().full());
    return stored->id;
  }
  std::int64_t property_tile(std::int64_t tile_id, std::int64_t property_id) {
    return rows->insert("INSERT INTO property_tiles (filename, filesize, backend, property_id, "
                        "geometry_tile_id) VALUES ('p', 2, 3, $1, $2)",
                        {property_id, tile_id});
  }
  Property property(const std::string& name) {
    const auto id = rows->insert(
        "INSERT INTO properties (name, property_type, feature_class) VALUES ($1, 1, $2)",
        {name, fc});
    auto p = wuv_database::core::property::get_by_id(id, *c);
    if (!p || !*p) throw std::runtime_error("no property");
    return **p;
  }
  static DbGeometry record(std::int64_t id, GeometryType type) {
    DbGeometry g;
    g.geom.id = id;
    g.geom.geometry_type = type;
    g.feature_class.geometry_type = type;
    return g;
  }
  static Version version_record(std::int64_t id) {
    Version v;
    v.id = id;
    return v;
  }

  std::optional<DatabaseConnection> c;
  std::optional<wuv_database::helper::test_rows::TestRows> rows;
  std::int64_t fc = 0;
};

TEST_P(TileSelectionDb, KeepsTheTilesOfTheVersionThatMeetTheArea) {
  const auto g = rows->geometry(fc, "g");
  const auto other = rows->geometry(fc, "h");
  const auto v = rows->version(g);
  const auto later = rows->version(g);
  // Stored at -1, 14 and 49; moved by +1 to inside, crossing and outside.
  const auto inside = tile(g, v, -1);
  const auto crossing = tile(g, v, 14);
  tile(g, v, 49);
  tile(g, later, -1);
  tile(other, v, -1);
  const lc::BoxCondition area = area_0_to_20();
  const struct {
    GeometryType type;
    std::vector<BoundingBox> boxes;
  } cases[] = {{GeometryType::Tin, {cube_at(0), cube_at(15)}},
               {GeometryType::PointSet, {cube_at(0), cube_at(15)}},
               {GeometryType::Voxet, {cube_at(-1), cube_at(14)}},
               {GeometryType::ElevationGrid, {cube_at(-1), cube_at(14)}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{}", wuv::dbg(k.type)));
    const auto selected = get_tiles(*c, record(g, k.type), {}, area, shift_x(1), version_record(v));
    ASSERT_TRUE(selected) << selected.error().full();
    EXPECT_EQ(ids_of(selected->tiles), (std::vector<std::int64_t>{inside, crossing}));
    EXPECT_FALSE(selected->bound.has_value());
    std::vector<BoundingBox> boxes;
    for (const auto& t : selected->tiles) boxes.push_back(t.bbox);
    EXPECT_EQ(boxes, k.boxes);
  }
}

TEST_P(TileSelectionDb, SelectedTilesCarryTheTilesOfTheRequestedProperties) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  const auto t = tile(g, v, 5);
  const Property wanted = property("wanted");
  const Property other = property("other");
  property_tile(t, wanted.id);
  property_tile(t, other.id);
  const lc::BoxCondition area = area_0_to_20();
  const std::vector<Property> requested{wanted};
  const auto selected =
      get_tiles(*c, record(g, GeometryType::Tin), requested, area, {}, version_record(v));
  ASSERT_TRUE(selected) << selected.error().full();
  ASSERT_EQ(selected->tiles.size(), 1u);
  ASSERT_EQ(selected->tiles[0].property_tiles.size(), 1u);
  EXPECT_EQ(selected->tiles[0].property_tiles[0].property.id, wanted.id);
  EXPECT_EQ(selected->tiles[0].bbox, cube_at(5));
}

TEST_P(TileSelectionDb, SGridsWidenTheSelectionToOverlappingCells) {
  const auto g = rows->geometry(fc, "s");
  const auto v = rows->version(g);
  const auto empty = rows->version(g);
  // a meets the area; b touches a's cells; c shares cells with a although outside.
  const auto a = tile(g, v, 5, cells_x(0, 10));
  tile(g, v, 50, cells_x(10, 20));
  const auto c_tile = tile(g, v, 60, GridBound{{8, 0, 0}, {12, 4, 6}});
  const lc::BoxCondition area = area_0_to_20();
  const auto selected =
      get_tiles(*c, record(g, GeometryType::SGrid), {}, area, {}, version_record(v));
  ASSERT_TRUE(selected) << selected.error().full();
  EXPECT_EQ(ids_of(selected->tiles), (std::vector<std::int64_t>{a, c_tile}));
  EXPECT_EQ(selected->bound, (GridBound{{0, 0, 0}, {12, 4, 6}}));

  const auto none = get_tiles(*c, record(g, GeometryType::SGrid), {}, area, {}, version_record(empty));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No Sgrid tiles to get bounds.");
}

TEST_P(TileSelectionDb, TheQueryRunsInsideTheSelectionSpan) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  tile(g, v, 5);
  const lc::BoxCondition area = area_0_to_20();
  const wuv::testing::TraceRecorder recorder(
      "off,wuv_storage::tiling::kd_tiling=info,wuv_database::core::geometry=info");
  ASSERT_TRUE(get_tiles(*c, record(g, GeometryType::Tin), {}, area, {}, version_record(v)));
  std::vector<std::string> spans;
  for (const auto& s : recorder.spans()) spans.push_back(s.name);
  // Spans are recorded as they close: the query's before the selection's.
  EXPECT_EQ(spans, (std::vector<std::string>{"get_tiles_by_version",
                                             "wuv_storage::tiling::kd_tiling::get_tiles"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(TileSelectionDb);

} // namespace
} // namespace wuv_storage::tiling::kd_tiling
