#include "wuv_database/core/geometry/other.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::core::geometry::other {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using records::GeometryType;
using sv::SqlValue;

SqlValue i64(std::int64_t v) { return SqlValue{v}; }

// The number of bind placeholders in a statement text as a backend received it.
std::size_t placeholders(const std::string& sql, bool postgres) {
  const std::string mark = postgres ? "$" : ":in";
  std::size_t n = 0;
  for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + 1)) ++n;
  return n;
}

SqlValue f64(double v) { return SqlValue{v}; }

DbGeometry geometry_record(std::int64_t id, GeometryType class_type,
                           std::optional<std::int64_t> subgeometry_of = std::nullopt) {
  DbGeometry g;
  g.geom.id = id;
  g.geom.geometry_type = class_type;
  g.geom.subgeometry_of = subgeometry_of;
  g.feature_class.geometry_type = class_type;
  return g;
}

// ---- Statement texts -------------------------------------------------------------------------

TEST(GeometryOtherStatements, TileCopySelectsTheSourceRowsWithTheTargetVersion) {
  testing::expect_rendered(
      detail::to_new_version_statement(7, 3, 4), sql::Dialect::Notation,
      "INSERT INTO geometry_tiles (filename, filesize, backend, bbox, geometry_id, version_id) "
      "SELECT geometry_tiles.filename, geometry_tiles.filesize, geometry_tiles.backend, "
      "geometry_tiles.bbox, geometry_tiles.geometry_id, ? FROM geometry_tiles WHERE "
      "((geometry_tiles.geometry_id = ?) AND (geometry_tiles.version_id = ?))",
      {i64(4), i64(7), i64(3)}, false);
}

TEST(GeometryOtherStatements, BoxUpdateLeavesTheOriginOfAMainVoxetOnly) {
  records::BoundingBox box;
  box.id = 40;
  box.o1 = 1.5;
  box.o2 = -2;
  box.o3 = 3;
  const std::string moves =
      "UPDATE geometries SET origin_u = ?, origin_v = ?, origin_w = ?, bbox = ? WHERE "
      "(geometries.id = ?)";
  const std::vector<SqlValue> move_binds{f64(1.5), f64(-2), f64(3), i64(40), i64(9)};
  struct Case {
    GeometryType type;
    std::optional<std::int64_t> parent;
    bool origin_moves;
  };
  for (const Case& k : {Case{GeometryType::Voxet, std::nullopt, false},
                        Case{GeometryType::Voxet, 8, true},
                        Case{GeometryType::SGrid, std::nullopt, true},
                        Case{GeometryType::PointSet, std::nullopt, true},
                        Case{GeometryType::Tin, 8, true}}) {
    SCOPED_TRACE(fmt::format("{}", wuv::dbg(k.type)));
    const auto statement = detail::update_bbox_and_origin_statement(
        geometry_record(9, k.type, k.parent), box);
    if (k.origin_moves)
      testing::expect_rendered(statement, sql::Dialect::Notation, moves, move_binds, false);
    else
      testing::expect_rendered(statement, sql::Dialect::Notation,
                               "UPDATE geometries SET bbox = ? WHERE (geometries.id = ?)",
                               {i64(40), i64(9)}, false);
  }
}

