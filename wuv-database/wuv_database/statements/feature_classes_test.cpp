#include "wuv_database/statements/feature_classes.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/error.hpp"
#include "wuv_database/statements/properties.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::feature_classes {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using records::FeatureClassTag;
using records::FeatureClassTags;
using sv::Dialect;
using sv::Null;
using sv::SqlType;
using sv::SqlValue;

using namespace testing::values;

FeatureClassTags tags(std::initializer_list<int> codes) {
  FeatureClassTags t;
  for (int c : codes) t.tags.push_back(static_cast<FeatureClassTag>(c));
  return t;
}

const std::string kF =
    "(((feature_classes LEFT OUTER JOIN srs ON (feature_classes.srs = srs.id)) INNER JOIN "
    "coordinate_system_descriptions ON (feature_classes.coordinatesystem_id = "
    "coordinate_system_descriptions.id)) INNER JOIN users ON (feature_classes.owner = users.id))";
const std::string kCsdTail =
    "coordinate_system_descriptions.c1_label, coordinate_system_descriptions.c1_reversed, "
    "coordinate_system_descriptions.c1_unit, coordinate_system_descriptions.c2_label, "
    "coordinate_system_descriptions.c2_reversed, coordinate_system_descriptions.c2_unit, "
    "coordinate_system_descriptions.c3_label, coordinate_system_descriptions.c3_reversed, "
    "coordinate_system_descriptions.c3_unit, coordinate_system_descriptions.srs_type, "
    "coordinate_system_descriptions.temporal_z_axis";
const std::string kClassTail =
    "feature_classes.tags, feature_classes.is_protected, feature_classes.crs_code_type, "
    "feature_classes.crs_code_name";
const std::string kSelectList =
    "feature_classes.id, feature_classes.name, feature_classes.geometry_type, users.id, "
    "users.username, users.password, users.access_level, srs.id, srs.name, srs.proj4_param, "
    "srs.code_type, srs.code_name, coordinate_system_descriptions.id, "
    "coordinate_system_descriptions.name, " + kCsdTail + ", " + kClassTail;
const std::string kR =
    "((feature_classes.owner = ?) OR (feature_classes.id IN (SELECT fc_rights.fc_id FROM "
    "fc_rights WHERE (((fc_rights.user_id = ?) OR (fc_rights.group_id IN (SELECT groups.id FROM "
    "(groups INNER JOIN user_is_member_of_group ON (user_is_member_of_group.group_id = "
    "groups.id)) WHERE ((user_is_member_of_group.user_id = ?) OR (groups.mapped_user_id = "
    "?))))) AND (fc_rights.access_level IN (?, ?, ?))))))";
const std::string kN =
    "(SELECT COUNT(*) FROM (geometries LEFT OUTER JOIN subgeometry_versions ON (geometries.id = "
    "subgeometry_versions.subgeometry_id)) WHERE ((geometries.feature_class = "
    "feature_classes.id) AND (subgeometry_versions.parent_geometry_id IS NULL)) FETCH FIRST ? "
    "ROWS ONLY )";
std::string linked_text(const std::string& placeholders) {
  return "(feature_classes.id IN (SELECT DISTINCT geometries.feature_class FROM geometries "
         "WHERE (geometries.id IN (SELECT node_links.ref_id FROM node_links WHERE "
         "((node_links.ref_id IN (" + placeholders + ")) AND (node_links.target_type = ?))))))";
}
const std::string kOrder = " ORDER BY feature_classes.id";
const std::vector<SqlValue> kRBinds{i32(5), i32(5), i32(5), i32(5), i16(2), i16(4), i16(8)};

std::vector<SqlValue> join(std::vector<SqlValue> a, const std::vector<SqlValue>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  std::function<wuv::Result<sv::Statement>(Dialect)> render;
  std::string notation;
  std::vector<SqlValue> binds;
  bool cacheable;
};
void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

std::function<wuv::Result<sv::Statement>(Dialect)> of(Fragment f) {
  return [f](Dialect d) { return sql::render(f, d); };
}
std::function<wuv::Result<sv::Statement>(Dialect)> of(const wuv::Result<InsertQuery>& built) {
  if (!built) throw std::runtime_error(built.error().full());
  InsertQuery q = *built;
  return [q](Dialect d) { return sql::render(q, d); };
}

