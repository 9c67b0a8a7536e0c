#include "wuv_database/statements/moma.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::moma {
namespace {

namespace sql = wuv_database_core::sql;
using wuv_database_core::sql_value::Bind;
using wuv_database_core::sql_value::binds_text;
using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::DbError;
using wuv_database_core::sql_value::Null;
using wuv_database_core::sql_value::SqlType;
using wuv_database_core::sql_value::SqlValue;
using wuv_database_core::sql_value::Statement;

using namespace testing::values;

const std::string kLinkList =
    "SELECT node_links.id, node_links.ref_id, node_links.target_type, node_links.parent_id, "
    "node_links.owner_id, node_links.sibling_rank FROM node_links WHERE ";
const std::string kOtherLinks =
    "(((node_links.target_type = ?) AND (node_links.id != ?)) AND (node_links.ref_id = ?))";
const std::string kMainGeometries =
    "SELECT geometries.id FROM (geometries LEFT OUTER JOIN subgeometry_versions ON "
    "(geometries.id = subgeometry_versions.subgeometry_id)) WHERE ((geometries.feature_class = "
    "?) AND (subgeometry_versions.parent_geometry_id IS NULL))";
const std::string kValueList =
    "SELECT element_property_values.element_link_id, element_property_values.element_property_id, "
    "element_property_values.value FROM element_property_values WHERE ";

using Build = std::variant<Fragment, sql::InsertQuery>;

wuv::Result<Statement> render(const Build& b, Dialect dialect) {
  if (const auto* f = std::get_if<Fragment>(&b)) return sql::render(*f, dialect);
  return sql::render(std::get<sql::InsertQuery>(b), dialect);
}

struct Case {
  std::string name;
  Build statement;
  std::string notation;
  std::vector<SqlValue> binds;
  bool cacheable;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  return {
      {"LinksOfTarget", Fragment(links_of_target(TargetType::Geometry, 77)),
       kLinkList + "((node_links.target_type = ?) AND (node_links.ref_id = ?))",
       {i16(1), i64(77)}, true},
      {"LinkById", Fragment(link_by_id(5)),
       kLinkList + "(node_links.id = ?) FETCH FIRST ? ROWS ONLY ", {i64(5), i64(1)}, true},
      {"LinksOfGeometries", Fragment(links_of_geometries(std::vector<Key>{4, 5, 6})),
       kLinkList + "((node_links.target_type = ?) AND (node_links.ref_id IN (?, ?, ?)))",
       {i16(1), i64(4), i64(5), i64(6)}, false},
      {"ElementsByIds", Fragment(elements_by_ids(std::vector<Key>{8, 9})),
       "SELECT elements.id, elements.label, elements.owner_id FROM elements WHERE (elements.id "
       "IN (?, ?))",
       {i64(8), i64(9)}, false},
      {"PropertyDescriptionsByIds", Fragment(property_descriptions_by_ids(std::vector<Key>{3})),
       "SELECT element_properties.id, element_properties.property_type, element_properties.name, "
       "element_properties.owner_id, element_properties.ordering FROM element_properties WHERE "
       "(element_properties.id IN (?))",
       {i64(3)}, false},
      {"OtherLinksOfTarget", Fragment(other_links_of_target(TargetType::Element, 3, 100)),
       kLinkList + kOtherLinks, {i16(0), i64(3), i64(100)}, true},
      {"HandOtherLinksOfTarget",
       Fragment(hand_other_links_of_target_to(12, TargetType::Geometry, 3, 500)),
       "UPDATE node_links SET owner_id = ? WHERE " + kOtherLinks,
       {i32(12), i16(1), i64(3), i64(500)}, false},
      {"MainGeometriesOfFeatureClass", Fragment(main_geometries_of_feature_class(50)),
       kMainGeometries, {i64(50)}, true},
      {"LinksOfMainGeometries", Fragment(links_of_main_geometries(TargetType::Geometry, 50)),
       kLinkList + "((node_links.target_type = ?) AND (node_links.ref_id IN (" + kMainGeometries +
           ")))",
       {i16(1), i64(50)}, true},
      {"LatestAttributeVersion", latest_attribute_version(),
       "(feature_attribute_values.version = (SELECT max(fav.version) FROM "
       "feature_attribute_values fav WHERE ((fav.geometry = feature_attribute_values.geometry) "
       "AND (fav.feature_attribute = feature_attribute_values.feature_attribute)) FETCH FIRST ? "
       "ROWS ONLY ))",
       {i64(1)}, true},
      {"LinkReferences", link_references(-1), "(node_links.ref_id = ?)", {i64(-1)}, true},
      {"PropertyValueOf", Fragment(property_value_of(3, 4)),
       kValueList + "((element_property_values.element_link_id = ?) AND "
                    "(element_property_values.element_property_id = ?))",
       {i64(3), i64(4)}, true},
      {"UpdatePropertyValue", Fragment(update_property_value(3, 4, "v")),
       "UPDATE element_property_values SET value = ? WHERE "
       "((element_property_values.element_link_id = ?) AND "
       "(element_property_values.element_property_id = ?))",
       {text("v"), i64(3), i64(4)}, false},
      {"InsertPropertyValue", insert_property_value(3, 4, "v"),
       "INSERT INTO element_property_values (element_link_id, element_property_id, value) "
       "VALUES (?, ?, ?)",
       {i64(3), i64(4), text("v")}, false},
      {"LocalPropertyValues", Fragment(local_property_values(3)),
       kValueList + "(element_property_values.element_link_id = ?)", {i64(3)}, true},
  };
}

class MomaNotation : public ::testing::TestWithParam<Case> {};

TEST_P(MomaNotation, RendersTextBindsAndCacheDecision) {
  const Case& c = GetParam();
  testing::expect_statement(render(c.statement, Dialect::Notation), c.notation, c.binds,
                            c.cacheable);
}

INSTANTIATE_TEST_SUITE_P(Statements, MomaNotation, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Moma, PropertyDescriptionsSortByOrderingThenNameBytes) {
  const auto d = [](std::int32_t ordering, std::optional<std::string> name) {
    return PropertyDescription{0, PropertyType::Text, std::move(name), 1, ordering};
  };
  std::vector<PropertyDescription> ds{d(0, "b"), d(0, "ab"), d(-1, "z"), d(0, "a"),
                                      d(0, "\xc3\xa4"), d(0, std::nullopt)};
  sort_property_descriptions(ds);
  std::vector<std::string> names;
  for (const auto& x : ds) names.push_back(x.name.value_or("<none>"));
  EXPECT_EQ(names, (std::vector<std::string>{"z", "<none>", "a", "ab", "b", "\xc3\xa4"}));
}

TEST(Moma, PropertyTypeCodes) {
  const struct {
    std::int64_t code;
    std::string readable; // empty: the row fails
  } table[] = {{0, "BOOL"}, {1, "INT"}, {2, "DOUBLE"}, {3, "TEXT"}, {4, "CONSTRAINED"},
               {5, ""},     {-1, ""}};
  for (const auto& t : table) {
    auto type = property_type_of_code(t.code);
    if (t.readable.empty()) {
      ASSERT_FALSE(type) << t.code;
      EXPECT_EQ(type.error().display().find("Unknown element property type " +
                                            std::to_string(t.code)) != std::string::npos,
                true)
          << type.error().display();
    } else {
      ASSERT_TRUE(type) << t.code;
      EXPECT_EQ(fmt::format("{}", wuv::dbg(*type)), t.readable);
    }
  }
}

TEST(Moma, ReadersFailOnNullsAndUnknownCodes) {
  using wuv_database_core::sql_value::Row;
  const Row link{{i64(4), i64(500), i64(1), i64(2), i64(12), i64(3)}};
  auto read = read_node_link(link);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (NodeLink{4, 500, TargetType::Geometry, 2, 12, 3}));
  EXPECT_FALSE(read_node_link(Row{{i64(4), i64(500), i64(2), i64(2), i64(12), i64(3)}}));
  EXPECT_FALSE(read_node_link(Row{{i64(4), i64(500), i64(1), i64(2), i64(1LL << 40), i64(3)}}));
  EXPECT_FALSE(read_element(Row{{i64(1), SqlValue{Null{SqlType::Text}}, i64(1)}}));
  auto description = read_property_description(
      Row{{i64(1), i64(4), SqlValue{Null{SqlType::Text}}, i64(2), i64(-3)}}, 0);
  ASSERT_TRUE(description);
  EXPECT_EQ(*description, (PropertyDescription{1, PropertyType::Constrained, std::nullopt, 2, -3}));
  EXPECT_FALSE(read_property_description(Row{{i64(1), i64(5), text("n"), i64(2), i64(0)}}));
}

