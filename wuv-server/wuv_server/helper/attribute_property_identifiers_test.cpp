#include "wuv_server/helper/attribute_property_identifiers.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::helper::attribute_property_identifiers {
namespace {

namespace sv = wuv_database_core::sql_value;
using api_error::ApiError;
using api_error::ApiErrorKind;
using api_error::CallStatus;
using wuv_database::helper::test_rows::TestRows;
using wuv_database::records::UserLibraryRemote;
using wuv_geometry::enums::AccessLevel;

std::optional<ApiErrorKind> api_kind(const wuv::Report& r) {
  if (const auto* e = r.root_as<ApiError>()) return e->kind;
  return std::nullopt;
}

PropertyAliasIdRequest by_id(std::int64_t id) {
  return {FeaturePropertyIdentifier{FeaturePropertyId{id}}};
}
PropertyAliasIdRequest by_name(std::string name, std::int64_t fc) {
  return {FeaturePropertyIdentifier{FeaturePropertyNameAndId{std::move(name), fc}}};
}

class PropertyIdentifierTest : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
    owner_ = rows_->user("owner");
    reader_ = rows_->user("reader");
    stranger_ = rows_->user("stranger");
    fc_ = rows_->feature_class(owner_, "wells");
    other_fc_ = rows_->feature_class(owner_, "other");
    rows_->fc_right(fc_, sv::Null{sv::SqlType::Integer}, reader_, 2);
    porosity_ = property(fc_, "porosity");
    facies_ = property(fc_, "facies");
    elsewhere_ = property(other_fc_, "elsewhere");
    rows_->run("INSERT INTO feature_property_aliases (feature_property_id, alias, web_access_level) "
               "VALUES ($1, 'Porosity (%)', 2)",
               {porosity_});
  }
  DatabaseConnection& conn() { return *conn_; }
  std::int64_t property(std::int64_t fc, const std::string& name) {
    return rows_->insert("INSERT INTO properties (name, property_type, feature_class) "
                         "VALUES ($1, 1, $2)",
                         {name, fc});
  }
  AuthenticatedUser caller(std::int32_t id, AccessLevel level = AccessLevel::Reader) {
    return authenticated_user::make_authenticated_user(UserLibraryRemote{id, "u", "", level});
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
  std::int32_t owner_ = 0, reader_ = 0, stranger_ = 0;
  std::int64_t fc_ = 0, other_fc_ = 0, porosity_ = 0, facies_ = 0, elsewhere_ = 0;
};

TEST_P(PropertyIdentifierTest, ResolvesByIdOrByNameWithinTheClass) {
  auto found = resolve_property_identifier(conn(), by_id(facies_).property_identifier);
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(found->first.name, "facies");
  EXPECT_EQ(found->second.id, fc_);

  auto named = resolve_property_identifier(conn(), by_name("porosity", fc_).property_identifier);
  ASSERT_TRUE(named) << named.error().full();
  EXPECT_EQ(named->first.id, porosity_);
  EXPECT_EQ(named->second.name, "wells");

  auto elsewhere = resolve_property_identifier(conn(), by_id(elsewhere_).property_identifier);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->second.id, other_fc_);
}

TEST_P(PropertyIdentifierTest, FailuresNameWhatIsMissing) {
  struct Case {
    std::string name;
    std::optional<FeaturePropertyIdentifier> identifier;
    std::string message;
    std::optional<ApiErrorKind> kind;
  };
  const std::vector<Case> cases{
      {"NoIdentifier", std::nullopt, "property identifier will be set", std::nullopt},
      {"NoChoice", FeaturePropertyIdentifier{}, "oneof field will be set", std::nullopt},
      {"UnknownId", by_id(elsewhere_ + 100).property_identifier, "Property not found",
       ApiErrorKind::PropertyNotFound},
      {"NameOfAnotherClass", by_name("elsewhere", fc_).property_identifier,
       "Property (elsewhere) not found.", std::nullopt},
      {"NameAsSent", by_name(" Porosity", fc_).property_identifier,
       "Property ( Porosity) not found.", std::nullopt},
      {"UnknownClass", by_name("porosity", other_fc_ + 100).property_identifier,
       "Feature class not found", ApiErrorKind::FeatureClassNotFound},
  };
  for (const Case& k : cases) {
    auto got = resolve_property_identifier(conn(), k.identifier);
    ASSERT_FALSE(got) << k.name;
    EXPECT_EQ(got.error().display(), k.message) << k.name;
    EXPECT_EQ(api_kind(got.error()), k.kind) << k.name;
  }
  // The identifier failures leave the connection as usable as before.
  EXPECT_TRUE(resolve_property_identifier(conn(), by_id(porosity_).property_identifier));
}

TEST_P(PropertyIdentifierTest, AliasReadNeedsReadOnTheClass) {
  const std::vector<std::int32_t> allowed{owner_, reader_};
  for (std::int32_t user : allowed) {
    const AuthenticatedUser who = caller(user);
    for (const auto& request : {by_id(porosity_), by_name("porosity", fc_)}) {
      auto alias = get_property_alias_in_db(conn(), request, who);
      ASSERT_TRUE(alias) << alias.error().full();
      EXPECT_EQ(*alias, (PropertyAlias{porosity_, "Porosity (%)", 2}));
    }
    EXPECT_TRUE(who.rights_were_checked());
  }

  const wuv::testing::TraceRecorder recorder("off,wuv_server=info");
  const AuthenticatedUser stranger = caller(stranger_);
  auto refused = get_property_alias_in_db(conn(), by_id(porosity_), stranger);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().root_as<CallStatus>(), nullptr) << refused.error().full();
  EXPECT_EQ(refused.error().root_as<CallStatus>()->code, wuv_grpc::StatusCode::PermissionDenied);
  EXPECT_NE(refused.error().display().find("\"wells\""), std::string::npos)
      << refused.error().display();
  EXPECT_TRUE(stranger.rights_were_checked());
  const auto lines = recorder.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(fmt::format("user_id={}", stranger_)), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("PropertyAliasIdRequest"), std::string::npos) << lines[0];
}

TEST_P(PropertyIdentifierTest, MissingRecordsAreReportedBeforeRightsAndNoAliasIsMadeUp) {
  const AuthenticatedUser stranger = caller(stranger_);
  auto missing = get_property_alias_in_db(conn(), by_name("nothing", fc_), stranger);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Property (nothing) not found.");
  EXPECT_FALSE(stranger.rights_were_checked());

  // Read is enough on a protected class.
  rows_->run("UPDATE feature_classes SET is_protected = 1 WHERE id = $1", {fc_});
  EXPECT_TRUE(get_property_alias_in_db(conn(), by_id(porosity_), caller(reader_)));

  auto no_alias = get_property_alias_in_db(conn(), by_id(facies_), caller(owner_));
  ASSERT_FALSE(no_alias);
  const auto* db = no_alias.error().root_as<wuv_database::error::DatabaseError>();
  ASSERT_NE(db, nullptr) << no_alias.error().full();
  ASSERT_TRUE(std::holds_alternative<wuv_database::error::IdNotFound>(*db));
  EXPECT_EQ(std::get<wuv_database::error::IdNotFound>(*db).id, facies_);
}

WUV_INSTANTIATE_BACKEND_TESTS(PropertyIdentifierTest);

} // namespace
} // namespace wuv_server::helper::attribute_property_identifiers