TEST(GeometryOtherStatements, DeletesRunOverTheThirteenReferringTablesThenTheGeometries) {
  const std::vector<std::int64_t> ids{5, 6};
  std::vector<std::string> texts;
  for (const auto& statement : detail::batch_delete_statements(ids)) {
    const auto rendered = sql::render(statement, sql::Dialect::Notation);
    ASSERT_TRUE(rendered) << rendered.error().full();
    EXPECT_EQ(testing::bind_values(rendered->binds).size(),
              rendered->sql.find(" OR ") == std::string::npos ? 2u : 4u);
    texts.push_back(rendered->sql);
  }
  const auto one = [](const std::string& table, const std::string& column) {
    return "DELETE FROM " + table + " WHERE (" + table + "." + column + " IN (?, ?))";
  };
  const auto two = [](const std::string& table, const std::string& first,
                      const std::string& second) {
    return "DELETE FROM " + table + " WHERE ((" + table + "." + first + " IN (?, ?)) OR (" +
           table + "." + second + " IN (?, ?)))";
  };
  EXPECT_EQ(texts, (std::vector<std::string>{
                       one("additional_feature_metadata", "geometry_id"),
                       one("feature_attribute_histories", "geometry_id"),
                       one("feature_attribute_values", "geometry"),
                       one("geometry_hulls", "geometry_id"),
                       one("geometry_tiles", "geometry_id"),
                       one("grid_geometries", "geometry_id"),
                       two("level_of_details", "child", "parent"),
                       one("locks", "geometry_id"),
                       one("split_faces", "geometry_id"),
                       two("subgeometry_versions", "parent_geometry_id", "subgeometry_id"),
                       one("textures", "geom_id"),
                       one("versions", "geometry_id"),
                       one("voxet_region_names", "voxet_id"),
                       one("geometries", "id"),
                   }));
}

// ---- On the backends -----------------------------------------------------------------------

class GeometryOther : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    rows.emplace(*c, postgres());
    owner = rows->user("owner");
  }

  std::int64_t feature_class(GeometryType type) {
    const auto fc = rows->feature_class(owner, "fc" + std::to_string(++classes));
    rows->run("UPDATE feature_classes SET geometry_type = $1 WHERE id = $2",
              {static_cast<std::int16_t>(type), fc});
    return fc;
  }
  std::int64_t box(double o1, double u1) {
    return rows->insert("INSERT INTO bounding_boxes (o1, o2, o3, u1, v2, w3) VALUES "
                        "($1, 2, 3, $2, 20, 30)",
                        {o1, u1});
  }
  std::int64_t tile(std::int64_t geometry, std::int64_t version, std::int64_t bbox,
                    const std::string& file, std::vector<SqlValue> grid = {}) {
    std::string columns = "filename, filesize, backend, version_id, bbox, geometry_id";
    std::string values = "$1, 64, 2, $2, $3, $4";
    std::vector<SqlValue> binds{file, version, bbox, geometry};
    const char* names[] = {"grid_lower_x", "grid_lower_y", "grid_lower_z",
                           "grid_upper_x", "grid_upper_y", "grid_upper_z"};
    for (std::size_t i = 0; i < grid.size(); ++i) {
      columns += std::string(", ") + names[i];
      binds.push_back(grid[i]);
      values += ", $" + std::to_string(binds.size());
    }
    return rows->insert("INSERT INTO geometry_tiles (" + columns + ") VALUES (" + values + ")",
                        binds);
  }
  std::int64_t companion(const std::string& table, std::int64_t tile_id,
                         const std::string& file) {
    return rows->insert("INSERT INTO " + table +
                            " (filename, filesize, backend, geometry_tile_id) VALUES ($1, 8, 5, $2)",
                        {file, tile_id});
  }
  std::int64_t split_face(std::int64_t geometry, std::int64_t version) {
    return rows->insert("INSERT INTO split_faces (geometry_id, geom_version_id) VALUES ($1, $2)",
                        {geometry, version});
  }
  std::int64_t split_face_tile(std::int64_t tile_id, std::int64_t face) {
    return rows->insert("INSERT INTO split_face_tiles (filename, filesize, backend, "
                        "split_face_id, geometry_tile_id) VALUES ('sf', 4, 1, $1, $2)",
                        {face, tile_id});
  }
  std::int64_t property(std::int64_t fc, const std::string& name) {
    return rows->insert("INSERT INTO properties (name, property_type, feature_class) VALUES "
                        "($1, 1, $2)",
                        {name, fc});
  }
  std::int64_t property_tile(std::int64_t tile_id, std::int64_t property_id) {
    return rows->insert("INSERT INTO property_tiles (filename, filesize, backend, property_id, "
                        "geometry_tile_id) VALUES ('p', 2, 3, $1, $2)",
                        {property_id, tile_id});
  }
  core::property::Property property_record(std::int64_t id) {
    auto p = core::property::get_by_id(id, *c);
    if (!p || !*p) throw std::runtime_error("no property " + std::to_string(id));
    return **p;
  }
  Version version_record(std::int64_t id) {
    Version v;
    v.id = id;
    return v;
  }
  std::vector<Tiles> tiles_of(const DbGeometry& g, std::int64_t version,
                              const std::vector<core::property::Property>& properties = {}) {
    auto tiles = get_tiles_by_version(g, version_record(version), properties, *c);
    if (!tiles) throw std::runtime_error(tiles.error().full());
    return std::move(*tiles);
  }
  std::vector<std::int64_t> ints(const std::string& sql, std::vector<SqlValue> binds = {}) {
    std::string text = sql;
    if (!postgres()) std::replace(text.begin(), text.end(), '$', '?');
    sv::Statement s{text, {}, false};
    for (auto& b : binds) s.binds.push_back({std::move(b)});
    auto loaded = c->load(s);
    if (!loaded) throw std::runtime_error(loaded.error().full());
    std::vector<std::int64_t> out;
    for (const auto& row : *loaded) out.push_back(*sv::int_at(row, 0));
    return out;
  }
  // The DELETE statements the connection ran, as "table binds" in order.
  std::vector<std::string> deletes_run() const {
    std::vector<std::string> out;
    for (const auto& line : log->lines) {
      if (!line.starts_with("StatementStart DELETE FROM ")) continue;
      std::string rest = line.substr(std::string("StatementStart DELETE FROM ").size());
      std::string table = rest.substr(0, rest.find(' '));
      std::erase(table, '"');
      const auto marks = placeholders(rest, postgres());
      out.push_back(table + " " + std::to_string(marks));
    }
    return out;
  }

  std::optional<DatabaseConnection> c;
  std::optional<helper::test_rows::TestRows> rows;
  std::int32_t owner = 0;
  int classes = 0;
};

