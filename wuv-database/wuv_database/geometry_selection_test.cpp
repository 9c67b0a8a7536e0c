#include "wuv_database/geometry_selection.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/core/feature_attribute_value.hpp"
#include "wuv_database/core/geometry.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::geometry_selection {
namespace {

namespace sv = wuv_database_core::sql_value;
using core::feature_attribute_value::diagnostic_text;
using wuv_database::helper::test_rows::TestRows;

class GeometrySelectionTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
    TestRows& r = *rows_;
    const auto owner = r.user("owner");
    fc_ = r.feature_class(owner, "profiles");
    r.run("UPDATE feature_classes SET geometry_type = 7 WHERE id = $1", {fc_});
    const auto k1 = kind("first");
    const auto k2 = kind("second");
    kind("without properties");
    // Inserted out of kind order, so that the order of the result is the kinds' own.
    k2p_ = property(fc_, "k2p", k2);
    own_ = property(fc_, "own", std::nullopt);
    k1p_ = property(fc_, "k1p", k1);
    foreign_ = property(r.feature_class(owner, "other"), "foreign", std::nullopt);

    geometry_ = r.geometry(fc_, "g");
    c1_ = commit();
    c2_ = commit();
    v1_ = version(geometry_, c1_);
    v2_ = version(geometry_, c2_);
    const auto attribute = r.insert(
        "INSERT INTO feature_attributes (name, property_type, feature_class) VALUES ('n', 0, $1)",
        {fc_});
    for (const auto& [v, value] : {std::pair{v1_, 1}, {v2_, 2}})
      r.run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
            "VALUES ($1, $2, $3, $4)",
            {attribute, geometry_, fmt::format("{{\"Integer\":{}}}", value), v});
    sub_ = r.geometry(fc_, "part");
    r.subgeometry(sub_, geometry_, v2_);
  }

  DatabaseConnection& conn() { return *conn_; }

  std::int32_t kind(const std::string& name) {
    return static_cast<std::int32_t>(rows_->insert(
        "INSERT INTO subfeature_kinds_for_feature_class (name, fc_id, geometry_type, "
        "is_position_line, is_required) VALUES ($1, $2, 0, 0, 0)",
        {name, fc_}));
  }
  std::int64_t property(std::int64_t fc, const std::string& name, std::optional<std::int32_t> k) {
    return rows_->insert("INSERT INTO properties (name, property_type, feature_class, "
                         "for_subgeometry_kind) VALUES ($1, 1, $2, $3)",
                         {name, fc, k ? sv::SqlValue{*k} : sv::SqlValue{sv::Null{sv::SqlType::Integer}}});
  }
  std::int64_t commit() {
    return rows_->insert("INSERT INTO commits (commit_message) VALUES ('c')", {});
  }
  std::int64_t version(std::int64_t geometry, std::int64_t commit) {
    return rows_->insert("INSERT INTO versions (geometry_id, commit_id) VALUES ($1, $2)",
                         {geometry, commit});
  }
  DbGeometry record(std::int64_t id) {
    auto read = core::geometry::get_by_id(id, conn());
    if (!read || !*read) throw std::runtime_error("geometry missing");
    return **read;
  }
  wuv::Result<GeometrySelection> select(std::int64_t id, RequestedVersion v, PropertySelection p,
                                        bool allow_subgeometries = false) {
    return create(record(id), v, p, allow_subgeometries, conn());
  }
  static std::vector<std::string> names(const GeometrySelection& s) {
    std::vector<std::string> out;
    for (const auto& p : s.properties) out.push_back(p.name);
    return out;
  }
  static std::vector<std::string> values(const GeometrySelection& s) {
    std::vector<std::string> out;
    for (const auto& [name, value] : s.attribute_values) out.push_back(diagnostic_text(value));
    return out;
  }

  std::int64_t fc_ = 0, own_ = 0, k1p_ = 0, k2p_ = 0, foreign_ = 0;
  std::int64_t geometry_ = 0, sub_ = 0, c1_ = 0, c2_ = 0, v1_ = 0, v2_ = 0;

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
};

TEST_P(GeometrySelectionTest, LatestVersionWithAllPropertiesInKindOrder) {
  auto s = select(geometry_, LatestVersion{}, AllProperties{});
  ASSERT_TRUE(s) << s.error().full();
  EXPECT_EQ(s->geometry.geom.id, geometry_);
  EXPECT_EQ(s->version.id, v2_);
  EXPECT_EQ(s->version.commit_id, c2_);
  EXPECT_EQ(names(*s), (std::vector<std::string>{"own", "k1p", "k2p"}));
  EXPECT_EQ(values(*s), std::vector<std::string>{"Integer(2)"});
}