// ---- Against the migrated schema --------------------------------------------------------------

class MomaDb : public testing::MigratedBackendTest {
protected:
  void exec(wuv_database_core::connection::DatabaseConnection& c, const std::string& sql) {
    auto done = c.execute_raw(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().display();
  }

  // Password hashes are bytes; each backend writes a byte literal its own way.
  void add_user(wuv_database_core::connection::DatabaseConnection& c, int id) {
    exec(c, fmt::format("INSERT INTO users (id, username, password, access_level) VALUES ({}, "
                        "'u{}', {}, 2)",
                        id, id, postgres() ? "'\\x78'::bytea" : "X'78'"));
  }
  // Element 100 linked twice (links 1, 2), feature class 50 with main geometry 500 (link 3)
  // and its subgeometry 501 (link 4); property description 7.
  void fill(wuv_database_core::connection::DatabaseConnection& c) {
    add_user(c, 10);
    for (const char* sql : {
             "INSERT INTO elements (id, label, owner_id) VALUES (100, 'e100', 10)",
             "INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
             "crs_code_type, crs_code_name) VALUES (50, 'fc', 0, 10, 1, 't', 'n')",
             "INSERT INTO bounding_boxes (id) VALUES (1)",
             "INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
             "(500, 'g500', 0, 1, 50)",
             "INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
             "(501, 'g501', 0, 1, 50)",
             "INSERT INTO commits (id, commit_message) VALUES (1, 'c')",
             "INSERT INTO versions (id, geometry_id, commit_id) VALUES (1, 500, 1)",
             "INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, version) "
             "VALUES (501, 500, 1)",
             "INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id, sibling_rank) "
             "VALUES (1, 100, 0, 0, 10, 0)",
             "INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id, sibling_rank) "
             "VALUES (2, 100, 0, 1, 10, 1)",
             "INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id, sibling_rank) "
             "VALUES (3, 500, 1, 1, 10, 2)",
             "INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id, sibling_rank) "
             "VALUES (4, 501, 1, 2, 10, 0)",
             "INSERT INTO element_properties (id, property_type, name, owner_id, ordering) VALUES "
             "(7, 4, 'p', 10, 5)",
         }) {
      exec(c, sql);
    }
  }

  template <class Q>
  wuv::Result<std::vector<wuv_database_core::sql_value::Row>> load(
      wuv_database_core::connection::DatabaseConnection& c, const Q& query) {
    auto statement = sql::render(query, c.dialect());
    if (!statement) return std::unexpected(std::move(statement).error());
    return c.load(*statement);
  }

  std::vector<NodeLink> links(wuv_database_core::connection::DatabaseConnection& c,
                              const Fragment& query) {
    std::vector<NodeLink> out;
    auto rows = load(c, query);
    EXPECT_TRUE(rows) << rows.error().display();
    if (!rows) return out;
    for (const auto& row : *rows) {
      auto link = read_node_link(row);
      EXPECT_TRUE(link) << link.error().display();
      if (link) out.push_back(*link);
    }
    std::sort(out.begin(), out.end(),
              [](const NodeLink& a, const NodeLink& b) { return a.id < b.id; });
    return out;
  }
};

TEST_P(MomaDb, NodeLinkReadsRun) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  const NodeLink l1{1, 100, TargetType::Element, 0, 10, 0};
  const NodeLink l2{2, 100, TargetType::Element, 1, 10, 1};
  const NodeLink l3{3, 500, TargetType::Geometry, 1, 10, 2};
  const NodeLink l4{4, 501, TargetType::Geometry, 2, 10, 0};
  EXPECT_EQ(links(c, links_of_target(TargetType::Element, 100)), (std::vector{l1, l2}));
  EXPECT_EQ(links(c, links_of_target(TargetType::Geometry, 100)), std::vector<NodeLink>{});
  EXPECT_EQ(links(c, link_by_id(3)), std::vector{l3});
  EXPECT_EQ(links(c, link_by_id(99)), std::vector<NodeLink>{});
  EXPECT_EQ(links(c, links_of_geometries(std::vector<Key>{500, 501, 100})), (std::vector{l3, l4}));
  EXPECT_EQ(links(c, other_links_of_target(TargetType::Element, 1, 100)), std::vector{l2});
  EXPECT_EQ(links(c, links_of_main_geometries(TargetType::Geometry, 50)), std::vector{l3});

