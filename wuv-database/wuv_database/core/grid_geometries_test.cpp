#include "wuv_database/core/grid_geometries.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_geometry/passes.hpp"

namespace wuv_database::core::grid_geometries {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using records::GeometryType;
using sv::SqlValue;
using wuv_geometry::passes::PassManager;
using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;

SqlValue i64(std::int64_t v) { return SqlValue{v}; }

// The number of bind placeholders in a statement text as a backend received it.
std::size_t placeholders(const std::string& sql, bool postgres) {
  const std::string mark = postgres ? "$" : ":in";
  std::size_t n = 0;
  for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + 1)) ++n;
  return n;
}


const std::string kGridList =
    "grid_geometries.id, grid_geometries.geometry_id, grid_geometries.lower_bound, "
    "grid_geometries.upper_bound, grid_geometries.region_flags_esize, grid_geometries.axis_u_c1, "
    "grid_geometries.axis_u_c2, grid_geometries.axis_u_c3, grid_geometries.axis_v_c1, "
    "grid_geometries.axis_v_c2, grid_geometries.axis_v_c3, grid_geometries.axis_w_c1, "
    "grid_geometries.axis_w_c2, grid_geometries.axis_w_c3, grid_geometries.node_flags_esize, "
    "grid_geometries.prop_alignment, grid_geometries.region_flags_offset, "
    "grid_geometries.region_flags_bit_length";

DbGeometry geometry_record(std::int64_t id, GeometryType type) {
  DbGeometry g;
  g.geom.id = id;
  g.geom.geometry_type = type;
  g.feature_class.geometry_type = type;
  return g;
}

// ---- Statement texts and row decoding ---------------------------------------------------------

TEST(GridGeometryStatements, RenderAsTheLookupsNeedThem) {
  testing::expect_rendered(
      detail::by_geometry_query(7), sql::Dialect::Notation,
      "SELECT " + kGridList +
          " FROM grid_geometries WHERE ((grid_geometries.geometry_id = ?) OR "
          "(grid_geometries.geometry_id = (SELECT subgeometry_versions.subgeometry_id FROM "
          "subgeometry_versions WHERE (subgeometry_versions.parent_geometry_id = ?) FETCH FIRST ? "
          "ROWS ONLY ))) FETCH FIRST ? ROWS ONLY ",
      {i64(7), i64(7), i64(1), i64(1)}, true);
  testing::expect_rendered(detail::for_geometries_query({4, 5}), sql::Dialect::Notation,
                           "SELECT " + kGridList +
                               " FROM grid_geometries WHERE (grid_geometries.geometry_id IN (?, ?))",
                           {i64(4), i64(5)}, false);
  GridGeometry grid;
  grid.lower_bound = 11;
  grid.upper_bound = 10;
  testing::expect_rendered(detail::bound_query(grid), sql::Dialect::Notation,
                           "SELECT grid_points.id, grid_points.c1, grid_points.c2, grid_points.c3 "
                           "FROM grid_points WHERE (grid_points.id IN (?, ?))",
                           {i64(11), i64(10)}, false);
  testing::expect_rendered(
      detail::node_flag_esize_query(7), sql::Dialect::Notation,
      "SELECT grid_geometries.node_flags_esize FROM grid_geometries WHERE "
      "(grid_geometries.geometry_id IN (SELECT geometries.id FROM (geometries LEFT OUTER JOIN "
      "subgeometry_versions ON (geometries.id = subgeometry_versions.subgeometry_id)) WHERE "
      "((subgeometry_versions.parent_geometry_id = ?) OR "
      "((subgeometry_versions.parent_geometry_id IS NULL) AND (geometries.id = ?))))) FETCH "
      "FIRST ? ROWS ONLY ",
      {i64(7), i64(7), i64(1)}, true);
}

// A row as a backend returns it: integers as int64, floats as double.
sv::Row grid_row(SqlValue alignment, SqlValue node_flags = i64(4),
                 SqlValue offset = SqlValue{sv::Null{}}) {
  sv::Row row{{i64(1), i64(2), i64(3), i64(4), i64(1)}};
  for (int i = 0; i < 9; ++i) row.values.push_back(SqlValue{0.5 * i});
  row.values.push_back(std::move(node_flags));
  row.values.push_back(std::move(alignment));
  row.values.push_back(std::move(offset));
  row.values.push_back(SqlValue{sv::Null{}});
  return row;
}

