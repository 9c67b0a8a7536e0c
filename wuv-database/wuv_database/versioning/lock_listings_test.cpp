#include "wuv_database/versioning/lock_listings.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::versioning::lock {
namespace {

namespace sv = wuv_database_core::sql_value;
using helper::test_rows::TestRows;

class LockListingsTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
    TestRows& r = *rows_;
    alice_ = r.user("alice");
    bob_ = r.user("bob");
    fc_ = r.feature_class(alice_, "wells");
    other_fc_ = r.feature_class(alice_, "empty");
    main_ = r.geometry(fc_, "main");
    second_ = r.geometry(fc_, "second");
    main_version_ = r.version(main_);
    second_version_ = r.version(second_);
    part_ = r.geometry(fc_, "part");
    r.subgeometry(part_, main_, main_version_);
  }

  DatabaseConnection& conn() { return *conn_; }

  // A lock without area columns (the whole geometry); closed when `closed` is set.
  void lock(const std::string& secret, std::int64_t geometry, std::int32_t owner,
            std::int64_t version, bool closed = false) {
    rows_->run("INSERT INTO locks (secret, geometry_id, owner_id, parent_version, closed_at) "
               "VALUES ($1, $2, $3, $4, $5)",
               {secret, geometry, owner, version,
                closed ? sv::SqlValue{wuv::Timestamp{1'000'000, 0}}
                       : sv::SqlValue{sv::Null{sv::SqlType::Timestamp}}});
  }

  static records::DbGeometry geometry(std::int64_t id,
                                      std::optional<std::int64_t> subgeometry_of = std::nullopt) {
    records::DbGeometry g;
    g.geom.id = id;
    g.geom.subgeometry_of = subgeometry_of;
    return g;
  }

  std::vector<std::string> statements_run() const {
    std::vector<std::string> out;
    for (const auto& line : log->lines)
      if (line.starts_with("StatementStart ")) out.push_back(line.substr(15));
    return out;
  }

  static std::vector<std::string> secrets(const std::vector<Lock>& locks) {
    std::vector<std::string> out;
    for (const auto& l : locks) out.push_back(l.secret);
    return out;
  }

  std::optional<wuv::Timestamp> closed_at(const std::string& secret) {
    sv::Statement s{postgres() ? "SELECT closed_at FROM locks WHERE secret = $1"
                               : "SELECT closed_at FROM locks WHERE secret = ?",
                    {sv::Bind{sv::SqlValue{secret}}}, false};
    auto row = conn().load_one(s);
    if (!row) throw std::runtime_error(row.error().full());
    return *sv::opt_timestamp_at(*row, 0);
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
  std::int32_t alice_ = 0, bob_ = 0;
  std::int64_t fc_ = 0, other_fc_ = 0, main_ = 0, second_ = 0, part_ = 0;
  std::int64_t main_version_ = 0, second_version_ = 0;
};

TEST_P(LockListingsTest, MainGeometryListingsReadNothingForAnEmptyListOrASubgeometry) {
  lock("a", main_, alice_, main_version_);
  log->lines.clear();
  auto none = get_open_locks_for_main_geometries(conn(), {});
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->empty());

  const std::vector<records::DbGeometry> with_part{geometry(main_), geometry(second_),
                                                   geometry(part_, main_)};
  auto refused = get_open_locks_for_main_geometries(conn(), with_part);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Subgeometry should not have lock.");
  EXPECT_TRUE(statements_run().empty());
}