  // The owner handover leaves the given link alone.
  add_user(c, 11);
  auto handover = sql::render(Fragment(hand_other_links_of_target_to(11, TargetType::Element, 2,
                                                                     100)),
                              c.dialect());
  ASSERT_TRUE(handover);
  auto changed = c.execute(*handover);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(*changed, 1u);
  EXPECT_EQ(links(c, links_of_target(TargetType::Element, 100)),
            (std::vector{NodeLink{1, 100, TargetType::Element, 0, 11, 0}, l2}));
}

TEST_P(MomaDb, ElementAndDescriptionReadsRun) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  auto elements = load(c, Fragment(elements_by_ids(std::vector<Key>{100, 101})));
  ASSERT_TRUE(elements) << elements.error().display();
  ASSERT_EQ(elements->size(), 1u);
  EXPECT_EQ(*read_element(elements->front()), (Element{100, "e100", 10}));

  auto descriptions = load(c, Fragment(property_descriptions_by_ids(std::vector<Key>{7})));
  ASSERT_TRUE(descriptions) << descriptions.error().display();
  ASSERT_EQ(descriptions->size(), 1u);
  EXPECT_EQ(*read_property_description(descriptions->front()),
            (PropertyDescription{7, PropertyType::Constrained, "p", 10, 5}));
}