TEST(GridGeometryRows, AlignmentCodesDecodeStrictly) {
  struct Case {
    SqlValue stored;
    std::optional<PropAlignment> expected;
  };
  for (const Case& k : {Case{i64(0), PropAlignment::Point}, Case{i64(1), PropAlignment::Cell},
                        Case{SqlValue{sv::Null{}}, std::nullopt}}) {
    const auto read = read_grid_geometry(grid_row(k.stored));
    ASSERT_TRUE(read) << read.error().full();
    EXPECT_EQ(read->prop_alignment, k.expected);
  }
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core::grid_geometries=error");
  const auto read = read_grid_geometry(grid_row(i64(2)));
  ASSERT_FALSE(read);
  const auto* e = read.error().root_as<wuv_geometry::enums::InvalidEnumValueError>();
  ASSERT_NE(e, nullptr) << read.error().full();
  EXPECT_EQ(e->value, 2);
  EXPECT_EQ(read.error().display(), "Invalid enum value 2");
  EXPECT_EQ(recorder.lines(),
            std::vector<std::string>{"ERROR wuv_database::core::grid_geometries: Invalid value "
                                     "for prop_alignment found: 2 value=2"});
}

TEST(GridGeometryRows, SmallColumnsOutOfRangeAndMissingValuesFailTheRow) {
  EXPECT_FALSE(read_grid_geometry(grid_row(i64(0), i64(40000))));
  EXPECT_FALSE(read_grid_geometry(grid_row(i64(0), i64(4), i64(-40000))));
  EXPECT_FALSE(read_grid_geometry(grid_row(i64(70000))));
  sv::Row missing_axis = grid_row(i64(0));
  missing_axis.values[9] = SqlValue{sv::Null{}};
  EXPECT_FALSE(read_grid_geometry(missing_axis));
  sv::Row short_row = grid_row(i64(0));
  short_row.values.pop_back();
  EXPECT_FALSE(read_grid_geometry(short_row));

  const auto read = read_grid_geometry(grid_row(i64(1), i64(-32768), i64(32767)));
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(read->node_flags_esize, -32768);
  EXPECT_EQ(read->region_flags_offset, 32767);
  EXPECT_EQ(read->axis_w_c3, 4.0);
}

// ---- Point passes for the placement --------------------------------------------------------

// Adds dx to x one point at a time, dy to y over arrays, or fails in its batch form.
class Shift final : public wuv_geometry::passes::SinglePointPass,
                    public wuv_geometry::passes::BatchPointPass {
public:
  Shift(double dx, double dy, bool fails = false) : dx_(dx), dy_(dy), fails_(fails) {}
  void write_readable(wuv::text::Formatter&) const override {}
  bool is_identity() const override { return false; }
  wuv::Result<void> apply(Point& p) const override {
    p.x += dx_;
    return {};
  }
  wuv::Result<void> apply(std::span<double>, std::span<double> y,
                          std::span<double>) const override {
    if (fails_) return std::unexpected(wuv::Report::message("pass failed"));
    for (double& v : y) v += dy_;
    return {};
  }
  std::shared_ptr<SinglePointPass> inverse_single() const override {
    return std::make_shared<Shift>(-dx_, -dy_);
  }
  std::shared_ptr<BatchPointPass> inverse_batch() const override {
    return std::make_shared<Shift>(-dx_, -dy_);
  }

private:
  double dx_, dy_;
  bool fails_;
};

PassManager shift(double dx, double dy, bool fails = false) {
  auto pass = std::make_shared<Shift>(dx, dy, fails);
  return PassManager{pass, pass};
}

// ---- On the backends -----------------------------------------------------------------------