TEST_P(GeometryOther, AVersionWithoutTilesYieldsNothingWithEitherStatement) {
  const auto fc = feature_class(GeometryType::Tin);
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  const auto p = property(fc, "p");
  EXPECT_TRUE(tiles_of(geometry_record(g, GeometryType::Tin), v).empty());
  EXPECT_TRUE(tiles_of(geometry_record(g, GeometryType::Tin), v, {property_record(p)}).empty());
  EXPECT_TRUE(tiles_of(geometry_record(g, GeometryType::SGrid), v).empty());
}

TEST_P(GeometryOther, PlainGeometriesGetTheirRegionFlagAndElevationTilesOnly) {
  const auto fc = feature_class(GeometryType::Voxet);
  const auto g = rows->geometry(fc, "g");
  const auto other = rows->geometry(fc, "h");
  const auto v = rows->version(g);
  const auto later = rows->version(g);
  const auto b1 = box(1, 10);
  const auto b2 = box(2, 20);
  const auto t1 = tile(g, v, b1, "t1", {i64(0), i64(1), i64(2), i64(3), i64(4), i64(5)});
  const auto t2 = tile(g, v, b2, "t2", {i64(0), i64(1), i64(2), i64(3), i64(4)});
  tile(g, later, b1, "later");
  tile(other, v, b1, "other geometry");
  const auto region = companion("region_flag_tiles", t1, "r");
  const auto elevation = companion("elevation_tiles", t2, "e");
  companion("node_flag_tiles", t1, "n");
  companion("split_node_tiles", t1, "s");
  split_face_tile(t1, split_face(g, v));

  const auto tiles = tiles_of(geometry_record(g, GeometryType::Voxet), v);
  ASSERT_EQ(tiles.size(), 2u);
  const GeometryTile& first = tiles[0].geometry_tile;
  EXPECT_EQ(first.id, t1);
  EXPECT_EQ(first.filename, "t1");
  EXPECT_EQ(first.filesize, 64);
  EXPECT_EQ(first.backend, BackendType::PackedCapnp);
  EXPECT_EQ(first.version_id, v);
  EXPECT_EQ(first.bbox, b1);
  EXPECT_EQ(first.geometry_id, g);
  EXPECT_EQ(first.tile_grid_bounds, (GridBound{{0, 1, 2}, {3, 4, 5}}));
  EXPECT_EQ(tiles[1].geometry_tile.id, t2);
  EXPECT_EQ(tiles[1].geometry_tile.tile_grid_bounds, std::nullopt); // one grid column NULL

  ASSERT_TRUE(tiles[0].region_flag_tile.has_value());
  EXPECT_EQ(*tiles[0].region_flag_tile,
            (RegionFlagTile{region, "r", 8, BackendType::UncompressedMmapCapnp,
                            tiles[0].region_flag_tile->created_at, t1}));
  EXPECT_FALSE(tiles[0].elevation_tile.has_value());
  EXPECT_FALSE(tiles[1].region_flag_tile.has_value());
  ASSERT_TRUE(tiles[1].elevation_tile.has_value());
  EXPECT_EQ(tiles[1].elevation_tile->id, elevation);
  for (const Tiles& t : tiles) {
    EXPECT_FALSE(t.node_flag_tile.has_value());
    EXPECT_FALSE(t.split_node_tile.has_value());
    EXPECT_TRUE(t.split_face_tile.empty());
    EXPECT_TRUE(t.property_tiles.empty());
  }
  EXPECT_EQ(tiles[0].bbox.o.x, 1);
  EXPECT_EQ(tiles[0].bbox.o.z, 3);
  EXPECT_EQ(tiles[0].bbox.u.u, 10);
  EXPECT_EQ(tiles[0].bbox.v.v, 20);
  EXPECT_EQ(tiles[0].bbox.w.w, 30);
  EXPECT_EQ(tiles[1].bbox.u.u, 20);
}