TEST_P(GeometrySelectionTest, VersionByKeyOrCommitTakesThatVersionsValues) {
  auto by_key = select(geometry_, VersionId{v1_}, NoProperties{});
  ASSERT_TRUE(by_key) << by_key.error().full();
  EXPECT_EQ(by_key->version.id, v1_);
  EXPECT_TRUE(by_key->properties.empty());
  EXPECT_EQ(values(*by_key), std::vector<std::string>{"Integer(1)"});

  for (const auto& [commit, expected] : {std::pair{c1_, v1_}, {c2_, v2_}}) {
    auto at = select(geometry_, CommitId{commit}, NoProperties{});
    ASSERT_TRUE(at) << at.error().full();
    EXPECT_EQ(at->version.id, expected);
  }

  const auto other = rows_->geometry(fc_, "other");
  const auto foreign_version = version(other, c1_);
  for (const RequestedVersion& v : {RequestedVersion{VersionId{foreign_version}},
                                    RequestedVersion{CommitId{c1_ - 1}}}) {
    auto refused = select(geometry_, v, AllProperties{});
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().root_as<sv::DbError>(), nullptr) << refused.error().full();
    EXPECT_EQ(refused.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::NotFound);
  }
  const auto bare = rows_->geometry(fc_, "bare");
  auto none = select(bare, LatestVersion{}, AllProperties{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::NotFound);
}

TEST_P(GeometrySelectionTest, RequestedPropertiesMustEachNameADistinctPropertyOfTheClass) {
  auto by_ids = select(geometry_, LatestVersion{}, PropertyIds{{k2p_, own_}});
  ASSERT_TRUE(by_ids) << by_ids.error().full();
  std::vector<std::string> got = names(*by_ids);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"k2p", "own"}));

  auto by_names = select(geometry_, LatestVersion{}, PropertyNames{{"k1p"}});
  ASSERT_TRUE(by_names) << by_names.error().full();
  EXPECT_EQ(names(*by_names), std::vector<std::string>{"k1p"});

  for (const PropertySelection& empty : {PropertySelection{PropertyIds{}},
                                         PropertySelection{PropertyNames{}}}) {
    auto s = select(geometry_, LatestVersion{}, empty);
    ASSERT_TRUE(s) << s.error().full();
    EXPECT_TRUE(s->properties.empty());
  }

  for (const PropertySelection& bad :
       {PropertySelection{PropertyIds{{own_, foreign_}}}, PropertySelection{PropertyIds{{own_, own_}}},
        PropertySelection{PropertyIds{{foreign_ + 100}}},
        PropertySelection{PropertyNames{{"own", "foreign"}}},
        PropertySelection{PropertyNames{{"k1p", "k1p"}}}, PropertySelection{PropertyNames{{"OWN"}}}}) {
    auto s = select(geometry_, LatestVersion{}, bad);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "Could not resolve all requested properties");
  }
}

TEST_P(GeometrySelectionTest, SubgeometriesTakeTheirParentsVersionsOnlyWhenAllowed) {
  auto refused = select(sub_, VersionId{-5}, PropertyIds{{foreign_}}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Loading subgeometries is not allowed");

  auto latest = select(sub_, LatestVersion{}, NoProperties{}, true);
  ASSERT_TRUE(latest) << latest.error().full();
  EXPECT_EQ(latest->geometry.geom.subgeometry_of, geometry_);
  EXPECT_EQ(latest->version.id, v2_);
  EXPECT_TRUE(latest->attribute_values.empty());

  auto by_key = select(sub_, VersionId{v2_}, NoProperties{}, true);
  ASSERT_TRUE(by_key) << by_key.error().full();
  EXPECT_EQ(by_key->version.id, v2_);
  // Any version of the parent belongs to the part; one of another geometry does not.
  EXPECT_TRUE(select(sub_, VersionId{v1_}, NoProperties{}, true));
  const auto other_version = version(rows_->geometry(fc_, "other"), c1_);
  EXPECT_FALSE(select(sub_, VersionId{other_version}, NoProperties{}, true));
}

WUV_INSTANTIATE_BACKEND_TESTS(GeometrySelectionTest);

} // namespace
} // namespace wuv_database::geometry_selection