class GridGeometries : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    rows.emplace(*c, postgres());
    fc = rows->feature_class(rows->user("owner"), "fc");
  }

  std::int64_t point(std::int64_t c1, std::int64_t c2, std::int64_t c3) {
    return rows->insert("INSERT INTO grid_points (c1, c2, c3) VALUES ($1, $2, $3)", {c1, c2, c3});
  }
  // A grid record with the given stored values (nulls where absent).
  std::int64_t grid(std::int64_t geometry, SqlValue alignment = SqlValue{sv::Null{}},
                    SqlValue node_flags = SqlValue{sv::Null{}},
                    SqlValue region_esize = SqlValue{sv::Null{}},
                    SqlValue offset = SqlValue{sv::Null{}},
                    SqlValue bit_length = SqlValue{sv::Null{}}) {
    const auto lower = point(0, 0, 0);
    const auto upper = point(1, 1, 1);
    const auto small = [](SqlValue v) {
      if (const auto* n = std::get_if<std::int64_t>(&v))
        return SqlValue{static_cast<std::int16_t>(*n)};
      return SqlValue{sv::Null{sv::SqlType::SmallInt}};
    };
    return rows->insert(
        "INSERT INTO grid_geometries (geometry_id, lower_bound, upper_bound, region_flags_esize, "
        "axis_u_c1, axis_v_c2, axis_w_c3, node_flags_esize, prop_alignment, region_flags_offset, "
        "region_flags_bit_length) VALUES ($1, $2, $3, $4, 1.5, 2.5, 3.5, $5, $6, $7, $8)",
        {geometry, lower, upper, small(region_esize), small(node_flags), small(alignment),
         small(offset), small(bit_length)});
  }
  std::int64_t grid_with_bound(std::int64_t geometry, std::int64_t lower, std::int64_t upper) {
    return rows->insert("INSERT INTO grid_geometries (geometry_id, lower_bound, upper_bound) "
                        "VALUES ($1, $2, $3)",
                        {geometry, lower, upper});
  }
  GridGeometry grid_record(std::int64_t geometry) {
    auto g = get_by_geometry(*c, geometry_record(geometry, GeometryType::Voxet));
    if (!g || !*g) throw std::runtime_error("no grid record");
    return **g;
  }
  std::size_t statements_run() const {
    return static_cast<std::size_t>(
        std::count_if(log->lines.begin(), log->lines.end(),
                      [](const std::string& l) { return l.starts_with("StatementStart"); }));
  }

  std::optional<DatabaseConnection> c;
  std::optional<helper::test_rows::TestRows> rows;
  std::int64_t fc = 0;
};

TEST_P(GridGeometries, AGeometryGetsItsOwnRecordElseItsSubgeometrysElseNothing) {
  const auto own = rows->geometry(fc, "own");
  const auto own_id = grid(own, i64(1), i64(4), i64(2), i64(1), i64(3));
  const auto parent = rows->geometry(fc, "parent");
  const auto part = rows->geometry(fc, "part");
  const auto part_grid = grid(part);
  rows->subgeometry(part, parent, rows->version(parent));
  const auto bare_parent = rows->geometry(fc, "bare parent");
  rows->subgeometry(rows->geometry(fc, "bare part"), bare_parent, rows->version(bare_parent));
  const auto mesh = rows->geometry(fc, "mesh");

  const auto found = get_by_geometry(*c, geometry_record(own, GeometryType::Voxet));
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_TRUE(found->has_value());
  const GridGeometry& g = **found;
  EXPECT_EQ(g.id, own_id);
  EXPECT_EQ(g.geometry_id, own);
  EXPECT_EQ(g.region_flags_esize, 2);
  EXPECT_EQ(g.axis_u_c1, 1.5);
  EXPECT_EQ(g.axis_u_c2, 0.0);
  EXPECT_EQ(g.axis_v_c2, 2.5);
  EXPECT_EQ(g.axis_w_c3, 3.5);
  EXPECT_EQ(g.node_flags_esize, 4);
  EXPECT_EQ(g.prop_alignment, PropAlignment::Cell);
  EXPECT_EQ(g.region_flags_offset, 1);
  EXPECT_EQ(g.region_flags_bit_length, 3);

  const auto of_part = get_by_geometry(*c, geometry_record(parent, GeometryType::SGrid));
  ASSERT_TRUE(of_part && of_part->has_value());
  EXPECT_EQ((*of_part)->id, part_grid);
  EXPECT_EQ((*of_part)->geometry_id, part);
  EXPECT_EQ((*of_part)->prop_alignment, std::nullopt);
  EXPECT_EQ((*of_part)->region_flags_offset, std::nullopt); // older records have neither
  EXPECT_EQ((*of_part)->region_flags_bit_length, std::nullopt);

  for (const auto none : {bare_parent, mesh}) {
    const auto nothing = get_by_geometry(*c, geometry_record(none, GeometryType::Tin));
    ASSERT_TRUE(nothing) << nothing.error().full();
    EXPECT_FALSE(nothing->has_value());
  }
}

