#include "wuv_database/core/feature_property_alias.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::feature_property_alias {
namespace {

using helper::test_rows::TestRows;

template <class T>
T ok(wuv::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().full());
  return std::move(*r);
}

std::optional<std::int64_t> id_not_found(const wuv::Report& report) {
  const auto* e = report.root_as<error::DatabaseError>();
  if (e == nullptr) return std::nullopt;
  if (const auto* n = std::get_if<error::IdNotFound>(e)) return n->id;
  return std::nullopt;
}

class FeaturePropertyAliasTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c = std::make_unique<DatabaseConnection>(migrated_connection());
    rows = std::make_unique<TestRows>(*c, postgres());
    fc = rows->feature_class(rows->user("u"), "fc");
  }
  std::int64_t property(std::int64_t feature_class, const std::string& name,
                        std::optional<std::int64_t> kind = std::nullopt) {
    return rows->insert("INSERT INTO properties (name, property_type, feature_class, "
                        "for_subgeometry_kind) VALUES ($1, 0, $2, $3)",
                        {name, feature_class,
                         kind ? TestRows::Value{*kind} : TestRows::Value{TestRows::Null{TestRows::SqlType::Integer}}});
  }
  void alias(std::int64_t property_id, const std::string& text, std::int16_t level) {
    rows->run("INSERT INTO feature_property_aliases (feature_property_id, alias, web_access_level) "
              "VALUES ($1, $2, $3)",
              {property_id, text, level});
  }
  std::int64_t count_aliases() {
    return *rows->run("SELECT COUNT(*) FROM feature_property_aliases");
  }

  std::unique_ptr<DatabaseConnection> c;
  std::unique_ptr<TestRows> rows;
  std::int64_t fc = 0;
};

TEST_P(FeaturePropertyAliasTest, ReadsTheAliasOfAProperty) {
  const auto p = property(fc, "porosity");
  alias(p, "Porosität", 1);
  const FeaturePropertyAlias expected{p, "Porosität", WebAccessLevel::Partner};
  EXPECT_EQ(ok(get_by_feature_property_id(p, *c)), expected);
  EXPECT_EQ(ok(get_by_id(p, *c)), expected);
}

TEST_P(FeaturePropertyAliasTest, APropertyWithoutAliasIsAbsentOrIdNotFound) {
  const auto p = property(fc, "porosity");
  const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
  EXPECT_EQ(ok(get_by_feature_property_id(p, *c)), std::nullopt);
  const auto missing = get_by_id(42, *c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(id_not_found(missing.error()), 42);
  EXPECT_TRUE(recorder.lines().empty());
}

TEST_P(FeaturePropertyAliasTest, ListsTheAliasesOfEveryPropertyOfTheClassOnly) {
  const auto kind = rows->insert("INSERT INTO subfeature_kinds_for_feature_class (name, fc_id, "
                                 "geometry_type, is_position_line, is_required) VALUES ($1, $2, 0, 0, 0)",
                                 {std::string("well"), fc});
  const auto a = property(fc, "a");
  const auto b = property(fc, "b", kind);
  property(fc, "without alias");
  const auto other_fc = rows->feature_class(rows->user("v"), "other");
  const auto other = property(other_fc, "a");
  alias(a, "A", 0);
  alias(b, "B", 2);
  alias(other, "other", 0);

  auto list = ok(get_list_by_feature_class_id(fc, *c));
  std::sort(list.begin(), list.end(), [](const auto& l, const auto& r) { return l.alias < r.alias; });
  EXPECT_EQ(list, (std::vector<FeaturePropertyAlias>{{a, "A", WebAccessLevel::Public},
                                                     {b, "B", WebAccessLevel::Private}}));
  EXPECT_TRUE(ok(get_list_by_feature_class_id(other_fc + 1000, *c)).empty());
}

TEST_P(FeaturePropertyAliasTest, AnUnknownStoredLevelFailsTheReadsWithTwoEvents) {
  rows->run("INSERT INTO webaccesslvls (lvl, description) VALUES (3, 'more')");
  const auto p = property(fc, "a");
  const auto q = property(fc, "b");
  alias(p, "A", 3);
  alias(q, "B", 0);
  {
    const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
    const auto read = get_by_feature_property_id(p, *c);
    ASSERT_FALSE(read);
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(
        "ERROR wuv_database::web::webaccesslvl: Invalid value for access level found: 3"))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("ERROR wuv_database::core::feature_property_alias:  error="))
        << lines[1];
  }
  EXPECT_FALSE(get_by_id(p, *c));
  EXPECT_FALSE(get_list_by_feature_class_id(fc, *c));
  EXPECT_EQ(ok(get_by_id(q, *c)).alias, "B");
}

TEST_P(FeaturePropertyAliasTest, DeleteRemovesTheAliasWhateverItHoldsAndNothingIsNoError) {
  const auto p = property(fc, "a");
  const auto q = property(fc, "b");
  alias(p, "A", 2);
  alias(q, "B", 0);
  // Text and level of the record given do not matter: the property's alias goes.
  ASSERT_TRUE(delete_alias(FeaturePropertyAlias{p, "something else", WebAccessLevel::Public}, *c));
  EXPECT_EQ(ok(get_by_feature_property_id(p, *c)), std::nullopt);
  EXPECT_TRUE(delete_alias(FeaturePropertyAlias{p, "A", WebAccessLevel::Private}, *c));
  EXPECT_EQ(count_aliases(), 1);
}

TEST_P(FeaturePropertyAliasTest, TheAliasGoesWithItsProperty) {
  const auto p = property(fc, "a");
  alias(p, "A", 0);
  rows->run("DELETE FROM properties WHERE id = $1", {p});
  EXPECT_EQ(count_aliases(), 0);
}

WUV_INSTANTIATE_BACKEND_TESTS(FeaturePropertyAliasTest);

} // namespace
} // namespace wuv_database::core::feature_property_alias