TEST_P(GeometryOther, SGridsGetEveryCompanionTileAndSplitFacesBySplitFace) {
  const auto fc = feature_class(GeometryType::SGrid);
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  const auto t = tile(g, v, box(0, 1), "t");
  const auto p = property(fc, "p");
  property_tile(t, p);
  const auto face_a = split_face(g, v);
  const auto face_b = split_face(g, v);
  // Tile rows in the opposite order of their split faces.
  const auto tile_b = split_face_tile(t, face_b);
  const auto tile_a = split_face_tile(t, face_a);
  const auto node = companion("node_flag_tiles", t, "n");
  const auto split_node = companion("split_node_tiles", t, "s");

  const auto tiles = tiles_of(geometry_record(g, GeometryType::SGrid), v);
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_TRUE(tiles[0].property_tiles.empty()); // none requested
  ASSERT_EQ(tiles[0].split_face_tile.size(), 2u);
  EXPECT_EQ(tiles[0].split_face_tile[0].id, tile_a);
  EXPECT_EQ(tiles[0].split_face_tile[0].split_face_id, face_a);
  EXPECT_EQ(tiles[0].split_face_tile[1].id, tile_b);
  EXPECT_EQ(tiles[0].split_face_tile[1].filename, "sf");
  EXPECT_EQ(tiles[0].split_face_tile[1].backend, BackendType::UncompressedCapnp);
  ASSERT_TRUE(tiles[0].node_flag_tile.has_value());
  EXPECT_EQ(tiles[0].node_flag_tile->id, node);
  ASSERT_TRUE(tiles[0].split_node_tile.has_value());
  EXPECT_EQ(tiles[0].split_node_tile->id, split_node);
}