TEST_P(GridGeometries, AStoredAlignmentOfNoVariantFailsTheLookup) {
  const auto g = rows->geometry(fc, "g");
  grid(g, i64(2));
  const auto read = get_by_geometry(*c, geometry_record(g, GeometryType::SGrid));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "Invalid enum value 2");
}

TEST_P(GridGeometries, ManyGeometriesAreReadInChunksOfNineHundred) {
  log->lines.clear();
  const auto none = get_for_geometries(*c, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(statements_run(), 0u);

  const auto a = rows->geometry(fc, "a");
  const auto b = rows->geometry(fc, "b");
  const auto z = rows->geometry(fc, "z");
  const auto grid_z = grid(z);
  const auto grid_b = grid(b);
  const auto grid_a = grid(a);
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 0; i < 1801; ++i) ids.push_back(1'000'000'000 + i);
  ids[5] = a;
  ids[905] = b;
  ids[906] = b; // twice in one chunk: its record once
  ids[1800] = z;
  log->lines.clear();
  const auto found = get_for_geometries(*c, ids);
  ASSERT_TRUE(found) << found.error().full();
  std::vector<std::int64_t> record_ids;
  for (const auto& g : *found) record_ids.push_back(g.id);
  EXPECT_EQ(record_ids, (std::vector<std::int64_t>{grid_a, grid_b, grid_z}));
  std::vector<std::size_t> binds;
  for (const auto& line : log->lines)
    if (line.starts_with("StatementStart"))
      binds.push_back(placeholders(line, postgres()));
  EXPECT_EQ(binds, (std::vector<std::size_t>{900, 900, 1}));
}

TEST_P(GridGeometries, TheBoundPairsCornersByIdWhateverTheRowOrder) {
  const auto g = rows->geometry(fc, "g");
  const auto upper = point(10, 20, 5); // the lower id: the database may hand it out first
  const auto lower = point(0, 0, 0);
  grid_with_bound(g, lower, upper);
  const auto bound = get_bound(*c, grid_record(g));
  ASSERT_TRUE(bound) << bound.error().full();
  EXPECT_EQ(bound->first, (GridPoint{lower, 0, 0, 0}));
  EXPECT_EQ(bound->second, (GridPoint{upper, 10, 20, 5}));

  GridGeometry same = grid_record(g);
  same.upper_bound = same.lower_bound;
  GridGeometry dangling = grid_record(g);
  dangling.upper_bound = upper + 1000;
  for (const GridGeometry& broken : {same, dangling}) {
    const auto refused = get_bound(*c, broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Internal error in database: This is ensured by database constraints.");
  }
}

TEST_P(GridGeometries, PlacementDividesTheBoxEdgesByTheIndexCounts) {
  const auto g = rows->geometry(fc, "g");
  DbGeometry record = geometry_record(g, GeometryType::Voxet);
  record.geom.origin_u = 5;
  record.geom.origin_v = 6;
  record.geom.origin_w = 7;
  record.bbox = {1, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 50};

  struct Case {
    std::array<std::int64_t, 3> lower, upper;
    Vec3 u, v, w;
  };
  for (const Case& k :
       {Case{{0, 0, 0}, {10, 20, 5}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}},
        Case{{10, 20, 5}, {0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}},
        Case{{-5, 4, 2}, {5, -16, 7}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}}}) {
    const auto other = rows->geometry(fc, "g" + std::to_string(k.lower[0]) + std::to_string(k.upper[1]));
    grid_with_bound(other, point(k.lower[0], k.lower[1], k.lower[2]),
                    point(k.upper[0], k.upper[1], k.upper[2]));
    const auto placement = get_grid_placement(*c, grid_record(other), record, {});
    ASSERT_TRUE(placement) << placement.error().full();
    EXPECT_EQ(placement->bound.lower, k.lower);
    EXPECT_EQ(placement->bound.upper, k.upper);
    EXPECT_EQ(placement->orientation.u_direction, k.u);
    EXPECT_EQ(placement->orientation.v_direction, k.v);
    EXPECT_EQ(placement->orientation.w_direction, k.w);
    EXPECT_EQ(placement->origin, (Point{5, 6, 7}));
    EXPECT_EQ(placement->bbox.o, (Point{0, 0, 0}));
    EXPECT_EQ(placement->bbox.v, (Vec3{0, 200, 0}));
  }

  // No extent along w: non-finite steps, no failure.
  grid_with_bound(g, point(0, 0, 3), point(10, 20, 3));
  const auto flat = get_grid_placement(*c, grid_record(g), record, {});
  ASSERT_TRUE(flat) << flat.error().full();
  EXPECT_TRUE(std::isnan(flat->orientation.w_direction.u));
  EXPECT_TRUE(std::isinf(flat->orientation.w_direction.w));
  EXPECT_EQ(flat->orientation.u_direction, (Vec3{10, 0, 0}));
}