NewFeatureClass new_class(std::optional<std::int32_t> srs) {
  return {"wells", GeometryType::Profile, 3, srs, 1, tags({1, 3, 3, 2}), true, "EPSG", "4326"};
}

std::vector<Case> cases() {
  const std::vector<Key> ids{7, 8};
  const std::vector<Key> none;
  const std::string csd_aliased =
      "coordinate_system_descriptions.id csdid, coordinate_system_descriptions.name csdname, " +
      kCsdTail;
  const std::string srs_aliased =
      "srs.id srsid, srs.name srsname, srs.proj4_param, srs.code_type, srs.code_name";
  return {
      {"ById", of(feature_class_by_id(9)),
       "SELECT feature_classes.id, feature_classes.name, feature_classes.geometry_type, users.id "
       "usrid, users.username, users.password, users.access_level, " + srs_aliased + ", " +
           csd_aliased + ", " + kClassTail + " FROM " + kF +
           " WHERE (feature_classes.id = ?) FETCH FIRST ? ROWS ONLY ",
       {i64(9), i64(1)}, true},
      {"ByNameAndOwner", of(feature_class_by_name_and_owner("wells", "ann")),
       "SELECT " + kSelectList +
           " FROM (((feature_classes LEFT OUTER JOIN srs ON (feature_classes.srs = srs.id)) INNER "
           "JOIN users ON (feature_classes.owner = users.id)) INNER JOIN "
           "coordinate_system_descriptions ON (feature_classes.coordinatesystem_id = "
           "coordinate_system_descriptions.id)) WHERE ((feature_classes.name = ?) AND "
           "(users.username = ?)) FETCH FIRST ? ROWS ONLY ",
       {text("wells"), text("ann"), i64(1)}, true},
      {"ForAdministrator", of(feature_classes_for_user(5, AccessLevel::Admin)),
       "SELECT " + kSelectList + " FROM " + kF + kOrder, {}, true},
      {"ForModeler", of(feature_classes_for_user(5, AccessLevel::Modeler)),
       "SELECT " + kSelectList + " FROM " + kF + " WHERE " + kR + kOrder, kRBinds, false},
      {"WithCountForAdministrator",
       of(feature_classes_with_feature_count_for_user(5, AccessLevel::Admin)),
       "SELECT " + kSelectList + ", " + kN + " FROM " + kF + kOrder, {i64(1)}, true},
      {"WithCountForReader",
       of(feature_classes_with_feature_count_for_user(5, AccessLevel::Reader)),
       "SELECT " + kSelectList + ", " + kN + " FROM " + kF + " WHERE " + kR + kOrder,
       join({i64(1)}, kRBinds), false},
      {"LinkedForAdministrator", of(linked_feature_classes_for_user(5, AccessLevel::Admin, ids)),
       "SELECT " + kSelectList + " FROM " + kF + " WHERE " + linked_text("?, ?") + kOrder,
       {i64(7), i64(8), i16(1)}, false},
      {"LinkedForModeler", of(linked_feature_classes_for_user(5, AccessLevel::Modeler, ids)),
       "SELECT " + kSelectList + " FROM " + kF + " WHERE (" + linked_text("?, ?") + " AND " + kR +
           ")" + kOrder,
       join({i64(7), i64(8), i16(1)}, kRBinds), false},
      {"SubfeatureKinds", of(subfeature_kinds_of_feature_classes(ids)),
       "SELECT subfeature_kinds_for_feature_class.id, subfeature_kinds_for_feature_class.name, "
       "subfeature_kinds_for_feature_class.fc_id, subfeature_kinds_for_feature_class.geometry_type, "
       "subfeature_kinds_for_feature_class.is_position_line, "
       "subfeature_kinds_for_feature_class.is_required, "
       "subfeature_kinds_for_feature_class.allow_image FROM subfeature_kinds_for_feature_class "
       "WHERE (subfeature_kinds_for_feature_class.fc_id IN (?, ?))",
       {i64(7), i64(8)}, false},
      {"SubfeatureKindsOfNoClasses", of(subfeature_kinds_of_feature_classes(none)),
       "SELECT subfeature_kinds_for_feature_class.id, subfeature_kinds_for_feature_class.name, "
       "subfeature_kinds_for_feature_class.fc_id, subfeature_kinds_for_feature_class.geometry_type, "
       "subfeature_kinds_for_feature_class.is_position_line, "
       "subfeature_kinds_for_feature_class.is_required, "
       "subfeature_kinds_for_feature_class.allow_image FROM subfeature_kinds_for_feature_class "
       "WHERE (1=0)",
       {}, true},
      {"Properties", of(properties_of_feature_classes(ids)),
       "SELECT properties.id, properties.name, properties.is_vertex_based, "
       "properties.property_type, properties.created_at, properties.updated_at, "
       "properties.feature_class, properties.for_subgeometry_kind FROM properties WHERE "
       "(properties.feature_class IN (?, ?))",
       {i64(7), i64(8)}, false},
      {"PropertiesOfNoClasses", of(properties_of_feature_classes(none)),
       "SELECT properties.id, properties.name, properties.is_vertex_based, "
       "properties.property_type, properties.created_at, properties.updated_at, "
       "properties.feature_class, properties.for_subgeometry_kind FROM properties WHERE (1=0)",
       {}, true},
      {"InsertFeatureClass", of(insert_feature_class(new_class(4326))),
       "INSERT INTO feature_classes (name, geometry_type, owner, srs, coordinatesystem_id, tags, "
       "is_protected, crs_code_type, crs_code_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING "
       "feature_classes.id, feature_classes.name, feature_classes.geometry_type, "
       "feature_classes.owner, feature_classes.srs, feature_classes.coordinatesystem_id, "
       "feature_classes.is_protected, feature_classes.tags, feature_classes.crs_code_type, "
       "feature_classes.crs_code_name INTO :out0, :out1, :out2, :out3, :out4, :out5, :out6, "
       ":out7, :out8, :out9",
       {text("wells"), i16(7), i32(3), i32(4326), i32(1), i32(0x020301), i16(1), text("EPSG"),
        text("4326")},
       false},
      {"InsertFeatureClassWithoutSrs", of(insert_feature_class(new_class(std::nullopt))),
       "INSERT INTO feature_classes (name, geometry_type, owner, srs, coordinatesystem_id, tags, "
       "is_protected, crs_code_type, crs_code_name) VALUES (?, ?, ?, DEFAULT, ?, ?, ?, ?, ?) "
       "RETURNING feature_classes.id, feature_classes.name, feature_classes.geometry_type, "
       "feature_classes.owner, feature_classes.srs, feature_classes.coordinatesystem_id, "
       "feature_classes.is_protected, feature_classes.tags, feature_classes.crs_code_type, "
       "feature_classes.crs_code_name INTO :out0, :out1, :out2, :out3, :out4, :out5, :out6, "
       ":out7, :out8, :out9",
       {text("wells"), i16(7), i32(3), i32(1), i32(0x020301), i16(1), text("EPSG"), text("4326")},
       false},
      {"NewFeatureClassDetails", of(new_feature_class_details(3, 4326, 1)),
       "SELECT " + csd_aliased + ", users.id, users.username, users.password, users.access_level, " +
           srs_aliased +
           " FROM ((coordinate_system_descriptions INNER JOIN users ON (users.id = ?)) LEFT OUTER "
           "JOIN srs ON (srs.id = ?)) WHERE (coordinate_system_descriptions.id = ?) FETCH FIRST ? "
           "ROWS ONLY ",
       {i32(3), i32(4326), i32(1), i64(1)}, true},
      {"NewFeatureClassDetailsWithoutSrs", of(new_feature_class_details(3, std::nullopt, 1)),
       "SELECT " + csd_aliased + ", users.id, users.username, users.password, users.access_level, " +
           srs_aliased +
           " FROM ((coordinate_system_descriptions INNER JOIN users ON (users.id = ?)) LEFT OUTER "
           "JOIN srs ON (srs.id = ?)) WHERE (coordinate_system_descriptions.id = ?) FETCH FIRST ? "
           "ROWS ONLY ",
       {i32(3), Null{SqlType::Integer}, i32(1), i64(1)}, true},
      {"InsertSubfeatureKind",
       of(insert_subfeature_kind({"top", GeometryType::MultiLine, true, false, true, 9})),
       "INSERT INTO subfeature_kinds_for_feature_class (name, geometry_type, is_position_line, "
       "is_required, allow_image, fc_id) VALUES (?, ?, ?, ?, ?, ?)",
       {text("top"), i16(2), i16(1), i16(0), i16(1), i64(9)}, false},
      {"Protect", of(set_protection(9, true)),
       "UPDATE feature_classes SET is_protected = ? WHERE (feature_classes.id = ?)",
       {i16(1), i64(9)}, false},
      {"Unprotect", of(set_protection(9, false)),
       "UPDATE feature_classes SET is_protected = ? WHERE (feature_classes.id = ?)",
       {i16(0), i64(9)}, false},
      {"SubfeatureKindsOfOneClass", of(subfeature_kinds_of_feature_class(9)),
       "SELECT subfeature_kinds_for_feature_class.id, subfeature_kinds_for_feature_class.name, "
       "subfeature_kinds_for_feature_class.fc_id, subfeature_kinds_for_feature_class.geometry_type, "
       "subfeature_kinds_for_feature_class.is_position_line, "
       "subfeature_kinds_for_feature_class.is_required, "
       "subfeature_kinds_for_feature_class.allow_image FROM subfeature_kinds_for_feature_class "
       "WHERE (subfeature_kinds_for_feature_class.fc_id = ?) ORDER BY "
       "subfeature_kinds_for_feature_class.id",
       {i64(9)}, true},
      {"Rename", of(set_name(9, "wells")),
       "UPDATE feature_classes SET name = ? WHERE (feature_classes.id = ?)",
       {text("wells"), i64(9)}, false},
      {"ChangeSrs", of(set_srs(9, 7, "EPSG", "4326")),
       "UPDATE feature_classes SET srs = ?, crs_code_type = ?, crs_code_name = ? WHERE "
       "(feature_classes.id = ?)",
       {i32(7), text("EPSG"), text("4326"), i64(9)}, false},
      {"ChangeSrsToTheProjectionDatabase", of(set_srs(9, std::nullopt, "OGC", "CRS84")),
       "UPDATE feature_classes SET srs = ?, crs_code_type = ?, crs_code_name = ? WHERE "
       "(feature_classes.id = ?)",
       {Null{SqlType::Integer}, text("OGC"), text("CRS84"), i64(9)}, false},
      {"ChangeTags", of(set_tags(9, 1283)),
       "UPDATE feature_classes SET tags = ? WHERE (feature_classes.id = ?)",
       {i32(1283), i64(9)}, false},
      {"Delete", of(delete_feature_class(9)),
       "DELETE FROM feature_classes WHERE (feature_classes.id = ?)", {i64(9)}, true},
  };
}

class FeatureClassStatementTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(FeatureClassStatementTextTest, NotationTextBindsAndCacheDecision) {
  const Case& k = GetParam();
  testing::expect_statement(k.render(Dialect::Notation), k.notation, k.binds, k.cacheable);
}

INSTANTIATE_TEST_SUITE_P(FeatureClasses, FeatureClassStatementTextTest,
                         ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(FeatureClassTagPacking, CollapsesNeighboursAndFillsBytesFromTheLowest) {
  const std::vector<std::pair<FeatureClassTags, std::int64_t>> table{
      {tags({}), 0},
      {tags({1, 3}), 0x0301},
      {tags({1, 1, 3}), 0x0301},
      {tags({1, 3, 3, 2}), 0x020301},
      {tags({3, 1, 3}), 0x030103},
      {tags({1, 2, 3, 4, 5, 6, 7, 0xFF}), static_cast<std::int64_t>(0xFF07060504030201ULL)},
  };
  for (const auto& [list, packed] : table) {
    auto got = packed_tags(list);
    ASSERT_TRUE(got) << fmt::format("{}", wuv::dbg(list));
    EXPECT_EQ(*got, packed) << fmt::format("{}", wuv::dbg(list));
  }
  // Eight equal tags fit (the count comes before collapsing); nine do not.
  EXPECT_EQ(packed_tags(tags({5, 5, 5, 5, 5, 5, 5, 5})), 5);
  auto nine = packed_tags(tags({5, 5, 5, 5, 5, 5, 5, 5, 5}));
  ASSERT_FALSE(nine);
  const auto* kind = nine.error().root_as<error::DatabaseError>();
  ASSERT_NE(kind, nullptr) << nine.error().full();
  EXPECT_TRUE(std::holds_alternative<error::InvalidFeatureClassTagCombination>(*kind));
  EXPECT_EQ(nine.error().display(), "This combination of tags is not allowed.");
  EXPECT_FALSE(insert_feature_class(
      {"x", GeometryType::Tin, 1, std::nullopt, 1, tags({1, 2, 3, 4, 5, 6, 7, 8, 9}), false, "", ""}));
}

// Aliases are identifiers like any other: quoted and upper-cased for the store.
TEST(FeatureClassStatements, OracleTextQuotesAliasesAndNumbersPlaceholders) {
  auto by_id = sql::render(feature_class_by_id(9), Dialect::Oracle);
  ASSERT_TRUE(by_id) << by_id.error().full();
  EXPECT_TRUE(by_id->sql.starts_with(
      "SELECT \"FEATURE_CLASSES\".\"ID\", \"FEATURE_CLASSES\".\"NAME\", "
      "\"FEATURE_CLASSES\".\"GEOMETRY_TYPE\", \"USERS\".\"ID\" \"USRID\", "))
      << by_id->sql;
  EXPECT_TRUE(by_id->sql.ends_with(
      " WHERE (\"FEATURE_CLASSES\".\"ID\" = :in0) FETCH FIRST :in1 ROWS ONLY "))
      << by_id->sql;
  auto listing = sql::render(feature_classes_with_feature_count_for_user(5, AccessLevel::Reader),
                             Dialect::Oracle);
  ASSERT_TRUE(listing) << listing.error().full();
  // The count's limit comes first, the levels last.
  EXPECT_NE(listing->sql.find("FETCH FIRST :in0 ROWS ONLY )"), std::string::npos);
  EXPECT_NE(listing->sql.find("IN (:in5, :in6, :in7)"), std::string::npos);
}

TEST(LinkedListing, IdsAreCutIntoChunksOfNineHundred) {
  std::vector<Key> ids(901);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<Key>(i + 1);
  auto statements = linked_feature_classes_for_user_in_chunks(5, AccessLevel::Admin, ids);
  ASSERT_EQ(statements.size(), 2u);
  auto first = sql::render(statements[0], Dialect::Notation).value();
  auto second = sql::render(statements[1], Dialect::Notation).value();
  EXPECT_EQ(first.binds.size(), 901u); // 900 ids and the target type
  EXPECT_EQ(second.binds.size(), 2u);
  EXPECT_EQ(second.binds[0].value, i64(901));
  EXPECT_TRUE(linked_feature_classes_for_user_in_chunks(5, AccessLevel::Admin, {}).empty());
}

// ---- Against the migrated schema -------------------------------------------------------------

class FeatureClassStatementsOnSchemaTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    seed();
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  std::vector<sv::Row> load(const Fragment& statement) { return testing::load(*c, statement); }

  std::vector<Key> class_ids(const Fragment& statement) {
    return testing::first_column_ints(*c, statement);
  }

  // Users 30 (ann, member of group 30) and 31 (stands for group 30), 32 (bob); srs 900;
  // classes 40 (ann's, with srs, two main geometries 400, 401 and a part 402 of 400), 41
  // (bob's; ann Reader), 42 (bob's; group 30 Reader), 43 (bob's; ann BlackList), 44 (bob's, no
  // right). Geometry 401 and 410 (of class 41) are linked into the tree.
  void seed() {
    for (const auto& [id, name] : {std::pair{30, "ann"}, {31, "geo"}, {32, "bob"}}) {
      auto added = c->execute(statement(
          "INSERT INTO users (id, username, password, access_level) VALUES ($1, $2, $3, 4)",
          {i32(id), text(name), sv::Bytes{1}}));
      if (!added) throw std::runtime_error(added.error().full());
    }
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (30, 'geo', 31)");
    run("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (30, 30)");
    run("INSERT INTO srs (id, name, code_type, code_name) VALUES (900, 'test', 'TEST', '900')");
    for (int fc : {40, 41, 42, 43, 44}) {
      run(fmt::format("INSERT INTO feature_classes (id, name, geometry_type, owner, srs, "
                      "coordinatesystem_id, crs_code_type, crs_code_name) VALUES ({0}, 'fc{0}', "
                      "1, {1}, {2}, 1, 'EPSG', '{0}')",
                      fc, fc == 40 ? 30 : 32, fc == 40 ? "900" : "NULL"));
    }
    run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
        "(1, 41, NULL, 30, 2), (2, 42, 30, NULL, 2), (3, 43, NULL, 30, 1)");
    run("INSERT INTO bounding_boxes (id) VALUES (1)");
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
        "(400, 'a', 1, 1, 40), (401, 'b', 1, 1, 40), (402, 'c', 1, 1, 40), (410, 'd', 1, 1, 41)");
    run("INSERT INTO commits (id, commit_message) VALUES (1, 'first')");
    run("INSERT INTO versions (id, geometry_id, commit_id) VALUES (1, 402, 1)");
    run("INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, version) VALUES "
        "(402, 400, 1)");
    run("INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id) VALUES "
        "(1, 401, 1, 0, 30), (2, 410, 1, 0, 30), (3, 400, 0, 0, 30)");
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(FeatureClassStatementsOnSchemaTest, OneClassByIdOrNameWithItsRows) {
  auto rows = load(feature_class_by_id(40));
  ASSERT_EQ(rows.size(), 1u);
  auto fc = select_lists::read_feature_class_description(rows[0]);
  ASSERT_TRUE(fc) << fc.error().full();
  EXPECT_EQ(fc->owner.username, "ann");
  ASSERT_TRUE(fc->srs);
  EXPECT_EQ(fc->srs->id, 900);
  auto without_srs = select_lists::read_feature_class_description(load(feature_class_by_id(41)).at(0));
  ASSERT_TRUE(without_srs) << without_srs.error().full();
  EXPECT_EQ(without_srs->srs, std::nullopt);
  EXPECT_TRUE(load(feature_class_by_id(99)).empty());
  EXPECT_EQ(class_ids(feature_class_by_name_and_owner("fc41", "bob")), std::vector<Key>{41});
  EXPECT_TRUE(class_ids(feature_class_by_name_and_owner("fc41", "ann")).empty());
}

