#include "wuv_database/schema/ddl.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "wuv/report.hpp"
#include "wuv_database/schema/seeds.hpp"
#include "wuv_database/schema/tables.hpp"

namespace wuv_database::schema {
namespace {

std::string random_suffix() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  return fmt::format("{:016x}", gen());
}

// The connection layer is not used here on purpose: these tests only need raw statements.
class TestDb {
public:
  virtual ~TestDb() = default;
  // The backend's error text, or nothing on success.
  virtual std::optional<std::string> exec(const std::string& sql) = 0;
  // The first column of the first row as text ("NULL" for a null, "<no row>" without a row),
  // or "<error: …>".
  virtual std::string query(const std::string& sql) = 0;
};

class SqliteDb final : public TestDb {
public:
  SqliteDb() {
    path_ = std::filesystem::temp_directory_path() / fmt::format("wuv_schema_{}_{}.db", getpid(), random_suffix());
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path_;
    }
    exec("PRAGMA foreign_keys = ON");
  }
  ~SqliteDb() override {
    sqlite3_close(db_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::optional<std::string> exec(const std::string& sql) override {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return std::nullopt;
    std::string message = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    return message;
  }
  std::string query(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return fmt::format("<error: {}>", sqlite3_errmsg(db_));
    }
    std::string out;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    } else if (rc == SQLITE_DONE) {
      out = "<no row>";
    } else {
      out = fmt::format("<error: {}>", sqlite3_errmsg(db_));
    }
    sqlite3_finalize(stmt);
    return out;
  }

private:
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

// A schema of its own per test, so that parallel tests never meet.
class PostgresDb final : public TestDb {
public:
  explicit PostgresDb(const char* url) : conn_(PQconnectdb(url)) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn_);
      return;
    }
    schema_ = "t_" + random_suffix();
    if (auto e = exec(fmt::format("CREATE SCHEMA {}", schema_))) ADD_FAILURE() << *e;
    if (auto e = exec(fmt::format("SET search_path TO {}", schema_))) ADD_FAILURE() << *e;
    if (auto e = exec("SET client_min_messages TO warning")) ADD_FAILURE() << *e;
  }
  ~PostgresDb() override {
    if (!schema_.empty()) exec(fmt::format("DROP SCHEMA {} CASCADE", schema_));
    PQfinish(conn_);
  }
  std::optional<std::string> exec(const std::string& sql) override {
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    std::optional<std::string> error;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQresultErrorMessage(r);
    PQclear(r);
    return error;
  }
  std::string query(const std::string& sql) override {
    PGresult* r = PQexec(conn_, sql.c_str());
    std::string out;
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      out = fmt::format("<error: {}>", PQresultErrorMessage(r));
    } else if (PQntuples(r) == 0) {
      out = "<no row>";
    } else {
      out = PQgetisnull(r, 0, 0) ? "NULL" : PQgetvalue(r, 0, 0);
    }
    PQclear(r);
    return out;
  }

private:
  PGconn* conn_;
  std::string schema_;
};

class SchemaOnBackend : public ::testing::TestWithParam<Dialect> {
protected:
  void SetUp() override {
    if (GetParam() == Dialect::Sqlite) {
      db_ = std::make_unique<SqliteDb>();
      return;
    }
    const char* url = std::getenv("WUV_TEST_POSTGRES_URL");
    if (url == nullptr || *url == '\0') GTEST_SKIP() << "WUV_TEST_POSTGRES_URL is not set";
    db_ = std::make_unique<PostgresDb>(url);
  }

  void run_all(const std::vector<std::string>& statements) {
    for (const auto& sql : statements) {
      auto error = db_->exec(sql);
      ASSERT_FALSE(error.has_value()) << sql << "\n--> " << *error;
    }
  }

  void create_and_seed() {
    ASSERT_NO_FATAL_FAILURE(run_all(create_statements(GetParam())));
    ASSERT_NO_FATAL_FAILURE(run_all(seed_statements(GetParam())));
  }

  std::unique_ptr<TestDb> db_;
};

std::string dialect_name(const ::testing::TestParamInfo<Dialect>& info) {
  return info.param == Dialect::Sqlite ? "Sqlite" : "Postgres";
}

INSTANTIATE_TEST_SUITE_P(Backends, SchemaOnBackend, ::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                         dialect_name);