TEST_P(GridGeometries, PlacementCarriesOriginAndBoxThroughThePassesInOrder) {
  const auto g = rows->geometry(fc, "g");
  grid_with_bound(g, point(0, 0, 0), point(10, 20, 5));
  DbGeometry record = geometry_record(g, GeometryType::Voxet);
  record.geom.origin_u = 5;
  record.geom.origin_v = 6;
  record.geom.origin_w = 7;
  record.bbox = {1, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 50};
  const PassManager first = shift(1, 10);
  const PassManager second = shift(2, 20);
  const auto moved = get_grid_placement(*c, grid_record(g), record, {first, second});
  ASSERT_TRUE(moved) << moved.error().full();
  EXPECT_EQ(moved->origin, (Point{8, 36, 7}));
  EXPECT_EQ(moved->bbox.o, (Point{3, 30, 0}));
  EXPECT_EQ(moved->bbox.u, (Vec3{100, 0, 0}));
  EXPECT_EQ(moved->orientation.u_direction, (Vec3{10, 0, 0}));
  EXPECT_EQ(moved->bound.upper, (std::array<std::int64_t, 3>{10, 20, 5}));

  const PassManager failing = shift(0, 0, true);
  const auto failed = get_grid_placement(*c, grid_record(g), record, {first, failing});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "pass failed");
}

TEST_P(GridGeometries, ExtrasOfOtherKindsAreEmptyWithoutAStatement) {
  const auto g = rows->geometry(fc, "g");
  grid(g, i64(0), i64(4), i64(1));
  log->lines.clear();
  for (const auto type : {GeometryType::PointSet, GeometryType::Tin, GeometryType::Segy3D}) {
    for (const std::optional<Version>& version : {std::optional<Version>{}, std::optional{Version{}}}) {
      const auto extras = get_main_grid_extras(geometry_record(g, type), version, *c);
      ASSERT_TRUE(extras) << extras.error().full();
      EXPECT_FALSE(extras->region_flags.has_value());
      EXPECT_FALSE(extras->node_flag_esize.has_value());
      EXPECT_TRUE(extras->split_faces.empty());
    }
  }
  EXPECT_EQ(statements_run(), 0u);
}