TEST_P(FeatureClassStatementsOnSchemaTest, ListingsFollowOwnershipAndGrantingRights) {
  using V = std::vector<Key>;
  EXPECT_EQ(class_ids(feature_classes_for_user(30, AccessLevel::Modeler)), (V{40, 41, 42}));
  // Rights of the group 30 reach its mapped user as well.
  EXPECT_EQ(class_ids(feature_classes_for_user(31, AccessLevel::Reader)), (V{42}));
  EXPECT_EQ(class_ids(feature_classes_for_user(30, AccessLevel::Admin)), (V{40, 41, 42, 43, 44}));
}

TEST_P(FeatureClassStatementsOnSchemaTest, FeatureCountsCountMainGeometries) {
  auto rows = load(feature_classes_with_feature_count_for_user(30, AccessLevel::Modeler));
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::pair<Key, std::int64_t>> counts;
  for (const auto& r : rows)
    counts.emplace_back(sv::int_at(r, 0).value(), sv::int_at(r, 29).value());
  EXPECT_EQ(counts, (std::vector<std::pair<Key, std::int64_t>>{{40, 2}, {41, 1}, {42, 0}}));
}

TEST_P(FeatureClassStatementsOnSchemaTest, LinkedListingKeepsClassesOfLinkedGeometries) {
  using V = std::vector<Key>;
  const V geometries{400, 401, 402, 410};
  EXPECT_EQ(class_ids(linked_feature_classes_for_user(32, AccessLevel::Admin, geometries)),
            (V{40, 41}));
  EXPECT_EQ(class_ids(linked_feature_classes_for_user(32, AccessLevel::Modeler, geometries)),
            (V{41}));
  // 400 is linked only as an element.
  EXPECT_TRUE(class_ids(linked_feature_classes_for_user(30, AccessLevel::Admin, V{400})).empty());
}

