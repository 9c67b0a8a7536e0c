#include "wuv_database/statements/tasks.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::tasks {
namespace {

namespace sql = wuv_database_core::sql;
using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::SqlValue;

const std::string kTaskColumns =
    "backie_tasks.id, backie_tasks.task_name, backie_tasks.queue_name, backie_tasks.uniq_hash, "
    "backie_tasks.payload, backie_tasks.timeout_msecs, backie_tasks.created_at, "
    "backie_tasks.scheduled_at, backie_tasks.running_at, backie_tasks.done_at, "
    "backie_tasks.error_info, backie_tasks.retries, backie_tasks.max_retries, "
    "backie_tasks.backoff_mode, backie_tasks.user_id";
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Case {
  std::string name;
  wuv::Result<Fragment> statement;
  std::string notation;
  std::vector<SqlValue> binds;
};
void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

std::vector<Case> cases() {
  return {
      {"AdminListsEveryTask", tasks_visible_to(3, AccessLevel::Admin),
       "SELECT " + kTaskColumns + " FROM backie_tasks", {}},
      {"ModelerListsOwnTasks", tasks_visible_to(3, AccessLevel::Modeler),
       "SELECT " + kTaskColumns + " FROM backie_tasks WHERE (backie_tasks.user_id = ?)",
       {std::int32_t{3}}},
      {"AdminDeletesAnyTask", delete_task(kId, 3, AccessLevel::Admin),
       "DELETE FROM backie_tasks WHERE (backie_tasks.id = ?)", {kId}},
      {"ReaderDeletesOwnTask", delete_task("0F8FAD5B-D9CB-469F-A165-70867728950E", 3,
                                           AccessLevel::Reader),
       "DELETE FROM backie_tasks WHERE ((backie_tasks.id = ?) AND (backie_tasks.user_id = ?))",
       {kId, std::int32_t{3}}},
  };
}

class TaskStatementTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(TaskStatementTextTest, NotationTextBindsAndCacheDecision) {
  const Case& k = GetParam();
  ASSERT_TRUE(k.statement) << k.statement.error().full();
  testing::expect_rendered(*k.statement, Dialect::Notation, k.notation, k.binds, true);
}

TEST(TaskStatementLogTest, TaskIdPrintsAsUuid) {
  auto statement = delete_task(kId, 3, AccessLevel::Admin);
  ASSERT_TRUE(statement) << statement.error().full();
  const auto rendered = wuv_database_core::sql::render(*statement, Dialect::Notation);
  ASSERT_TRUE(rendered) << rendered.error().full();
  EXPECT_EQ(wuv_database_core::sql_value::binds_text(rendered->binds),
            "[UuidWrapper(0f8fad5b-d9cb-469f-a165-70867728950e)]");
}

INSTANTIATE_TEST_SUITE_P(Tasks, TaskStatementTextTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(TaskIds, AreBoundInTheStoredForm) {
  const std::vector<std::pair<std::string, std::string>> accepted{
      {kId, kId},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", kId},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", kId},
      {"0f8fad5bd9cb469fa16570867728950e", kId},
  };
  for (const auto& [given, stored] : accepted) {
    auto id = normalized_task_id(given);
    ASSERT_TRUE(id) << given;
    EXPECT_EQ(*id, stored);
  }
  for (std::string refused :
       {"", "0f8fad5b", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
        "0f8fad5bd-9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g",
        "0f8fad5b-d9cb-469f-a165-70867728950e'"}) {
    EXPECT_FALSE(normalized_task_id(refused)) << refused;
    EXPECT_FALSE(delete_task(refused, 1, AccessLevel::Admin)) << refused;
  }
}

// ---- Against the migrated schema -------------------------------------------------------------

class TaskStatementsOnSchemaTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    for (const auto& [id, name] : {std::pair{30, "ann"}, {31, "bob"}, {32, "carl"}}) {
      auto added = c->execute(statement(
          "INSERT INTO users (id, username, password, access_level) VALUES ($1, $2, $3, 2)",
          {std::int32_t{id}, std::string(name), wuv_database_core::sql_value::Bytes{1}}));
      if (!added) throw std::runtime_error(added.error().full());
    }
    add_task("00000000-0000-0000-0000-00000000000a", 30);
    add_task("00000000-0000-0000-0000-00000000000b", 30);
    add_task("00000000-0000-0000-0000-00000000000c", 31);
  }

  void add_task(const std::string& id, int user) {
    auto added = c->execute(statement(
        "INSERT INTO backie_tasks (id, task_name, queue_name, payload, timeout_msecs, "
        "created_at, scheduled_at, retries, max_retries, backoff_mode, user_id) VALUES ($1, "
        "'hull', 'default', '{}', 1000, '2026-01-02 03:04:05', '2026-01-02 03:04:05', 0, 3, "
        "'exponential', $2)",
        {id, std::int32_t{user}}));
    if (!added) throw std::runtime_error(added.error().full());
  }

  std::vector<std::string> listed(UserId user, AccessLevel level) {
    auto rendered = sql::render(tasks_visible_to(user, level), c->dialect());
    auto rows = c->load(rendered.value());
    if (!rows) throw std::runtime_error(rows.error().full());
    std::vector<std::string> ids;
    for (const auto& r : *rows) {
      auto task = read_task(r);
      if (!task) throw std::runtime_error(task.error().full());
      ids.push_back(task->id);
    }
    std::ranges::sort(ids);
    return ids;
  }

  std::uint64_t remove(std::string_view id, UserId user, AccessLevel level) {
    auto statement = delete_task(id, user, level);
    auto rendered = sql::render(statement.value(), c->dialect());
    auto done = c->execute(rendered.value());
    if (!done) throw std::runtime_error(done.error().full());
    return *done;
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(TaskStatementsOnSchemaTest, OwnersSeeTheirTasksAndAdministratorsEveryTask) {
  using V = std::vector<std::string>;
  EXPECT_EQ(listed(30, AccessLevel::Modeler),
            (V{"00000000-0000-0000-0000-00000000000a", "00000000-0000-0000-0000-00000000000b"}));
  EXPECT_EQ(listed(32, AccessLevel::Reader), V{});
  EXPECT_EQ(listed(32, AccessLevel::Admin).size(), 3u);
}

TEST_P(TaskStatementsOnSchemaTest, TaskRowsReadIntoTheirRecord) {
  auto rows = c->load(sql::render(tasks_visible_to(31, AccessLevel::Reader), c->dialect()).value());
  ASSERT_TRUE(rows) << rows.error().full();
  ASSERT_EQ(rows->size(), 1u);
  auto task = read_task(rows->at(0));
  ASSERT_TRUE(task) << task.error().full();
  EXPECT_EQ(task->uniq_hash, std::nullopt);
  EXPECT_EQ(task->running_at, std::nullopt);
  EXPECT_EQ(task->timeout_msecs, 1000);
  EXPECT_EQ(task->max_retries, 3);
  EXPECT_EQ(task->backoff_mode, "exponential");
  EXPECT_EQ(task->user_id, 31);
}

TEST_P(TaskStatementsOnSchemaTest, OthersDeleteOnlyTheirOwnTasks) {
  // Bob may not delete ann's task; the upper-case id still names the stored row.
  EXPECT_EQ(remove("00000000-0000-0000-0000-00000000000A", 31, AccessLevel::Modeler), 0u);
  EXPECT_EQ(remove("00000000-0000-0000-0000-00000000000A", 30, AccessLevel::Modeler), 1u);
  EXPECT_EQ(remove("00000000-0000-0000-0000-00000000000c", 30, AccessLevel::Admin), 1u);
  EXPECT_EQ(listed(1, AccessLevel::Admin),
            std::vector<std::string>{"00000000-0000-0000-0000-00000000000b"});
}

WUV_INSTANTIATE_BACKEND_TESTS(TaskStatementsOnSchemaTest);

} // namespace
} // namespace wuv_database::statements::tasks