TEST_P(GridGeometries, AVoxetGetsItsRegionFlagsOnly) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  grid(g, SqlValue{sv::Null{}}, i64(4), i64(2));
  rows->run("INSERT INTO voxet_region_names (region_name, voxet_id, position) VALUES ('r', $1, 0)",
            {g});
  rows->run("INSERT INTO split_faces (geometry_id, geom_version_id) VALUES ($1, $2)", {g, v});
  const auto extras = get_main_grid_extras(geometry_record(g, GeometryType::Voxet), std::nullopt, *c);
  ASSERT_TRUE(extras) << extras.error().full();
  ASSERT_TRUE(extras->region_flags.has_value());
  EXPECT_EQ(extras->region_flags->flag_esize, 2u);
  ASSERT_EQ(extras->region_flags->regions.size(), 1u);
  EXPECT_EQ(extras->region_flags->regions[0].region_name, "r");
  EXPECT_FALSE(extras->node_flag_esize.has_value());
  EXPECT_TRUE(extras->split_faces.empty());
}

TEST_P(GridGeometries, AnSGridGetsSplitFacesOfItsVersionAndTheNodeFlagSize) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  const auto later = rows->version(g);
  grid(g, i64(0), i64(4));
  const auto face = rows->insert(
      "INSERT INTO split_faces (name, sided, geometry_id, geom_version_id, lower_bound, "
      "upper_bound) VALUES ('f', 1, $1, $2, 3, 9)",
      {g, v});
  Version version;
  version.id = v;
  const auto extras = get_main_grid_extras(geometry_record(g, GeometryType::SGrid), version, *c);
  ASSERT_TRUE(extras) << extras.error().full();
  EXPECT_EQ(extras->split_faces,
            (std::vector<SplitFace>{SplitFace{face, "f", true, g, v, 3, 9}}));
  EXPECT_EQ(extras->node_flag_esize, 4);
  EXPECT_FALSE(extras->region_flags.has_value()); // no region flags stored

  version.id = later;
  const auto without_faces =
      get_main_grid_extras(geometry_record(g, GeometryType::SGrid), version, *c);
  ASSERT_TRUE(without_faces) << without_faces.error().full();
  EXPECT_TRUE(without_faces->split_faces.empty());

  const auto refused =
      get_main_grid_extras(geometry_record(g, GeometryType::SGrid), std::nullopt, *c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Cannot retrieve split faces for a geometry with no version.");
}

TEST_P(GridGeometries, AnSGridTakesTheNodeFlagSizeOfItsPartOrFailsWithoutAnyRecord) {
  const auto parent = rows->geometry(fc, "parent");
  const auto part = rows->geometry(fc, "part");
  const auto v = rows->version(parent);
  rows->subgeometry(part, parent, v);
  grid(part, i64(1), i64(8));
  Version version;
  version.id = v;
  const auto extras =
      get_main_grid_extras(geometry_record(parent, GeometryType::SGrid), version, *c);
  ASSERT_TRUE(extras) << extras.error().full();
  EXPECT_EQ(extras->node_flag_esize, 8);

  const auto lonely = rows->geometry(fc, "lonely");
  version.id = rows->version(lonely);
  const auto missing =
      get_main_grid_extras(geometry_record(lonely, GeometryType::SGrid), version, *c);
  ASSERT_FALSE(missing);
  const auto* e = missing.error().root_as<sv::DbError>();
  ASSERT_NE(e, nullptr) << missing.error().full();
  EXPECT_EQ(e->kind, sv::DbErrorKind::NotFound);
}

TEST_P(GridGeometries, LookupsRunInTheirSpans) {
  const auto g = rows->geometry(fc, "g");
  grid(g);
  const auto record = grid_record(g);
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core::grid_geometries=info");
  ASSERT_TRUE(get_by_geometry(*c, geometry_record(g, GeometryType::Voxet)));
  ASSERT_TRUE(get_for_geometries(*c, {g}));
  ASSERT_TRUE(get_bound(*c, record));
  std::vector<std::string> spans;
  for (const auto& s : recorder.spans()) spans.push_back(s.target + "::" + s.name);
  EXPECT_EQ(spans, (std::vector<std::string>{
                       "wuv_database::core::grid_geometries::get_by_geometry",
                       "wuv_database::core::grid_geometries::get_for_geometries",
                       "wuv_database::core::grid_geometries::get_bound"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(GridGeometries);

} // namespace
} // namespace wuv_database::core::grid_geometries