TEST_P(GeometryOther, PropertyTilesFollowTheRequestOrderOncePerPair) {
  const auto fc = feature_class(GeometryType::Tin);
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  const auto p1 = property(fc, "p1");
  const auto p2 = property(fc, "p2");
  const auto unrequested = property(fc, "p3");
  const auto t1 = tile(g, v, box(0, 1), "t1");
  const auto t2 = tile(g, v, box(0, 1), "t2");
  const auto pt1 = property_tile(t1, p1);
  const auto pt2 = property_tile(t1, p2);
  property_tile(t1, unrequested);
  const auto pt3 = property_tile(t2, p1);
  std::vector<std::int64_t> faces;
  for (int i = 0; i < 3; ++i) faces.push_back(split_face_tile(t1, split_face(g, v)));
  // Two matching property tiles times three split-face tiles: six rows for t1.

  const auto tiles = tiles_of(geometry_record(g, GeometryType::Tin), v,
                              {property_record(p2), property_record(p1)});
  ASSERT_EQ(tiles.size(), 2u);
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& pair : tiles[0].property_tiles)
    pairs.emplace_back(pair.tile.id, pair.property.id);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{pt2, p2}, {pt1, p1}}));
  EXPECT_EQ(tiles[0].property_tiles[0].property, property_record(p2));
  EXPECT_EQ(tiles[0].property_tiles[0].tile,
            (PropertyTile{pt2, "p", 2, BackendType::CompressedBrotliCapnp,
                          tiles[0].property_tiles[0].tile.created_at, t1, p2}));
  std::vector<std::int64_t> face_tiles;
  for (const auto& f : tiles[0].split_face_tile) face_tiles.push_back(f.id);
  EXPECT_EQ(face_tiles, faces);
  ASSERT_EQ(tiles[1].property_tiles.size(), 1u);
  EXPECT_EQ(tiles[1].property_tiles[0].tile.id, pt3);
  EXPECT_TRUE(tiles[1].split_face_tile.empty());
}

TEST_P(GeometryOther, TileRowsCarryOverToANewVersion) {
  const auto fc = feature_class(GeometryType::Tin);
  const auto g = rows->geometry(fc, "g");
  const auto other = rows->geometry(fc, "h");
  const auto a = rows->version(g);
  const auto b = rows->version(g);
  const auto b1 = box(0, 1);
  const auto b2 = box(0, 2);
  const std::vector<std::int64_t> originals{tile(g, a, b1, "x"), tile(g, a, b2, "y"),
                                            tile(g, a, b1, "z")};
  tile(other, a, b1, "not copied");
  rows->run("UPDATE geometry_tiles SET created_at = '2001-02-03 04:05:06'");

  ASSERT_TRUE(to_new_version(geometry_record(g, GeometryType::Tin), a, b, *c));

  const auto copied = tiles_of(geometry_record(g, GeometryType::Tin), b);
  const auto source = tiles_of(geometry_record(g, GeometryType::Tin), a);
  ASSERT_EQ(copied.size(), 3u);
  ASSERT_EQ(source.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const GeometryTile& from = source[i].geometry_tile;
    const GeometryTile& to = copied[i].geometry_tile;
    EXPECT_EQ(from.id, originals[i]);
    EXPECT_GT(to.id, originals.back());
    EXPECT_EQ(to.version_id, b);
    EXPECT_EQ(to.filename, from.filename);
    EXPECT_EQ(to.filesize, from.filesize);
    EXPECT_EQ(to.backend, from.backend);
    EXPECT_EQ(to.bbox, from.bbox);
    EXPECT_EQ(to.geometry_id, g);
    EXPECT_GT(to.created_at, from.created_at);
  }
  EXPECT_EQ(ints("SELECT COUNT(*) FROM geometry_tiles WHERE geometry_id = $1", {other}),
            std::vector<std::int64_t>{1});
  // Nothing to copy is no error, even to a version that does not exist.
  EXPECT_TRUE(to_new_version(geometry_record(g, GeometryType::Tin), b + 100, b + 200, *c));
  const auto missing_target = to_new_version(geometry_record(g, GeometryType::Tin), a, b + 200, *c);
  ASSERT_FALSE(missing_target);
  const auto* e = missing_target.error().root_as<sv::DbError>();
  ASSERT_NE(e, nullptr) << missing_target.error().full();
  EXPECT_EQ(e->kind, sv::DbErrorKind::ForeignKeyViolation);
}