TEST_P(SchemaOnBackend, CreatesEveryTableEmptyAndSeedsTheStartRows) {
  ASSERT_NO_FATAL_FAILURE(create_and_seed());
  // Every table exists; only the seeded ones hold rows.
  for (const TableSpec& t : metadata_tables()) {
    std::string expected = "0";
    if (t.name == "users" || t.name == "coordinate_system_descriptions") expected = "2";
    if (t.name == "webaccesslvls") expected = "3";
    if (t.name == "groups" || t.name == "node_links" || t.name == "element_properties" ||
        t.name == "element_property_rights") {
      expected = "1";
    }
    EXPECT_EQ(db_->query(fmt::format("SELECT count(*) FROM {}", quoted_identifier(t.name))), expected) << t.name;
  }
  struct Expect {
    const char* sql;
    const char* value;
  };
  const Expect seeds[] = {
      {"SELECT access_level FROM users WHERE id = 1 AND username = 'admin'", "8"},
      {"SELECT access_level FROM users WHERE id = 2 AND username = 'EVERYBODY_pool'", "4"},
      {"SELECT length(password) FROM users WHERE id = 1", "1"},
      {"SELECT mapped_user_id FROM groups WHERE id = 1 AND group_name = 'EVERYBODY'", "2"},
      {"SELECT description FROM webaccesslvls WHERE lvl = 0", "public access"},
      {"SELECT description FROM webaccesslvls WHERE lvl = 1", "public partner access"},
      {"SELECT description FROM webaccesslvls WHERE lvl = 2", "partner access"},
      {"SELECT ref_id FROM node_links WHERE id = 0 AND target_type = 0 AND parent_id = 0 AND owner_id = 1 "
       "AND sibling_rank = 0",
       "-1"},
      {"SELECT name FROM element_properties WHERE id = 1 AND property_type = 3 AND owner_id = 1 AND ordering = 0",
       "M_AUTO_SORTING"},
      {"SELECT access_level FROM element_property_rights WHERE element_property_id = 1 AND group_id = 1 "
       "AND user_id IS NULL",
       "2"},
      {"SELECT name FROM coordinate_system_descriptions WHERE id = 1 AND c1_label = 'x' AND c1_unit = 'm' "
       "AND c2_label = 'y' AND c2_unit = 'm' AND c3_label = 'z' AND c3_unit = 'm' AND srs_type = 0 "
       "AND temporal_z_axis = 0 AND c1_reversed + c2_reversed + c3_reversed = 0",
       "Cartesian coordinate system"},
      {"SELECT name FROM coordinate_system_descriptions WHERE id = 2 AND c1_label = 'x' AND c1_unit = 'm' "
       "AND c2_label = 'y' AND c2_unit = 'm' AND c3_label = 'z' AND c3_unit = 'ms' AND srs_type = 0 "
       "AND temporal_z_axis = 1 AND c1_reversed + c2_reversed + c3_reversed = 0",
       "Cartesian coordinate system z axis time ms"},
  };
  for (const auto& e : seeds) EXPECT_EQ(db_->query(e.sql), e.value) << e.sql;
}

enum class Outcome { Ok, Fails, Equals };

struct Step {
  Outcome outcome;
  std::string sql;
  std::string expected = {};
};

Step ok(std::string sql) { return {Outcome::Ok, std::move(sql)}; }
Step fails(std::string sql) { return {Outcome::Fails, std::move(sql)}; }
Step equals(std::string sql, std::string expected) { return {Outcome::Equals, std::move(sql), std::move(expected)}; }

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::string long_name_insert(const std::string& name) {
  return fmt::format("INSERT INTO users (username, password) VALUES ('{}', $BLOB)", name);
}

