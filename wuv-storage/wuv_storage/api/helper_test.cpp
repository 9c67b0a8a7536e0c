#include "wuv_storage/api/helper.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/panic.hpp"
#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/core/voxet_region_names.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::api::helper {
namespace {

namespace sv = wuv_database_core::sql_value;
using wuv_database::records::GeometryType;
using wuv_geometryhelper::types::bounding_box::Vec3;
using Index3 = std::array<std::int64_t, 3>;

DbGeometry geometry_record(std::int64_t id, GeometryType type) {
  DbGeometry g;
  g.geom.id = id;
  g.geom.geometry_type = type;
  g.feature_class.geometry_type = type;
  g.geom.origin_u = 5;
  g.geom.origin_v = 6;
  g.geom.origin_w = 7;
  g.bbox = {1, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 50};
  return g;
}

// Adds dx to x one point at a time and dy to y over arrays; the batch form may fail.
class Shift final : public wuv_geometry::passes::SinglePointPass,
                    public wuv_geometry::passes::BatchPointPass {
public:
  Shift(double dx, double dy, bool fails) : dx_(dx), dy_(dy), fails_(fails) {}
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
  std::shared_ptr<SinglePointPass> inverse_single() const override { return nullptr; }
  std::shared_ptr<BatchPointPass> inverse_batch() const override { return nullptr; }

private:
  double dx_, dy_;
  bool fails_;
};

PassManager shift(double dx, double dy, bool fails = false) {
  auto pass = std::make_shared<Shift>(dx, dy, fails);
  return PassManager{pass, pass};
}

const StorageError* storage_error_of(const wuv::Report& report) {
  return report.root_as<StorageError>();
}

// ---- Pure helpers --------------------------------------------------------------------------

TEST(SGridTilesBounds, TakesTheSmallestLowerAndLargestUpperPerAxis) {
  struct Case {
    std::vector<GridBound> bounds;
    GridBound expected;
  };
  const GridBound a{{0, 0, 0}, {2, 2, 2}};
  const GridBound b{{1, -1, 3}, {4, 1, 5}};
  const GridBound far{{-9, 7, -3}, {-8, 8, -2}};
  for (const Case& k :
       {Case{{a}, a}, Case{{a, b}, {{0, -1, 0}, {4, 2, 5}}}, Case{{b, a}, {{0, -1, 0}, {4, 2, 5}}},
        Case{{a, b, far}, {{-9, -1, -3}, {4, 8, 5}}}}) {
    const auto got = sgrid_tiles_bounds(k.bounds);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, k.expected);
  }
  const auto none = sgrid_tiles_bounds({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No Sgrid tiles to get bounds.");
  EXPECT_EQ(storage_error_of(none.error()), nullptr);
}

TEST(GetSGridParams, GivesThePayloadOfAnSGridOnly) {
  SGridParams sgrid;
  sgrid.bound = {{1, 2, 3}, {4, 5, 6}};
  sgrid.prop_alignment = PropAlignment::Cell;
  sgrid.grid_metadata.node_flag_esize = 4;
  const auto got = get_sgrid_params(grid_params::SGrid{sgrid});
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(got->bound, sgrid.bound);
  EXPECT_EQ(got->prop_alignment, PropAlignment::Cell);
  EXPECT_EQ(got->grid_metadata.node_flag_esize, 4);

  for (GridParams other : {GridParams{grid_params::No{}}, GridParams{grid_params::Voxet{}}}) {
    const auto refused = get_sgrid_params(std::move(other));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Tried to get SGrid Params for a non-sgrid geometry.");
  }
}

TEST(GridParamsText, NamesTheVariantAndItsPayload) {
  EXPECT_EQ(fmt::format("{}", wuv::dbg(GridParams{grid_params::No{}})), "No");
  GridParams voxet{grid_params::Voxet{}};
  std::get<grid_params::Voxet>(voxet).params.bound = {{0, 0, 0}, {1, 2, 3}};
  std::get<grid_params::Voxet>(voxet).params.has_elevation = true;
  const std::string text = fmt::format("{}", wuv::dbg(voxet));
  EXPECT_TRUE(
      text.starts_with("Voxet(VoxetParams { origin: Point { x: 0.0, y: 0.0, z: 0.0 }, "
                       "transformed_origin: "))
      << text;
  EXPECT_TRUE(
      text.ends_with("bound: GridBound { lower: [0, 0, 0], upper: [1, 2, 3] }, "
                     "region_flags: None, has_elevation: true })"))
      << text;
  const std::string sgrid = fmt::format("{}", wuv::dbg(GridParams{grid_params::SGrid{}}));
  EXPECT_TRUE(sgrid.starts_with("SGrid(SGridParams { transformed_bbox: BoundingBox { o: "))
      << sgrid;
  EXPECT_TRUE(
      sgrid.ends_with("grid_metadata: MainGridExtras { region_flags: None, "
                      "node_flag_esize: None, split_faces: [] }, prop_alignment: Point })"))
      << sgrid;
}

// ---- On the backends -----------------------------------------------------------------------

class GridParamsDb : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    rows.emplace(*c, postgres());
    fc = rows->feature_class(rows->user("owner"), "fc");
  }

