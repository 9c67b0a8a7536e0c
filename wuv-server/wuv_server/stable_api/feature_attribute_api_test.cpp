#include "wuv_server/stable_api/feature_attribute_api.hpp"

#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::stable_api::feature_attribute_api {
namespace {

namespace sv = wuv_database_core::sql_value;
namespace alias = wuv_database::core::feature_attribute_alias;
using api_error::ApiError;
using api_error::ApiErrorKind;
using api_error::CallStatus;
using wuv_database::helper::test_rows::TestRows;
using wuv_database::records::UserLibraryRemote;
using wuv_geometry::enums::AccessLevel;

class AttributeAliasTest : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
    owner_ = rows_->user("owner");
    writer_ = rows_->user("writer");
    reader_ = rows_->user("reader");
    fc_ = rows_->feature_class(owner_, "wells");
    rows_->fc_right(fc_, sv::Null{sv::SqlType::Integer}, writer_, 4);
    rows_->fc_right(fc_, sv::Null{sv::SqlType::Integer}, reader_, 2);
    attribute_ = rows_->insert("INSERT INTO feature_attributes (name, property_type, feature_class) "
                               "VALUES ('rock', 5, $1)",
                               {fc_});
    rows_->run("INSERT INTO constrained_urls (id, url, database_type) VALUES (5, 'ext-db', 2)", {});
    rows_->run("INSERT INTO constrained_attribute_table (id, connection_url, schema_name, "
               "table_name, key_column_name, key_datatype) VALUES (7, 5, 'geo', 'rocks', 'code', 4)",
               {});
    rows_->run("INSERT INTO element_properties (id, property_type, name, owner_id) VALUES "
               "(30, 4, 'p', $1)",
               {owner_});
    rows_->run("INSERT INTO constrained_attribute_fields (id, feature_attribute_id, "
               "constrained_table, value_column_name, value_datatype, value_is_nullable, "
               "element_property_id) VALUES (40, $1, 7, 'name', 1, 0, NULL), "
               "(41, NULL, 7, 'density', 12, 2, 30)",
               {attribute_});
  }
  DatabaseConnection& conn() { return *conn_; }
  AuthenticatedUser caller(std::int32_t id) {
    return authenticated_user::make_authenticated_user(
        UserLibraryRemote{id, "u", "", AccessLevel::Reader});
  }
  CreateUpdateFeatureAttributeAliasRequest request(std::int64_t id, bool is_constraint,
                                                   std::int32_t level = 1) {
    return {FeatureAttributeAlias{level, id, "Rock type", is_constraint}};
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
  std::int32_t owner_ = 0, writer_ = 0, reader_ = 0;
  std::int64_t fc_ = 0, attribute_ = 0;
};

TEST_P(AttributeAliasTest, StoresUnderTheAttributeOrUnderTheValueColumn) {
  auto plain = create_update_feature_attribute_alias_in_db(conn(), request(attribute_, false, 2),
                                                           caller(writer_));
  ASSERT_TRUE(plain) << plain.error().full();
  EXPECT_EQ(alias::get_by_id(attribute_, conn()).value().web_access_level,
            alias::WebAccessLevel::Private);

  // A constrained alias is kept under the column's id; an unknown level number stores 0.
  auto constrained = create_update_feature_attribute_alias_in_db(conn(), request(40, true, 9),
                                                                 caller(writer_));
  ASSERT_TRUE(constrained) << constrained.error().full();
  EXPECT_EQ(rows_->run("SELECT COUNT(*) FROM constrained_feature_attribute_aliases WHERE "
                       "constrained_feature_attribute_id = 40 AND web_access_level = 0",
                       {}),
            1);
}

TEST_P(AttributeAliasTest, RefusalsStoreNothing) {
  const auto aliases = [&] {
    return rows_->run("SELECT COUNT(*) FROM feature_attribute_aliases").value_or(-1) +
           rows_->run("SELECT COUNT(*) FROM constrained_feature_attribute_aliases").value_or(-1);
  };
  auto empty = create_update_feature_attribute_alias_in_db(conn(), {}, caller(writer_));
  ASSERT_FALSE(empty);
  ASSERT_NE(empty.error().root_as<ApiError>(), nullptr);
  EXPECT_EQ(empty.error().root_as<ApiError>()->kind, ApiErrorKind::Internal);

  auto of_element = create_update_feature_attribute_alias_in_db(conn(), request(41, true),
                                                                caller(writer_));
  ASSERT_FALSE(of_element);
  EXPECT_EQ(of_element.error().display(), "Constrained field had no id for feature attribute.");

  auto unknown_column = create_update_feature_attribute_alias_in_db(conn(), request(99, true),
                                                                    caller(writer_));
  ASSERT_FALSE(unknown_column);
  EXPECT_EQ(unknown_column.error().display(), "Record not found");

  const AuthenticatedUser reader = caller(reader_);
  auto refused = create_update_feature_attribute_alias_in_db(conn(), request(attribute_, false),
                                                             reader);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().root_as<CallStatus>(), nullptr) << refused.error().full();
  EXPECT_EQ(refused.error().root_as<CallStatus>()->code, wuv_grpc::StatusCode::PermissionDenied);
  EXPECT_TRUE(reader.rights_were_checked());
  EXPECT_EQ(aliases(), 0);
}

WUV_INSTANTIATE_BACKEND_TESTS(AttributeAliasTest);

} // namespace
} // namespace wuv_server::stable_api::feature_attribute_api