// One scenario over a seeded schema; each step sees the rows of the steps before it.
std::vector<Step> constraint_scenario() {
  return {
      // Identities continue after the seeded rows.
      ok("INSERT INTO users (username, password) VALUES ('u3', $BLOB)"),
      equals("SELECT id FROM users WHERE username = 'u3' AND access_level = 2", "3"),
      fails("INSERT INTO users (username, password) VALUES ('u3', $BLOB)"),
      ok("INSERT INTO groups (group_name, mapped_user_id) VALUES ('g2', 3)"),
      equals("SELECT id FROM groups WHERE group_name = 'g2'", "2"),
      fails("INSERT INTO groups (group_name, mapped_user_id) VALUES ('g2', 1)"),
      ok("INSERT INTO srs (name, code_type, code_name) VALUES ('s', 'EPSG', '4326')"),
      equals("SELECT id FROM srs WHERE name = 's'", "14"),
      ok("INSERT INTO srs (name, code_type, code_name) VALUES ('s2', 'OGC', '4326')"),
      fails("INSERT INTO srs (name, code_type, code_name) VALUES ('s3', 'EPSG', '4326')"),
      ok("INSERT INTO coordinate_system_descriptions (name, c1_label, c2_label, c3_label, srs_type) "
         "VALUES ('c', 'x', 'y', 'z', 0)"),
      equals("SELECT id FROM coordinate_system_descriptions WHERE name = 'c' AND temporal_z_axis = 0", "3"),

      // Memberships: one per user and group.
      ok("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (3, 1)"),
      ok("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (3, 2)"),
      fails("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (3, 1)"),
      fails("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (3, 9)"),

      // Feature classes: owner and name unique; tags hold five decimal digits.
      ok("INSERT INTO feature_classes (name, geometry_type, owner, srs, tags, coordinatesystem_id, "
         "crs_code_type, crs_code_name) VALUES ('fc', 0, 3, 14, 1283, 1, 'EPSG', '4326')"),
      equals("SELECT id FROM feature_classes WHERE name = 'fc' AND is_protected = 0", "1"),
      ok("INSERT INTO feature_classes (name, geometry_type, owner, tags, coordinatesystem_id, crs_code_type, "
         "crs_code_name) VALUES ('fc', 0, 1, 773, 2, 'OGC', 'CRS84')"),
      fails("INSERT INTO feature_classes (name, geometry_type, owner, coordinatesystem_id, crs_code_type, "
            "crs_code_name) VALUES ('fc', 0, 3, 1, 'EPSG', '4326')"),
      fails("INSERT INTO feature_classes (name, geometry_type, owner, tags, coordinatesystem_id, crs_code_type, "
            "crs_code_name) VALUES ('fc3', 0, 3, 197891, 1, 'EPSG', '4326')"),
      fails("INSERT INTO feature_classes (name, geometry_type, owner, coordinatesystem_id, crs_code_type, "
            "crs_code_name) VALUES ('fc4', 0, 3, 99, 'EPSG', '4326')"),

      // One right per object and user, and per object and group; rows without either never collide.
      ok("INSERT INTO fc_rights (fc_id, user_id, access_level) VALUES (1, 3, 4)"),
      fails("INSERT INTO fc_rights (fc_id, user_id, access_level) VALUES (1, 3, 2)"),
      ok("INSERT INTO fc_rights (fc_id, group_id) VALUES (1, 1)"),
      fails("INSERT INTO fc_rights (fc_id, group_id) VALUES (1, 1)"),
      ok("INSERT INTO fc_rights (fc_id) VALUES (1)"),
      ok("INSERT INTO fc_rights (fc_id) VALUES (1)"),
      ok("INSERT INTO fc_rights (fc_id, group_id, user_id) VALUES (1, 2, 1)"),
      fails("INSERT INTO fc_rights (fc_id, user_id) VALUES (1, 1)"),
      fails("INSERT INTO fc_rights (fc_id, group_id) VALUES (1, 2)"),
      ok("INSERT INTO fc_rights (fc_id, user_id, access_level) VALUES (1, 2, 0)"),
      ok("INSERT INTO fc_rights (fc_id, user_id, access_level) VALUES (2, 2, 3)"),

      // Elements and their rights: access levels 1, 2, 4, 8 only.
      ok("INSERT INTO elements (label, owner_id) VALUES ('e', 3)"),
      fails("INSERT INTO elements (label, owner_id) VALUES ('e', 3)"),
      ok("INSERT INTO elements (label, owner_id) VALUES ('e', 1)"),
      ok("INSERT INTO element_rights (element_id, user_id, access_level) VALUES (1, 3, 8)"),
      fails("INSERT INTO element_rights (element_id, user_id, access_level) VALUES (1, 3, 2)"),
      fails("INSERT INTO element_rights (element_id, user_id, access_level) VALUES (1, 1, 3)"),
      fails("INSERT INTO element_rights (element_id, group_id, access_level) VALUES (1, 1, 0)"),
      ok("INSERT INTO element_rights (element_id, group_id, access_level) VALUES (1, 1, 1)"),
      // A refused insert may use up an identity value on PostgreSQL: ids are read first.
      ok("INSERT INTO element_property_rights (element_property_id, user_id, access_level) VALUES (1, 3, 4)"),
      equals("SELECT id FROM element_property_rights WHERE user_id = 3", "2"),
      fails("INSERT INTO element_property_rights (element_property_id, group_id) VALUES (1, 1)"),
      fails("INSERT INTO element_property_rights (element_property_id, user_id, access_level) VALUES (1, 1, 5)"),
      ok("INSERT INTO element_properties (property_type, owner_id) VALUES (4, 1)"),
      equals("SELECT id FROM element_properties WHERE property_type = 4 AND name IS NULL", "2"),
      fails("INSERT INTO element_properties (property_type, name, owner_id) VALUES (5, 'p', 1)"),

      // The tree below the root.
      ok("INSERT INTO node_links (ref_id, target_type, parent_id, owner_id) VALUES (1, 0, 0, 3)"),
      equals("SELECT id FROM node_links WHERE parent_id = 0 AND id <> 0", "1"),
      ok("INSERT INTO node_links (ref_id, target_type, parent_id, owner_id) VALUES (1, 0, 1, 3)"),
      ok("INSERT INTO node_links (ref_id, target_type, parent_id, owner_id) VALUES (2, 0, 2, 1)"),
      fails("INSERT INTO node_links (ref_id, target_type, parent_id, owner_id) VALUES (2, 0, 99, 1)"),
      ok("INSERT INTO element_property_values (element_link_id, element_property_id, value) VALUES (3, 1, 'v')"),
      fails("INSERT INTO element_property_values (element_link_id, element_property_id, value) VALUES (3, 1, 'w')"),

      // Web users: allowed actions must be JSON.
      ok("INSERT INTO webusers (login, secret, accesslvl, linked_user_id, allowed_actions) "
         "VALUES ('w', $BLOB, 1, 3, '{}')"),
      fails("INSERT INTO webusers (login, secret, accesslvl, linked_user_id, allowed_actions) "
            "VALUES ('w2', $BLOB, 1, 3, 'not json')"),
      fails("INSERT INTO webusers (login, secret, accesslvl, linked_user_id, allowed_actions) "
            "VALUES ('w', $BLOB, 1, 1, '{}')"),
      fails("INSERT INTO webusers (login, secret, accesslvl, allowed_actions) VALUES ('w3', $BLOB, 1, '{}')"),
      fails("DELETE FROM webaccesslvls WHERE lvl = 1"),

      // Constrained attributes.
      ok("INSERT INTO constrained_urls (url, database_type) VALUES ('sqlite://x', 2)"),
      fails("INSERT INTO constrained_urls (url, database_type) VALUES ('sqlite://y', 4)"),
      fails("INSERT INTO constrained_urls (url, database_type) VALUES ('sqlite://x', 1)"),
      ok("INSERT INTO constrained_attribute_table (connection_url, schema_name, table_name, key_column_name, "
         "key_datatype) VALUES (1, 's', 't', 'k', 7)"),
      fails("INSERT INTO constrained_attribute_table (connection_url, schema_name, table_name, key_column_name, "
            "key_datatype) VALUES (1, 's', 't', 'k', 8)"),

      // Composite unique keys over nullable columns: rows agreeing in their non-null columns collide.
      ok("INSERT INTO feature_attributes (name, property_type, feature_class) VALUES ('a', 2, 1)"),
      fails("INSERT INTO feature_attributes (name, property_type, feature_class) VALUES ('a', 0, 1)"),
      ok("INSERT INTO feature_attributes (name, property_type, feature_class, for_subfeature_kind) "
         "VALUES ('a', 2, 1, 5)"),
      fails("INSERT INTO feature_attributes (name, property_type, feature_class, for_subfeature_kind) "
            "VALUES ('a', 2, 1, 5)"),
      ok("INSERT INTO feature_attributes (name, property_type, feature_class, for_subfeature_kind) "
         "VALUES ('a', 2, 1, -1)"),
      ok("INSERT INTO subfeature_kinds_for_feature_class (name, geometry_type, is_position_line, is_required) "
         "VALUES ('k', 2, 0, 0)"),
      fails("INSERT INTO subfeature_kinds_for_feature_class (name, geometry_type, is_position_line, is_required) "
            "VALUES ('k', 2, 1, 1)"),
      ok("INSERT INTO subfeature_kinds_for_feature_class (name, fc_id, geometry_type, is_position_line, "
         "is_required) VALUES ('k', 1, 2, 0, 0)"),
      fails("INSERT INTO constrained_attribute_fields (value_column_name, value_datatype, value_is_nullable, "
            "constrained_table) VALUES ('c', 1, 0, 1)"),
      ok("INSERT INTO constrained_attribute_fields (feature_attribute_id, value_column_name, value_datatype, "
         "value_is_nullable, constrained_table) VALUES (1, 'c', 1, 0, 1)"),
      fails("INSERT INTO constrained_attribute_fields (feature_attribute_id, value_column_name, value_datatype, "
            "value_is_nullable) VALUES (1, 'c', 2, 1)"),
      ok("INSERT INTO constrained_attribute_fields (element_property_id, value_column_name, value_datatype, "
         "value_is_nullable, constrained_table) VALUES (1, 'c', 1, 0, 1)"),
      ok("INSERT INTO constrained_attribute_fields (feature_attribute_id, value_column_name, value_datatype, "
         "value_is_nullable) VALUES (1, 'hex', 8, 0)"),
      fails("INSERT INTO constrained_attribute_fields (feature_attribute_id, value_column_name, value_datatype, "
            "value_is_nullable) VALUES (1, 'other', 13, 0)"),

      // Geometry records: nothing that points at a geometry deletes with it.
      ok("INSERT INTO bounding_boxes (o1) VALUES (1.5)"),
      ok("INSERT INTO geometries (name, geometry_type, bbox, feature_class) VALUES ('g', 0, 1, 1)"),
      equals("SELECT count(*) FROM geometries WHERE id = 1 AND created_at IS NOT NULL AND origin_w = 0", "1"),
      fails("INSERT INTO geometries (name, geometry_type, bbox, feature_class) VALUES ('g', 1, 1, 1)"),
      ok("INSERT INTO commits (commit_message, committed_by) VALUES ('m', 3)"),
      ok("INSERT INTO versions (geometry_id, commit_id) VALUES (1, 1)"),
      ok("INSERT INTO geometry_hulls (geometry_id, version_id, backend, file_name) VALUES (1, 1, 1, 'h')"),
      fails("INSERT INTO geometry_hulls (geometry_id, version_id, backend, file_name) VALUES (1, 1, 2, 'h2')"),
      ok("INSERT INTO geometry_tiles (backend, version_id, bbox, geometry_id) VALUES (5, 1, 1, 1)"),
      fails("INSERT INTO geometry_tiles (backend, version_id, bbox, geometry_id) VALUES (6, 1, 1, 1)"),
      fails("INSERT INTO geometry_tiles (backend, version_id, bbox, geometry_id) VALUES (0, 1, 1, 1)"),
      ok("INSERT INTO elevation_tiles (filename, backend, geometry_tile_id) VALUES ('e', 1, 1)"),
      fails("INSERT INTO elevation_tiles (backend, geometry_tile_id) VALUES (1, 1)"),
      ok("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
         "VALUES (1, 1, '\"NotSet\"', 1)"),
      fails("INSERT INTO voxet_region_names (voxet_id, position) VALUES (10000000000, 0)"),
      fails("DELETE FROM geometries WHERE id = 1"),
      fails("DELETE FROM bounding_boxes WHERE id = 1"),
      // A version that attribute values reference cannot go; once they are gone, a commit takes
      // its versions and everything hanging off them along, and the geometry can be deleted.
      fails("DELETE FROM commits WHERE id = 1"),
      ok("DELETE FROM feature_attribute_values WHERE version = 1"),
      ok("DELETE FROM commits WHERE id = 1"),
      equals("SELECT count(*) FROM versions", "0"),
      equals("SELECT count(*) FROM geometry_hulls", "0"),
      equals("SELECT count(*) FROM geometry_tiles", "0"),
      equals("SELECT count(*) FROM elevation_tiles", "0"),
      equals("SELECT count(*) FROM bounding_boxes", "1"),
      ok("DELETE FROM geometries WHERE id = 1"),

      // Deleting a node link deletes its subtree and the values stored on it.
      ok("DELETE FROM node_links WHERE id = 1"),
      equals("SELECT count(*) FROM node_links", "1"),
      equals("SELECT count(*) FROM element_property_values", "0"),

      // A reference system goes; its classes keep their codes.
      ok("DELETE FROM srs WHERE id = 14"),
      equals("SELECT crs_code_name FROM feature_classes WHERE id = 1 AND srs IS NULL", "4326"),
      fails("DELETE FROM coordinate_system_descriptions WHERE id = 1"),

      // A user takes memberships, rights, mapped groups, web users, classes and elements along;
      // commits stay without an author.
      ok("INSERT INTO commits (commit_message, committed_by) VALUES ('kept', 3)"),
      ok("DELETE FROM users WHERE id = 3"),
      equals("SELECT count(*) FROM user_is_member_of_group", "0"),
      equals("SELECT count(*) FROM groups", "1"),
      equals("SELECT count(*) FROM webusers", "0"),
      equals("SELECT count(*) FROM feature_classes", "1"),
      equals("SELECT count(*) FROM elements", "1"),
      equals("SELECT count(*) FROM element_property_rights", "1"),
      equals("SELECT count(*) FROM commits WHERE commit_message = 'kept' AND committed_by IS NULL", "1"),

      // A web access level takes its colour maps along.
      ok("INSERT INTO colormaps (name, nodata_color_red, nodata_color_green, nodata_color_blue, regex, "
         "access_level) VALUES ('cm', 0.5, 0.25, 1, '.*', 1)"),
      equals("SELECT count(*) FROM colormaps WHERE map_type = 0 AND nodata_is_transparent = 0 "
             "AND updated_at IS NOT NULL",
             "1"),
      ok("INSERT INTO colormap_segments (colormap_id, to_value, to_color_red, to_color_green, to_color_blue) "
         "VALUES (1, 0.5, 1, 1, 1)"),
      ok("DELETE FROM webaccesslvls WHERE lvl = 1"),
      equals("SELECT count(*) FROM colormap_segments", "0"),

      // The pool user takes its group and the group's right on the sorting property; the root
      // takes the whole tree.
      ok("DELETE FROM users WHERE id = 2"),
      equals("SELECT count(*) FROM groups", "0"),
      equals("SELECT count(*) FROM element_property_rights", "0"),
      ok("INSERT INTO node_links (ref_id, target_type, parent_id, owner_id) VALUES (7, 1, 0, 1)"),
      ok("DELETE FROM node_links WHERE id = 0"),
      equals("SELECT count(*) FROM node_links", "0"),

      // A VARCHAR(n) holds n bytes, whatever the characters.
      ok(long_name_insert(std::string(2000, 'a'))),
      fails(long_name_insert(std::string(2001, 'a'))),
      ok(long_name_insert(repeated("\u00e9", 1000))),
      fails(long_name_insert(repeated("\u00e9", 1001))),
      ok(long_name_insert(repeated("\u20ac", 666) + "aa")),
      fails(long_name_insert(repeated("\u20ac", 667))),
  };
}