TEST_P(LockListingsTest, MainGeometryListingsReadChunksOf900InListOrder) {
  lock("first", main_, alice_, main_version_);
  lock("first-closed", main_, alice_, main_version_, /*closed=*/true);
  lock("last", second_, bob_, second_version_);
  // 1801 geometries: `second` alone in the third chunk, `main` first in the first and
  // second chunks and again within the first one.
  std::vector<records::DbGeometry> list;
  for (std::int64_t i = 0; i < 1801; ++i) list.push_back(geometry(1'000'000 + i));
  list[1800] = geometry(second_);
  list[0] = geometry(main_);
  list[5] = geometry(main_);
  list[900] = geometry(main_);
  log->lines.clear();

  auto locks = get_open_locks_for_main_geometries(conn(), list);
  ASSERT_TRUE(locks) << locks.error().full();
  EXPECT_EQ(secrets(*locks), (std::vector<std::string>{"first", "first", "last"}));
  const auto statements = statements_run();
  ASSERT_EQ(statements.size(), 3u);
  // Placeholders are "$n" on PostgreSQL and ":inn" on SQLite.
  const auto placeholders = [](const std::string& sql) {
    long n = std::count(sql.begin(), sql.end(), '$');
    for (auto at = sql.find(":in"); at != std::string::npos; at = sql.find(":in", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(placeholders(statements[0]), 900);
  EXPECT_EQ(placeholders(statements[1]), 900);
  EXPECT_EQ(placeholders(statements[2]), 1);
  EXPECT_EQ((*locks)[2].owner_id, bob_);
  EXPECT_EQ((*locks)[2].parent_version, second_version_);
  EXPECT_FALSE((*locks)[2].closed_at);
}

TEST_P(LockListingsTest, CountsOpenLocksOfAllGeometriesOfTheFeatureClass) {
  lock("a", main_, alice_, main_version_);
  lock("closed", main_, alice_, main_version_, /*closed=*/true);
  lock("b", second_, bob_, second_version_);
  // Locks on a part are counted too.
  lock("p", part_, bob_, main_version_);
  auto count = get_open_lock_count_for_geometries_in_fc(conn(), fc_);
  ASSERT_TRUE(count) << count.error().full();
  EXPECT_EQ(*count, 3);
  auto empty = get_open_lock_count_for_geometries_in_fc(conn(), other_fc_);
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_EQ(*empty, 0);
}

TEST_P(LockListingsTest, OwnerNamesOfAPartComeFromItsMainGeometry) {
  lock("a", main_, alice_, main_version_);
  lock("b", main_, bob_, main_version_);
  lock("closed", main_, bob_, main_version_, /*closed=*/true);
  lock("elsewhere", second_, bob_, second_version_);
  for (const auto& g : {geometry(main_), geometry(part_, main_)}) {
    auto locks = get_open_locks_with_owner_names_for_geometry(conn(), g);
    ASSERT_TRUE(locks) << locks.error().full();
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& [l, name] : *locks) found.emplace_back(l.secret, name);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"a", "alice"}, {"b", "bob"}}));
  }
}

TEST_P(LockListingsTest, ClosingAUsersLocksStampsOneTimeOnTheOpenOnesOnly) {
  lock("a1", main_, alice_, main_version_);
  lock("a2", main_, alice_, main_version_);
  lock("a3", second_, alice_, second_version_);
  lock("a-closed", second_, alice_, second_version_, /*closed=*/true);
  lock("b1", main_, bob_, main_version_);
  ASSERT_TRUE(close_all_for_user(conn(), alice_));

  const auto stamp = closed_at("a1");
  ASSERT_TRUE(stamp);
  EXPECT_GT(stamp->seconds, 1'000'000);
  EXPECT_EQ(closed_at("a2"), stamp);
  EXPECT_EQ(closed_at("a3"), stamp);
  EXPECT_EQ(closed_at("a-closed"), (wuv::Timestamp{1'000'000, 0}));
  EXPECT_EQ(closed_at("b1"), std::nullopt);

  auto again = close_all_for_user(conn(), alice_);
  EXPECT_TRUE(again) << again.error().full();
  EXPECT_EQ(closed_at("a1"), stamp);
}

WUV_INSTANTIATE_BACKEND_TESTS(LockListingsTest);

} // namespace
} // namespace wuv_database::versioning::lock