  std::int64_t point(const Index3& p) {
    namespace gt = wuv_database::versioning::geometry_tile;
    const auto row = gt::insert_grid_point(gt::NewGridPoint{p[0], p[1], p[2]}, *c);
    if (!row) throw std::runtime_error(row.error().full());
    return row->id;
  }
  // A geometry with a grid record over [lower, upper); alignment 0 Point, 1 Cell, else none.
  std::int64_t grid_geometry(const std::string& name, const Index3& lower, const Index3& upper,
                             std::optional<std::int16_t> alignment = std::nullopt,
                             std::optional<std::int16_t> node_flags = std::nullopt) {
    const auto g = rows->geometry(fc, name);
    const auto small = [](std::optional<std::int16_t> v) {
      return v ? sv::SqlValue{*v} : sv::SqlValue{sv::Null{sv::SqlType::SmallInt}};
    };
    rows->insert(
        "INSERT INTO grid_geometries (geometry_id, lower_bound, upper_bound, "
        "node_flags_esize, prop_alignment) VALUES ($1, $2, $3, $4, $5)",
        {g, point(lower), point(upper), small(node_flags), small(alignment)});
    return g;
  }
  std::size_t statements_run() const {
    return static_cast<std::size_t>(
        std::count_if(log->lines.begin(), log->lines.end(),
                      [](const std::string& l) { return l.starts_with("StatementStart"); }));
  }

  std::optional<DatabaseConnection> c;
  std::optional<wuv_database::helper::test_rows::TestRows> rows;
  std::int64_t fc = 0;
};