TEST_P(SchemaOnBackend, ConstraintsCarryTheirBehaviour) {
  ASSERT_NO_FATAL_FAILURE(create_and_seed());
  const std::string blob = GetParam() == Dialect::Sqlite ? "X'21'" : "decode('21', 'hex')";
  const auto steps = constraint_scenario();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string sql = steps[i].sql;
    for (auto pos = sql.find("$BLOB"); pos != std::string::npos; pos = sql.find("$BLOB")) {
      sql.replace(pos, 5, blob);
    }
    SCOPED_TRACE(fmt::format("step {}: {}", i, sql));
    switch (steps[i].outcome) {
    case Outcome::Ok: {
      auto error = db_->exec(sql);
      ASSERT_FALSE(error.has_value()) << *error;
      break;
    }
    case Outcome::Fails: ASSERT_TRUE(db_->exec(sql).has_value()); break;
    case Outcome::Equals: ASSERT_EQ(db_->query(sql), steps[i].expected); break;
    }
  }
}

// The catalogue of the new database lists every described column, in order, with the type
// the dialect's type map gives its stored type and with its nullability.
TEST_P(SchemaOnBackend, CatalogueMatchesTheDescription) {
  ASSERT_NO_FATAL_FAILURE(run_all(create_statements(GetParam())));
  const bool sqlite = GetParam() == Dialect::Sqlite;
  for (const TableSpec& t : metadata_tables()) {
    std::string expected;
    for (const ColumnSpec& c : t.columns) {
      std::string type;
      switch (c.type.kind) {
      case TypeKind::Number:
        // The packed tags hold five decimal digits, more than a smallint.
        if (sqlite) {
          type = "INTEGER";
        } else if (c.type.size > 10) {
          type = "bigint";
        } else if (c.type.size > 5 || c.name == "tags") {
          type = "integer";
        } else {
          type = "smallint";
        }
        break;
      case TypeKind::BinaryDouble: type = sqlite ? "REAL" : "double precision"; break;
      case TypeKind::BinaryFloat: type = sqlite ? "REAL" : "real"; break;
      case TypeKind::Varchar:
      case TypeKind::Clob:
      case TypeKind::Char: type = sqlite ? "TEXT" : "text"; break;
      case TypeKind::Blob: type = sqlite ? "BLOB" : "bytea"; break;
      case TypeKind::Timestamp: type = sqlite ? "TEXT" : "timestamp without time zone"; break;
      }
      if (!expected.empty()) expected += ",";
      expected += fmt::format("{}:{}:{}", c.name, type, c.nullable ? "null" : "not null");
    }
    const std::string sql =
        sqlite ? fmt::format("SELECT group_concat(name || ':' || type || ':' || "
                             "CASE WHEN \"notnull\" = 1 OR pk = 1 THEN 'not null' ELSE 'null' END, ',') "
                             "FROM (SELECT * FROM pragma_table_info('{}') ORDER BY cid)",
                             t.name)
               : fmt::format("SELECT string_agg(column_name || ':' || data_type || ':' || "
                             "CASE WHEN is_nullable = 'NO' THEN 'not null' ELSE 'null' END, ',' "
                             "ORDER BY ordinal_position) FROM information_schema.columns "
                             "WHERE table_schema = current_schema() AND table_name = '{}'",
                             t.name);
    EXPECT_EQ(db_->query(sql), expected) << t.name;
  }
}