TEST_P(GeometryOther, BoxUpdateMovesTheOriginExceptOfAMainVoxet) {
  const auto voxets = feature_class(GeometryType::Voxet);
  const auto meshes = feature_class(GeometryType::Tin);
  const auto main_voxet = rows->geometry(voxets, "main");
  const auto voxet_part = rows->geometry(voxets, "part");
  const auto mesh = rows->geometry(meshes, "mesh");
  rows->run("UPDATE geometries SET origin_u = 7, origin_v = 8, origin_w = 9");
  records::BoundingBox bbox;
  bbox.id = box(-4.5, 1);
  bbox.o1 = -4.5;
  bbox.o2 = 2;
  bbox.o3 = 3;

  const auto state = [&](std::int64_t id) {
    const auto loaded = c->load_one(
        sv::Statement{postgres() ? "SELECT origin_u, origin_v, origin_w, bbox FROM geometries "
                                   "WHERE id = $1"
                                 : "SELECT origin_u, origin_v, origin_w, bbox FROM geometries "
                                   "WHERE id = ?",
                      {{SqlValue{id}}},
                      false});
    if (!loaded) throw std::runtime_error(loaded.error().full());
    return std::tuple{*sv::double_at(*loaded, 0), *sv::double_at(*loaded, 1),
                      *sv::double_at(*loaded, 2), *sv::int_at(*loaded, 3)};
  };
  EXPECT_EQ(update_bbox_and_origin(geometry_record(main_voxet, GeometryType::Voxet), bbox, *c),
            1u);
  EXPECT_EQ(state(main_voxet), std::tuple(7.0, 8.0, 9.0, bbox.id));
  EXPECT_EQ(update_bbox_and_origin(geometry_record(voxet_part, GeometryType::Voxet, main_voxet),
                                   bbox, *c),
            1u);
  EXPECT_EQ(state(voxet_part), std::tuple(-4.5, 2.0, 3.0, bbox.id));
  EXPECT_EQ(update_bbox_and_origin(geometry_record(mesh, GeometryType::Tin), bbox, *c), 1u);
  EXPECT_EQ(state(mesh), std::tuple(-4.5, 2.0, 3.0, bbox.id));

  EXPECT_EQ(update_bbox_and_origin(geometry_record(mesh + 100, GeometryType::Tin), bbox, *c),
            0u);
  records::BoundingBox missing = bbox;
  missing.id = bbox.id + 100;
  const auto refused = update_bbox_and_origin(geometry_record(mesh, GeometryType::Tin), missing, *c);
  ASSERT_FALSE(refused);
  const auto* e = refused.error().root_as<sv::DbError>();
  ASSERT_NE(e, nullptr) << refused.error().full();
  EXPECT_EQ(e->kind, sv::DbErrorKind::ForeignKeyViolation);
  EXPECT_EQ(state(mesh), std::tuple(-4.5, 2.0, 3.0, bbox.id));
}

TEST_P(GeometryOther, BatchDeleteOfNothingSendsNothing) {
  log->lines.clear();
  EXPECT_TRUE(batch_delete(*c, std::vector<std::int64_t>{}));
  EXPECT_TRUE(log->lines.empty());
}