TEST_P(MomaDb, PieceQueriesRun) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  auto geometries = load(c, Fragment(main_geometries_of_feature_class(50)));
  ASSERT_TRUE(geometries) << geometries.error().display();
  ASSERT_EQ(geometries->size(), 1u);
  EXPECT_EQ(*wuv_database_core::sql_value::int_at(geometries->front(), 0), 500);

  // Two versions of one value: only the newer passes.
  for (const char* sql : {
           "INSERT INTO versions (id, geometry_id, commit_id) VALUES (2, 500, 1)",
           "INSERT INTO feature_attributes (id, name, property_type, feature_class) VALUES "
           "(1, 'a', 1, 50)",
           "INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
           "VALUES (1, 500, '1', 1)",
           "INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
           "VALUES (1, 500, '2', 2)",
       }) {
    ASSERT_NO_FATAL_FAILURE(exec(c, sql));
  }
  const auto& values = schema::table_def("feature_attribute_values");
  auto latest = load(c, Fragment(sql::select(sql::select_list({sql::column(values, "value")}))
                                     .from(sql::table(values))
                                     .where(latest_attribute_version())));
  ASSERT_TRUE(latest) << latest.error().display();
  ASSERT_EQ(latest->size(), 1u);
  EXPECT_EQ(*wuv_database_core::sql_value::text_at(latest->front(), 0), "2");
}

TEST_P(MomaDb, PropertyValueIsInsertedThenUpdated) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  // The write as its issuing operation does it: read, then update or insert.
  const auto write = [&](std::string value) -> wuv::Result<void> {
    return c.run_in_transaction([&](auto& tx) -> wuv::Result<void> {
      auto existing = WUV_TRY(load(tx, Fragment(property_value_of(1, 7))));
      if (!existing.empty()) {
        (void)WUV_TRY(tx.execute(WUV_TRY(
            sql::render(Fragment(update_property_value(1, 7, value)), tx.dialect()))));
      } else {
        (void)WUV_TRY(tx.execute(
            WUV_TRY(sql::render(insert_property_value(1, 7, value), tx.dialect()))));
      }
      return {};
    });
  };
  ASSERT_TRUE(write("first"));
  ASSERT_TRUE(write("second"));
  auto rows = load(c, Fragment(local_property_values(1)));
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*read_property_value(rows->front()), (PropertyValue{1, 7, "second"}));

  // A link that does not exist: the store refuses, nothing is written.
  auto refused = c.execute(*sql::render(insert_property_value(99, 7, "x"), c.dialect()));
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().root_as<DbError>(), nullptr);
  EXPECT_EQ(refused.error().root_as<DbError>()->kind,
            wuv_database_core::sql_value::DbErrorKind::ForeignKeyViolation);
}

TEST_P(MomaDb, LongIdListRunsOneStatementPerChunk) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  std::vector<Key> ids(901);
  for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = static_cast<Key>(1000 + k);
  ids.back() = 500; // the one filed geometry comes in the second chunk
  log->lines.clear();
  auto found = chunks::load_in_chunks(
      std::span<const Key>(ids),
      [&](std::span<const Key> chunk) -> wuv::Result<std::vector<NodeLink>> {
        auto rows = WUV_TRY(load(c, Fragment(links_of_geometries(chunk))));
        std::vector<NodeLink> out;
        for (const auto& row : rows) out.push_back(WUV_TRY(read_node_link(row)));
        return out;
      });
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, (std::vector{NodeLink{3, 500, TargetType::Geometry, 1, 10, 2}}));
  std::vector<std::size_t> placeholders;
  for (const auto& line : log->lines) {
    if (!line.starts_with("StatementStart")) continue;
    placeholders.push_back(static_cast<std::size_t>(
        std::count(line.begin(), line.end(), ',') + 1 - 5)); // five commas in the select list
  }
  EXPECT_EQ(placeholders, (std::vector<std::size_t>{900, 1}));
}

WUV_INSTANTIATE_BACKEND_TESTS(MomaDb);

} // namespace
} // namespace wuv_database::statements::moma