TEST_P(FeatureClassStatementsOnSchemaTest, CreationProtectionAndSubfeatureKinds) {
  for (std::optional<std::int32_t> srs : {std::optional<std::int32_t>{900}, std::optional<std::int32_t>{}}) {
    NewFeatureClass fc{srs ? "with_srs" : "without_srs", GeometryType::Profile, 30, srs, 1,
                       tags({3, 3, 5}), false, "EPSG", "1"};
    auto insert = insert_feature_class(fc);
    ASSERT_TRUE(insert) << insert.error().full();
    auto rendered = sql::render(*insert, c->dialect());
    ASSERT_TRUE(rendered) << rendered.error().full();
    auto returned = c->load_one(*rendered);
    ASSERT_TRUE(returned) << returned.error().full();
    ASSERT_EQ(returned->values.size(), 10u);
    const Key id = sv::int_at(*returned, 0).value();
    EXPECT_EQ(sv::text_at(*returned, 1).value(), fc.name);
    EXPECT_EQ(sv::opt_int_at(*returned, 4).value(), srs ? std::optional<std::int64_t>{900} : std::nullopt);
    EXPECT_EQ(sv::int_at(*returned, 6).value(), 0);     // is_protected before tags
    EXPECT_EQ(sv::int_at(*returned, 7).value(), 0x0503);

    auto details = load(new_feature_class_details(30, srs, 1));
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(select_lists::read_coordinate_system(details[0]).value().id, 1);
    EXPECT_EQ(users::read_user(details[0], 13).value().username, "ann");
    EXPECT_EQ(select_lists::read_optional_srs(details[0], 17).value().has_value(), srs.has_value());

    for (const char* kind : {"top", "base"}) {
      auto kind_insert = sql::render(
          insert_subfeature_kind({kind, GeometryType::MultiLine, true, false, true, id}),
          c->dialect());
      ASSERT_TRUE(c->execute(kind_insert.value()));
    }
    auto kinds = load(subfeature_kinds_of_feature_classes(std::vector<Key>{id}));
    ASSERT_EQ(kinds.size(), 2u);
    for (const auto& row : kinds) {
      auto kind = read_subfeature_kind(row);
      ASSERT_TRUE(kind) << kind.error().full();
      EXPECT_EQ(kind->fc_id, id);
      EXPECT_EQ(kind->geometry_type, GeometryType::MultiLine);
      EXPECT_TRUE(kind->is_position_line);
      EXPECT_FALSE(kind->is_required);
      EXPECT_TRUE(kind->allow_image);
    }

    ASSERT_TRUE(c->execute(sql::render(set_protection(id, true), c->dialect()).value()));
    auto after = load(feature_class_by_id(id));
    EXPECT_EQ(sv::int_at(after.at(0), 26).value(), 1);
  }
  EXPECT_TRUE(load(subfeature_kinds_of_feature_classes(std::vector<Key>{})).empty());
  run("INSERT INTO properties (id, name, property_type, feature_class) VALUES (70, 'depth', 2, "
      "41), (71, 'age', 1, 44)");
  auto properties = load(properties_of_feature_classes(std::vector<Key>{40, 41}));
  ASSERT_EQ(properties.size(), 1u);
  auto property = properties::read_property(properties[0]);
  ASSERT_TRUE(property) << property.error().full();
  EXPECT_EQ(property->name, "depth");
  EXPECT_EQ(property->feature_class, 41);
}

WUV_INSTANTIATE_BACKEND_TESTS(FeatureClassStatementsOnSchemaTest);

} // namespace
} // namespace wuv_database::statements::feature_classes
