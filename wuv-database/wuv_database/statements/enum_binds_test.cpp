#include "wuv_database/statements/enum_binds.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/schema/statements.hpp"
#include "wuv_database/statements/colors.hpp"
#include "wuv_database/statements/feature_classes.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_database/statements/moma.hpp"
#include "wuv_database/statements/moma_visibility.hpp"
#include "wuv_database/statements/polygon_sets.hpp"
#include "wuv_database/statements/rights_inserts.hpp"

namespace wuv_database::statements::enum_binds {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using wuv_geometry::enums::AccessLevel;

// The statement's binds as its log shows them, or the render failure.
std::string logged_binds(const sql::Fragment& statement) {
  auto rendered = sql::render(statement, sv::Dialect::Notation);
  return rendered ? sv::binds_text(rendered->binds) : rendered.error().full();
}

struct Case {
  std::string name;
  sql::Fragment statement;
  std::string binds;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EnumBindLog : public ::testing::TestWithParam<Case> {};

// The statements bind stored codes; the log shows which variant each code stands for.
TEST_P(EnumBindLog, ShowsVariantNamesInsteadOfCodes) {
  EXPECT_EQ(logged_binds(GetParam().statement), GetParam().binds);
}

std::vector<Case> cases() {
  return {
      {"FeatureClassesOfReader", feature_classes::feature_classes_for_user(7, AccessLevel::Reader),
       "[7, 7, 7, 7, Reader, Modeler, Admin]"},
      {"VisibleMainGeometries", geometries::visible_main_geometry_ids(7),
       "[Reader, Modeler, Admin, 7, 7, 7, 7, 7]"},
      {"SchemaVisibleFeatureClasses",
       schema::statements::feature_classes_visible_to(7, {AccessLevel::Modeler}),
       "[7, 7, 7, Modeler, 7]"},
      {"LinksOfTarget", moma::links_of_target(moma::TargetType::Geometry, 5), "[GEOMETRY, 5]"},
      {"NodeLinkAnchor", polygon_sets::node_link_anchor(5, polygon_sets::NodeLinkTarget::Element),
       "[5, Element]"},
      {"MainGridRecords", geometries::main_grid_records(), "[Voxet, SGrid]"},
      {"ColorSchemeRewrite", colors::rewrite_color_scheme(3, "n", colors::SchemeType::Discrete),
       R"(["n", Discrete, 3])"},
  };
}

INSTANTIATE_TEST_SUITE_P(Statements, EnumBindLog, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The record form the query log writes, for the level list every visibility rule embeds and
// for a rights row whose level is one of its optional values.
TEST(EnumBindRecord, GrantingLevelsAndInsertedLevelReadByName) {
  auto levels = sql::render(moma_visibility::granting_level(moma_visibility::Rights::Element,
                                                            moma_visibility::granting_levels()),
                            sv::Dialect::Notation);
  ASSERT_TRUE(levels) << levels.error().full();
  EXPECT_EQ(sv::query_record(*levels),
            R"x(Query { sql: "(element_rights.access_level IN (?, ?, ?))", )x"
            R"x(binds: [Reader, Modeler, Admin] })x");
  EXPECT_EQ(levels->binds.front().value, sv::SqlValue{std::int16_t{2}});

  auto right = sql::render(rights_inserts::insert_right(
                               rights_inserts::RightsTable::FeatureClass,
                               rights_inserts::user_right(1, 2, AccessLevel::Modeler)),
                           sv::Dialect::Notation);
  ASSERT_TRUE(right) << right.error().full();
  EXPECT_EQ(sv::query_record(*right),
            R"x(Query { sql: "INSERT INTO fc_rights (fc_id, group_id, user_id, access_level) )x"
            R"x(VALUES (?, DEFAULT, ?, ?)", binds: [1, Some(2), Modeler] })x");
}

} // namespace
} // namespace wuv_database::statements::enum_binds