TEST_P(GeometryOther, BatchDeleteRemovesEveryReferringRowButKeepsBoxes) {
  const auto fc = feature_class(GeometryType::Voxet);
  const auto g = rows->geometry(fc, "g");
  const auto sub = rows->geometry(fc, "sub");
  const auto lod = rows->geometry(fc, "lod");
  const auto kept = rows->geometry(fc, "kept");
  const auto v = rows->version(g);
  const auto kept_version = rows->version(kept);
  rows->subgeometry(sub, g, v);
  rows->run("INSERT INTO level_of_details (parent, child) VALUES ($1, $2)", {g, lod});
  rows->run("INSERT INTO additional_feature_metadata (geometry_id, up_to_date, vertex_count) "
            "VALUES ($1, 1, 5)",
            {g});
  const auto attribute = rows->insert(
      "INSERT INTO feature_attributes (name, property_type, feature_class) VALUES ('a', 2, $1)",
      {fc});
  rows->run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
            "VALUES ($1, $2, '\"x\"', $3)",
            {attribute, g, v});
  rows->run("INSERT INTO feature_attribute_histories (geometry_id, feature_attribute_id, "
            "editing_user_id, value, version) VALUES ($1, $2, $3, '\"x\"', $4)",
            {g, attribute, owner, v});
  rows->hull(g, v);
  const auto t = tile(sub, v, box(0, 1), "t");
  companion("region_flag_tiles", t, "r");
  const auto lower = rows->insert("INSERT INTO grid_points (c1, c2, c3) VALUES (0, 0, 0)", {});
  const auto upper = rows->insert("INSERT INTO grid_points (c1, c2, c3) VALUES (1, 1, 1)", {});
  rows->run("INSERT INTO grid_geometries (geometry_id, lower_bound, upper_bound) VALUES ($1, $2, "
            "$3)",
            {sub, lower, upper});
  rows->run("INSERT INTO locks (secret, geometry_id, owner_id, parent_version) VALUES ('s', $1, "
            "$2, $3)",
            {g, owner, v});
  split_face(sub, v);
  rows->run("INSERT INTO textures (geom_id, tex_tile_size, original_file_name, tex_tile) VALUES "
            "($1, 1, 'a.png', 'tex')",
            {g});
  rows->run("INSERT INTO voxet_region_names (region_name, voxet_id, position) VALUES ('r', $1, 0)",
            {g});
  const auto boxes_before = ints("SELECT COUNT(*) FROM bounding_boxes");

  const std::vector<std::int64_t> ids{sub, lod, g, g};
  const auto done = batch_delete(*c, ids);
  ASSERT_TRUE(done) << done.error().full();

  for (const char* table :
       {"additional_feature_metadata", "feature_attribute_histories", "feature_attribute_values",
        "geometry_hulls", "geometry_tiles", "grid_geometries", "level_of_details", "locks",
        "split_faces", "subgeometry_versions", "textures", "voxet_region_names",
        "region_flag_tiles"})
    EXPECT_EQ(ints(std::string("SELECT COUNT(*) FROM ") + table), std::vector<std::int64_t>{0})
        << table;
  EXPECT_EQ(ints("SELECT id FROM versions"), std::vector<std::int64_t>{kept_version});
  EXPECT_EQ(ints("SELECT id FROM geometries"), std::vector<std::int64_t>{kept});
  EXPECT_EQ(ints("SELECT COUNT(*) FROM bounding_boxes"), boxes_before);
  EXPECT_EQ(ints("SELECT COUNT(*) FROM grid_points"), std::vector<std::int64_t>{2});
}

