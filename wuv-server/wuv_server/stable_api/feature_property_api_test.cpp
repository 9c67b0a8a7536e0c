#include "wuv_server/stable_api/feature_property_api.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/core/property.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::stable_api::feature_property_api {
namespace {

namespace sv = wuv_database_core::sql_value;
namespace property = wuv_database::core::property;
using api_error::ApiError;
using api_error::ApiErrorKind;
using api_error::CallStatus;
using wuv_database::helper::test_rows::TestRows;
using wuv_database::records::UserLibraryRemote;
using wuv_geometry::enums::AccessLevel;

class RenamePropertyTest : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
    owner_ = rows_->user("owner");
    reader_ = rows_->user("reader");
    writer_ = rows_->user("writer");
    fc_ = rows_->feature_class(owner_, "wells");
    other_fc_ = rows_->feature_class(owner_, "other");
    rows_->fc_right(fc_, sv::Null{sv::SqlType::Integer}, reader_, 2);
    rows_->fc_right(fc_, sv::Null{sv::SqlType::Integer}, writer_, 4);
    a_ = property(fc_, "a", 7, true);
    b_ = property(fc_, "b", 8, false);
    property(other_fc_, "taken elsewhere", 0, false);
    rows_->run("UPDATE properties SET updated_at = $1", {wuv::Timestamp{1'000'000'000, 0}});
  }
  DatabaseConnection& conn() { return *conn_; }
  std::int64_t property(std::int64_t fc, const std::string& name, std::int16_t type, bool vertex) {
    return rows_->insert("INSERT INTO properties (name, is_vertex_based, property_type, "
                         "feature_class) VALUES ($1, $2, $3, $4)",
                         {name, std::int16_t{vertex}, type, fc});
  }
  AuthenticatedUser caller(std::int32_t id, AccessLevel level = AccessLevel::Reader) {
    return authenticated_user::make_authenticated_user(UserLibraryRemote{id, "u", "", level});
  }
  std::string name_of(std::int64_t id) {
    return property::get_by_id(id, conn()).value().value().name;
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
  std::int32_t owner_ = 0, reader_ = 0, writer_ = 0;
  std::int64_t fc_ = 0, other_fc_ = 0, a_ = 0, b_ = 0;
};

TEST_P(RenamePropertyTest, RenamesAndDescribesInTheProtocolsNumbering) {
  const auto before = property::get_by_id(a_, conn()).value().value();
  const AuthenticatedUser writer = caller(writer_);
  auto renamed = rename_property_in_db(conn(), {a_, "taken elsewhere"}, writer);
  ASSERT_TRUE(renamed) << renamed.error().full();
  EXPECT_EQ(*renamed, (PropertyDescription{a_, "taken elsewhere", 8, PropertyKind::Vertex}));
  EXPECT_TRUE(writer.rights_were_checked());
  const auto after = property::get_by_id(a_, conn()).value().value();
  EXPECT_EQ(after.name, "taken elsewhere");
  EXPECT_EQ(after.updated_at, before.updated_at);
  EXPECT_EQ(conn().depth(), 0u);

  auto same = rename_property_in_db(conn(), {b_, "b"}, caller(owner_));
  ASSERT_TRUE(same) << same.error().full();
  EXPECT_EQ(*same, (PropertyDescription{b_, "b", 7, PropertyKind::Primitive}));
}

TEST_P(RenamePropertyTest, TheTableRefusesClashingAndEmptyNames) {
  for (const std::string& bad : std::vector<std::string>{"b", "", std::string(2001, 'x')}) {
    auto refused = rename_property_in_db(conn(), {a_, bad}, caller(owner_));
    ASSERT_FALSE(refused) << bad.size();
    EXPECT_NE(refused.error().root_as<sv::DbError>(), nullptr) << refused.error().full();
  }
  EXPECT_EQ(name_of(a_), "a");
  EXPECT_EQ(name_of(b_), "b");
  EXPECT_EQ(conn().depth(), 0u);
}

TEST_P(RenamePropertyTest, RightsAreCheckedAfterTheLookupAndRefusalsChangeNothing) {
  const AuthenticatedUser stranger = caller(rows_->user("stranger"));
  auto missing = rename_property_in_db(conn(), {b_ + 100, "x"}, stranger);
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().root_as<ApiError>(), nullptr);
  EXPECT_EQ(missing.error().root_as<ApiError>()->kind, ApiErrorKind::PropertyNotFound);
  EXPECT_EQ(missing.error().display(), "Property not found");
  EXPECT_FALSE(stranger.rights_were_checked());

  const auto refused_for = [&](const AuthenticatedUser& who) {
    auto refused = rename_property_in_db(conn(), {a_, "renamed"}, who);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().root_as<CallStatus>(), nullptr) << refused.error().full();
    EXPECT_EQ(refused.error().root_as<CallStatus>()->code, wuv_grpc::StatusCode::PermissionDenied);
    EXPECT_EQ(name_of(a_), "a");
  };
  refused_for(caller(reader_));
  refused_for(stranger);

  // Protection refuses Read/Write to everyone, the owner and administrators included.
  rows_->run("UPDATE feature_classes SET is_protected = 1 WHERE id = $1", {fc_});
  refused_for(caller(owner_));
  refused_for(caller(writer_));
  refused_for(caller(writer_, AccessLevel::Admin));
}

WUV_INSTANTIATE_BACKEND_TESTS(RenamePropertyTest);

} // namespace
} // namespace wuv_server::stable_api::feature_property_api