TEST_P(SchemaOnBackend, TimeDefaultsAreUtcText) {
  ASSERT_NO_FATAL_FAILURE(create_and_seed());
  ASSERT_FALSE(db_->exec("INSERT INTO commits (commit_message) VALUES ('m')").has_value());
  if (GetParam() == Dialect::Sqlite) {
    // The fixed-width form the connection layer writes: "YYYY-MM-DD HH:MM:SS.ffffff".
    EXPECT_EQ(db_->query("SELECT length(created_at) || substr(created_at, 11, 1) || substr(created_at, 20, 1) "
                         "FROM commits"),
              "26 .");
  } else {
    // Independent of the session's zone: a far-off zone does not move the stored value.
    ASSERT_FALSE(db_->exec("SET TIME ZONE 'Pacific/Kiritimati'").has_value());
    ASSERT_FALSE(db_->exec("INSERT INTO commits (commit_message) VALUES ('n')").has_value());
    EXPECT_EQ(db_->query("SELECT count(*) FROM commits WHERE abs(extract(epoch FROM created_at - "
                         "(now() AT TIME ZONE 'UTC'))) < 3600"),
              "2");
  }
}

TEST(CreateStatements, WritesTheDialectsOwnForms) {
  const TableSpec* webusers = find_table(metadata_tables(), "webusers");
  ASSERT_NE(webusers, nullptr);
  EXPECT_EQ(create_statements({*webusers}, Dialect::Postgres),
            std::vector<std::string>{
                "CREATE TABLE \"webusers\" (\n"
                "  \"id\" integer NOT NULL GENERATED BY DEFAULT AS IDENTITY,\n"
                "  \"login\" text COLLATE \"C\" NOT NULL,\n"
                "  \"secret\" bytea NOT NULL,\n"
                "  \"accesslvl\" smallint,\n"
                "  \"linked_user_id\" integer NOT NULL,\n"
                "  \"allowed_actions\" text COLLATE \"C\" NOT NULL,\n"
                "  CONSTRAINT \"webusers_pkey\" PRIMARY KEY (\"id\"),\n"
                "  CONSTRAINT \"webusers_login_key\" UNIQUE (\"login\"),\n"
                "  CONSTRAINT \"webusers_login_length\" CHECK (octet_length(\"login\") <= 2000),\n"
                "  CONSTRAINT \"webusers_allowed_actions_check\" CHECK ((\"allowed_actions\"::jsonb) IS NOT NULL),\n"
                "  CONSTRAINT \"webusers_accesslvl_fkey\" FOREIGN KEY (\"accesslvl\") REFERENCES \"webaccesslvls\" "
                "(\"lvl\"),\n"
                "  CONSTRAINT \"webusers_linked_user_id_fkey\" FOREIGN KEY (\"linked_user_id\") REFERENCES "
                "\"users\" (\"id\") ON DELETE CASCADE\n"
                ")"});
  EXPECT_EQ(create_statements({*webusers}, Dialect::Sqlite),
            std::vector<std::string>{
                "CREATE TABLE \"webusers\" (\n"
                "  \"id\" INTEGER NOT NULL CONSTRAINT \"webusers_pkey\" PRIMARY KEY AUTOINCREMENT,\n"
                "  \"login\" TEXT NOT NULL,\n"
                "  \"secret\" BLOB NOT NULL,\n"
                "  \"accesslvl\" INTEGER,\n"
                "  \"linked_user_id\" INTEGER NOT NULL,\n"
                "  \"allowed_actions\" TEXT NOT NULL,\n"
                "  CONSTRAINT \"webusers_login_key\" UNIQUE (\"login\"),\n"
                "  CONSTRAINT \"webusers_login_length\" CHECK (length(CAST(\"login\" AS BLOB)) <= 2000),\n"
                "  CONSTRAINT \"webusers_allowed_actions_check\" CHECK (json_valid(\"allowed_actions\")),\n"
                "  CONSTRAINT \"webusers_accesslvl_fkey\" FOREIGN KEY (\"accesslvl\") REFERENCES \"webaccesslvls\" "
                "(\"lvl\"),\n"
                "  CONSTRAINT \"webusers_linked_user_id_fkey\" FOREIGN KEY (\"linked_user_id\") REFERENCES "
                "\"users\" (\"id\") ON DELETE CASCADE\n"
                ") STRICT"});
}