TEST_P(GridParamsDb, VoxetLikeGridsGetTheirFrameAsStoredAndTransformed) {
  const auto g = grid_geometry("v", {0, 0, 0}, {10, 20, 5});
  struct Case {
    GeometryType type;
    bool has_elevation;
  };
  for (const Case k : {Case{GeometryType::Voxet, false}, Case{GeometryType::ElevationGrid, true},
                       Case{GeometryType::Segy3D, false}}) {
    const auto params = load_voxet_params(*c, geometry_record(g, k.type), shift(1, 10));
    ASSERT_TRUE(params) << params.error().full();
    EXPECT_EQ(params->has_elevation, k.has_elevation);
    EXPECT_FALSE(params->region_flags.has_value());
    EXPECT_EQ(params->bound, (GridBound{{0, 0, 0}, {10, 20, 5}}));
    EXPECT_EQ(params->origin, (Point{5, 6, 7}));
    EXPECT_EQ(params->transformed_origin, (Point{6, 16, 7}));
    EXPECT_EQ(params->bbox.o, (Point{0, 0, 0}));
    EXPECT_EQ(params->transformed_bbox.o, (Point{1, 10, 0}));
    EXPECT_EQ(params->bbox.v, (Vec3{0, 200, 0}));
    const GridOrientation steps{{10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    EXPECT_EQ(params->orientation, steps);
    EXPECT_EQ(params->transformed_orientation, steps); // a shift keeps the edges
    EXPECT_EQ(c->depth(), 0u);
  }

  const auto unchanged =
      load_voxet_params(*c, geometry_record(g, GeometryType::Voxet), PassManager{});
  ASSERT_TRUE(unchanged) << unchanged.error().full();
  EXPECT_EQ(unchanged->transformed_origin, unchanged->origin);
  EXPECT_EQ(unchanged->transformed_bbox, unchanged->bbox);
  EXPECT_EQ(unchanged->transformed_orientation, unchanged->orientation);
}

TEST_P(GridParamsDb, AnythingButAVoxetLikeTypeIsABrokenInvariant) {
  const auto g = grid_geometry("s", {0, 0, 0}, {2, 2, 2}, 0);
  log->lines.clear();
  for (const GeometryType type : {GeometryType::SGrid, GeometryType::Tin, GeometryType::Segy2D}) {
    const std::string message = wuv::testing::panic_message(
        [&] { (void)load_voxet_params(*c, geometry_record(g, type), PassManager{}); });
    EXPECT_EQ(message,
              "internal error: entered unreachable code: Only voxets should be passed to "
              "VoxetParams::new.");
  }
  EXPECT_EQ(statements_run(), 0u);
  EXPECT_EQ(c->depth(), 0u);
}

TEST_P(GridParamsDb, AVoxetWithoutGridRecordIsAnInconsistentDatabase) {
  const auto g = rows->geometry(fc, "bare");
  const auto refused =
      load_voxet_params(*c, geometry_record(g, GeometryType::Voxet), PassManager{});
  ASSERT_FALSE(refused);
  const StorageError* e = storage_error_of(refused.error());
  ASSERT_NE(e, nullptr) << refused.error().full();
  ASSERT_TRUE(std::holds_alternative<storage_error::InconsistentDatabase>(*e));
  EXPECT_EQ(std::get<storage_error::InconsistentDatabase>(*e).m,
            fmt::format("Grid geometry with id {} not found", g));
  EXPECT_EQ(refused.error().display(),
            fmt::format("Inconsistent database entry: Grid geometry with id {} not found", g));
  EXPECT_EQ(c->depth(), 0u);
}

TEST_P(GridParamsDb, AGridWithoutExtentOnAnAxisIsRefusedInsteadOfGivingInfiniteSteps) {
  struct Case {
    Index3 lower, upper;
    std::string axis;
  };
  for (const Case& k : {Case{{0, 0, 0}, {0, 20, 5}, "u"}, Case{{0, 3, 0}, {10, 3, 5}, "v"},
                        Case{{0, 0, -2}, {10, 20, -2}, "w"}}) {
    const auto g = grid_geometry("flat" + k.axis, k.lower, k.upper);
    const auto refused =
        load_voxet_params(*c, geometry_record(g, GeometryType::Voxet), PassManager{});
    ASSERT_FALSE(refused);
    ASSERT_NE(storage_error_of(refused.error()), nullptr) << refused.error().full();
    EXPECT_EQ(refused.error().display(),
              fmt::format("Inconsistent database entry: Grid geometry with id {} has no extent "
                          "along axis {}",
                          g, k.axis));
    EXPECT_EQ(c->depth(), 0u);
  }
}

TEST_P(GridParamsDb, AFailingTransformationComesBackUnchanged) {
  const auto g = grid_geometry("v", {0, 0, 0}, {10, 20, 5}, 1);
  const auto voxet =
      load_voxet_params(*c, geometry_record(g, GeometryType::Voxet), shift(0, 0, true));
  ASSERT_FALSE(voxet);
  EXPECT_EQ(voxet.error().display(), "pass failed");
  const auto sgrid =
      load_sgrid_params(*c, geometry_record(g, GeometryType::SGrid), shift(0, 0, true));
  ASSERT_FALSE(sgrid);
  EXPECT_EQ(sgrid.error().display(), "pass failed");
  EXPECT_EQ(c->depth(), 0u);
}

TEST_P(GridParamsDb, OnlyGridTypesAreLookedUp) {
  const auto g = grid_geometry("g", {0, 0, 0}, {4, 4, 4}, 0);
  struct Case {
    GeometryType type;
    std::size_t variant;
  };
  const std::vector<Case> cases = {
      {GeometryType::PointSet, 2},      {GeometryType::Tin, 2},
      {GeometryType::MultiLine, 2},     {GeometryType::Tetrahedral, 2},
      {GeometryType::Voxet, 0},         {GeometryType::SubdividedGeometry, 2},
      {GeometryType::SGrid, 1},         {GeometryType::Profile, 2},
      {GeometryType::ElevationGrid, 0}, {GeometryType::Segy2D, 2},
      {GeometryType::Segy3D, 0}};
  for (const Case& k : cases) {
    log->lines.clear();
    const auto params = load_grid_params(*c, geometry_record(g, k.type), PassManager{});
    ASSERT_TRUE(params) << params.error().full();
    const std::string type = fmt::format("{}", wuv::dbg(k.type));
    EXPECT_EQ(params->index(), k.variant) << type;
    if (k.variant == 2) {
      EXPECT_EQ(statements_run(), 0u) << type;
    }
  }
}

TEST_P(GridParamsDb, AnSGridGetsItsBoundAlignmentAndTransformedFrame) {
  const auto g = grid_geometry("s", {-1, 0, 2}, {3, 4, 6}, 1, 4);
  const DbGeometry record = geometry_record(g, GeometryType::SGrid);
  const wuv::testing::TraceRecorder recorder("off,wuv_storage::api::helper=debug");
  const auto params = load_grid_params(*c, record, shift(1, 10));
  ASSERT_TRUE(params) << params.error().full();
  const SGridParams& s = std::get<grid_params::SGrid>(*params).params;
  EXPECT_EQ(s.bound, (GridBound{{-1, 0, 2}, {3, 4, 6}}));
  EXPECT_EQ(s.prop_alignment, PropAlignment::Cell);
  EXPECT_EQ(s.transformed_origin, (Point{6, 16, 7}));
  EXPECT_EQ(s.transformed_bbox.o, (Point{1, 10, 0}));
  EXPECT_EQ(s.transformed_bbox.w, (Vec3{0, 0, 50}));
  EXPECT_FALSE(s.grid_metadata.node_flag_esize.has_value()); // filled by the load paths
  EXPECT_EQ(c->depth(), 0u);

  const auto grid = wuv_database::core::grid_geometries::get_by_geometry(*c, record);
  ASSERT_TRUE(grid && *grid);
  EXPECT_EQ(recorder.lines(),
            (std::vector<std::string>{
                fmt::format("DEBUG wuv_storage::api::helper: About to retrieve SGridParams for: {}",
                            wuv::dbg(record)),
                fmt::format("DEBUG wuv_storage::api::helper: Grid-geometry received for sgrid: {}",
                            wuv::dbg(**grid))}));
}

TEST_P(GridParamsDb, AnSGridRecordMustBeThereBeReadableAndHaveAnAlignment) {
  const auto bare = rows->geometry(fc, "bare");
  const auto missing =
      load_sgrid_params(*c, geometry_record(bare, GeometryType::SGrid), PassManager{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            fmt::format("Inconsistent database entry: Grid geometry with id {} not found", bare));

  const auto unaligned = grid_geometry("unaligned", {0, 0, 0}, {2, 2, 2});
  const auto no_alignment =
      load_sgrid_params(*c, geometry_record(unaligned, GeometryType::SGrid), PassManager{});
  ASSERT_FALSE(no_alignment);
  EXPECT_EQ(no_alignment.error().display(), "SGrids always have a property alignment.");

  const auto broken = grid_geometry("broken", {0, 0, 0}, {2, 2, 2}, 7);
  const wuv::testing::TraceRecorder recorder("off,wuv_storage::api::helper=warn");
  const auto unreadable =
      load_sgrid_params(*c, geometry_record(broken, GeometryType::SGrid), PassManager{});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().display(), "Invalid enum value 7");
  EXPECT_EQ(
      recorder.lines(),
      std::vector<std::string>{"WARN wuv_storage::api::helper: No grid geometry found for SGrid"});
  EXPECT_EQ(c->depth(), 0u);
}

TEST_P(GridParamsDb, MainGridExtrasFollowTheStoredType) {
  const auto g = grid_geometry("s", {0, 0, 0}, {2, 2, 2}, 0, 4);
  const auto v = rows->version(g);
  const auto face = rows->insert(
      "INSERT INTO split_faces (name, sided, geometry_id, geom_version_id, lower_bound, "
      "upper_bound) VALUES ('f', 1, $1, $2, 3, 9)",
      {g, v});
  Version version;
  version.id = v;

  log->lines.clear();
  const auto tin = load_main_grid_extras(*c, geometry_record(g, GeometryType::Tin), version);
  ASSERT_TRUE(tin) << tin.error().full();
  EXPECT_FALSE(tin->region_flags || tin->node_flag_esize || !tin->split_faces.empty());
  EXPECT_EQ(statements_run(), 0u);

  const auto no_version =
      load_main_grid_extras(*c, geometry_record(g, GeometryType::SGrid), std::nullopt);
  ASSERT_FALSE(no_version);
  EXPECT_EQ(no_version.error().display(),
            "Cannot retrieve split faces for a geometry with no version.");

  const auto sgrid = load_main_grid_extras(*c, geometry_record(g, GeometryType::SGrid), version);
  ASSERT_TRUE(sgrid) << sgrid.error().full();
  EXPECT_FALSE(sgrid->region_flags.has_value()); // none stored, the rest still read
  EXPECT_EQ(sgrid->node_flag_esize, 4);
  ASSERT_EQ(sgrid->split_faces.size(), 1u);
  EXPECT_EQ(sgrid->split_faces[0].id, face);

  namespace names = wuv_database::core::voxet_region_names;
  RegionFlags flags;
  flags.flag_esize = 2;
  flags.flag_bit_length = 16;
  flags.regions = {{0, "top"}};
  const auto stored = names::insert_or_update_list(*names::new_names_from(flags, g), g, flags, *c);
  ASSERT_TRUE(stored) << stored.error().full();
  const auto voxet =
      load_main_grid_extras(*c, geometry_record(g, GeometryType::Voxet), std::nullopt);
  ASSERT_TRUE(voxet) << voxet.error().full();
  ASSERT_TRUE(voxet->region_flags.has_value());
  EXPECT_EQ(voxet->region_flags->flag_esize, 2u);
  EXPECT_EQ(voxet->region_flags->regions, flags.regions);
  EXPECT_FALSE(voxet->node_flag_esize.has_value());
  EXPECT_TRUE(voxet->split_faces.empty());
}

WUV_INSTANTIATE_BACKEND_TESTS(GridParamsDb);

} // namespace
} // namespace wuv_storage::api::helper