TEST_P(GeometryOther, BatchDeleteRunsChunksOfNineHundredInOrderAndStopsAtTheFirstFailure) {
  const auto fc = feature_class(GeometryType::Tin);
  const auto parent = rows->geometry(fc, "parent");
  const auto child = rows->geometry(fc, "child");
  const auto outsider = rows->geometry(fc, "outsider");
  const auto child_version = rows->version(child);
  tile(child, child_version, box(0, 1), "t");
  rows->run("INSERT INTO level_of_details (parent, child) VALUES ($1, $2)", {parent, child});
  // A value of a geometry outside the list names the child's version: removing that version
  // (step 12 of the second chunk) breaks a foreign key.
  const auto attribute = rows->insert(
      "INSERT INTO feature_attributes (name, property_type, feature_class) VALUES ('a', 2, $1)",
      {fc});
  rows->run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
            "VALUES ($1, $2, '\"x\"', $3)",
            {attribute, outsider, child_version});

  std::vector<std::int64_t> ids{parent};
  for (std::int64_t i = 1; i < 900; ++i) ids.push_back(1'000'000'000 + i); // no rows
  ids.push_back(child);
  ASSERT_EQ(ids.size(), 901u);
  log->lines.clear();
  const auto failed = batch_delete(*c, ids);
  ASSERT_FALSE(failed);
  const auto* e = failed.error().root_as<sv::DbError>();
  ASSERT_NE(e, nullptr) << failed.error().full();
  EXPECT_EQ(e->kind, sv::DbErrorKind::ForeignKeyViolation);

  const std::vector<std::string> tables{
      "additional_feature_metadata", "feature_attribute_histories", "feature_attribute_values",
      "geometry_hulls", "geometry_tiles", "grid_geometries", "level_of_details", "locks",
      "split_faces", "subgeometry_versions", "textures", "versions", "voxet_region_names",
      "geometries"};
  std::vector<std::string> expected;
  for (const auto& t : tables)
    expected.push_back(t + (t == "level_of_details" || t == "subgeometry_versions" ? " 1800"
                                                                                   : " 900"));
  for (std::size_t i = 0; i < 12; ++i) // the second chunk stops at its versions
    expected.push_back(tables[i] +
                       (tables[i] == "level_of_details" || tables[i] == "subgeometry_versions"
                            ? " 2"
                            : " 1"));
  EXPECT_EQ(deletes_run(), expected);

  // The first chunk removed the link to the later chunk's child and its own geometry; the
  // second chunk's steps before the failure took effect (no transaction around the call).
  EXPECT_EQ(ints("SELECT COUNT(*) FROM level_of_details"), std::vector<std::int64_t>{0});
  EXPECT_EQ(ints("SELECT COUNT(*) FROM geometry_tiles"), std::vector<std::int64_t>{0});
  EXPECT_EQ(ints("SELECT id FROM geometries ORDER BY id"),
            (std::vector<std::int64_t>{child, outsider}));
  EXPECT_EQ(ints("SELECT id FROM versions"), std::vector<std::int64_t>{child_version});
}

TEST_P(GeometryOther, EachOperationRunsInItsSpan) {
  const auto fc = feature_class(GeometryType::Tin);
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  records::BoundingBox bbox;
  bbox.id = box(0, 1);
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core::geometry=info");
  const auto record = geometry_record(g, GeometryType::Tin);
  ASSERT_TRUE(get_tiles_by_version(record, version_record(v), {}, *c));
  ASSERT_TRUE(to_new_version(record, v, v, *c));
  ASSERT_TRUE(update_bbox_and_origin(record, bbox, *c));
  ASSERT_TRUE(batch_delete(*c, std::vector<std::int64_t>{}));
  std::vector<std::string> spans;
  for (const auto& s : recorder.spans()) spans.push_back(s.target + "::" + s.name);
  EXPECT_EQ(spans, (std::vector<std::string>{
                       "wuv_database::core::geometry::get_tiles_by_version",
                       "wuv_database::core::geometry::to_new_version",
                       "wuv_database::core::geometry::update_bbox_and_origin",
                       "wuv_database::core::geometry::batch_delete"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(GeometryOther);

} // namespace
} // namespace wuv_database::core::geometry::other