TEST(CreateStatements, SqliteSplitsANullsNotDistinctKeyIntoPartialIndexes) {
  const TableSpec* fields = find_table(metadata_tables(), "constrained_attribute_fields");
  ASSERT_NE(fields, nullptr);
  const auto sqlite = create_statements({*fields}, Dialect::Sqlite);
  const std::vector<std::string> indexes(sqlite.begin() + 1, sqlite.end());
  EXPECT_EQ(indexes,
            (std::vector<std::string>{
                "CREATE UNIQUE INDEX \"attribute_and_column\" ON \"constrained_attribute_fields\" "
                "(\"feature_attribute_id\", \"element_property_id\", \"value_column_name\") "
                "WHERE \"feature_attribute_id\" IS NOT NULL AND \"element_property_id\" IS NOT NULL",
                "CREATE UNIQUE INDEX \"attribute_and_column_feature_attribute_id_null\" ON "
                "\"constrained_attribute_fields\" (\"element_property_id\", \"value_column_name\") "
                "WHERE \"feature_attribute_id\" IS NULL AND \"element_property_id\" IS NOT NULL",
                "CREATE UNIQUE INDEX \"attribute_and_column_element_property_id_null\" ON "
                "\"constrained_attribute_fields\" (\"feature_attribute_id\", \"value_column_name\") "
                "WHERE \"feature_attribute_id\" IS NOT NULL AND \"element_property_id\" IS NULL",
                "CREATE UNIQUE INDEX \"attribute_and_column_feature_attribute_id_null_element_property_id_null\" "
                "ON \"constrained_attribute_fields\" (\"value_column_name\") "
                "WHERE \"feature_attribute_id\" IS NULL AND \"element_property_id\" IS NULL",
            }));
  const auto postgres = create_statements({*fields}, Dialect::Postgres);
  ASSERT_EQ(postgres.size(), 1U);
  EXPECT_NE(postgres[0].find("CONSTRAINT \"attribute_and_column\" UNIQUE NULLS NOT DISTINCT "
                             "(\"feature_attribute_id\", \"element_property_id\", \"value_column_name\")"),
            std::string::npos)
      << postgres[0];
}

TEST(CreateStatements, TreeRootIdentityStartsAtZeroOnPostgres) {
  const TableSpec* links = find_table(metadata_tables(), "node_links");
  ASSERT_NE(links, nullptr);
  const auto statements = create_statements({*links}, Dialect::Postgres);
  EXPECT_NE(statements.at(0).find("\"id\" bigint NOT NULL GENERATED BY DEFAULT AS IDENTITY (START WITH 0 "
                                  "MINVALUE 0)"),
            std::string::npos);
  EXPECT_EQ(statements.at(1),
            "CREATE INDEX \"node_links_target_type_ref_id_idx\" ON \"node_links\" (\"target_type\", \"ref_id\")");
}

TEST(CreateStatements, RefusesDialectsThatAreNeverExecuted) {
  for (Dialect d : {Dialect::Oracle, Dialect::Notation}) {
    EXPECT_THROW(create_statements(d), wuv::Panic);
    EXPECT_THROW(seed_statements(d), wuv::Panic);
  }
}

TEST(CreateStatements, QuotesNamesAndDoublesInnerQuotes) {
  EXPECT_EQ(quoted_identifier("users"), "\"users\"");
  EXPECT_EQ(quoted_identifier("a\"b"), "\"a\"\"b\"");
}

} // namespace
} // namespace wuv_database::schema
