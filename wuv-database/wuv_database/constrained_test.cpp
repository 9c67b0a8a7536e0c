#include "wuv_database/constrained.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/blocking.hpp"
#include "wuv/trace.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::context {
namespace {

using namespace std::chrono_literals;
using wuv_database_core::connection::Instrumentation;
namespace sv = wuv_database_core::sql_value;
namespace ev = wuv_database_core::connection::event;

TEST(DatabaseTypeOfUrl, FollowsTheCaseSensitiveSchemeRule) {
  const std::vector<std::pair<std::string, ConstrainedDatabaseType>> cases = {
      {"postgresql://u@h/d", ConstrainedDatabaseType::Postgresql},
      {"postgres://u@h/d", ConstrainedDatabaseType::Postgresql},
      {"oracle://u@h/d", ConstrainedDatabaseType::Oracle},
      {"oci://u@h/d", ConstrainedDatabaseType::Oracle},
      {"Oracle://u@h/d", ConstrainedDatabaseType::Sqlite},
      {"sqlite:///tmp/x.db", ConstrainedDatabaseType::Sqlite},
      {"", ConstrainedDatabaseType::Sqlite},
  };
  for (const auto& [url, type] : cases) EXPECT_EQ(database_type_of_url(url), type) << url;
}

TEST(StoredUrl, KeepsNoPassword) {
  EXPECT_EQ(stored_url("postgresql://geo:s3cret@db:5432/models"), "postgresql://geo:***@db:5432/models");
  EXPECT_EQ(stored_url("postgresql://db/models?user=geo&password=s3cret"),
            "postgresql://db/models?user=geo&password=***");
  EXPECT_EQ(stored_url("sqlite:///srv/values.db"), "sqlite:///srv/values.db");
}

class ConstrainedRegistration : public testing::MigratedBackendTest {
protected:
  void TearDown() override {
    blocking_.reset(); // pending closes run before the databases go
    io_.reset();
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(other_path_ + suffix, ignored);
    MigratedBackendTest::TearDown();
  }

  std::vector<RegistrationEntry> registered(DatabaseConnection& c, const std::vector<std::string>& urls,
                                            const std::string& main) {
    auto entries = register_constrained_urls(c, urls, main);
    if (!entries) throw std::runtime_error(entries.error().display());
    return std::move(*entries);
  }

  std::vector<ConstrainedUrl> stored_rows(DatabaseConnection& c) {
    std::vector<ConstrainedUrl> out;
    auto rows = c.load(statement("SELECT id, url, database_type FROM constrained_urls ORDER BY id"));
    if (!rows) throw std::runtime_error(rows.error().display());
    for (const sv::Row& r : *rows)
      out.push_back({static_cast<std::int32_t>(*sv::int_at(r, 0)), *sv::text_at(r, 1),
                     static_cast<ConstrainedDatabaseType>(*sv::int_at(r, 2))});
    return out;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    auto body = [](asio::awaitable<T> t, std::optional<T>& o) -> asio::awaitable<void> {
      o.emplace(co_await std::move(t));
    };
    asio::co_spawn(io_->get_executor(), body(std::move(task), out), asio::detached);
    for (int i = 0; i < 20'000 && !out; ++i) {
      io_->restart();
      io_->run_one_for(5ms);
    }
    if (!out) throw std::runtime_error("the call did not finish");
    return std::move(*out);
  }

  std::string other_path_ =
      (std::filesystem::temp_directory_path() / ("wuv_values_" + wuv_database_core::testing::random_suffix() + ".sqlite"))
          .string();
  std::optional<asio::io_context> io_{std::in_place};
  std::shared_ptr<wuv::blocking::BlockingPool> blocking_ = std::make_shared<wuv::blocking::BlockingPool>();
};

const std::string kPasswordUrl = "postgresql://geo:s3cret@values-host/values";
const std::string kMasked = "postgresql://geo:***@values-host/values";

TEST_P(ConstrainedRegistration, TheFirstStartInsertsAndTheSecondReusesTheRows) {
  auto c = migrated_connection();
  const std::vector<std::string> configured = {kPasswordUrl, "sqlite:///srv/a.db", kPasswordUrl};
  const std::string main = "sqlite:///srv/main.db";

  const std::vector<RegistrationEntry> first = registered(c, configured, main);
  const std::vector<RegistrationEntry> expected = {
      {true, {1, kMasked, ConstrainedDatabaseType::Postgresql}},
      {true, {2, "sqlite:///srv/a.db", ConstrainedDatabaseType::Sqlite}},
      {true, {3, main, ConstrainedDatabaseType::Sqlite}},
  };
  EXPECT_EQ(first, expected);

  // A second start inserts nothing; a URL gone from the configuration comes back unconfigured.
  const std::vector<RegistrationEntry> second = registered(c, {kPasswordUrl}, main);
  const std::vector<RegistrationEntry> expected_second = {
      {true, {1, kMasked, ConstrainedDatabaseType::Postgresql}},
      {false, {2, "sqlite:///srv/a.db", ConstrainedDatabaseType::Sqlite}},
      {true, {3, main, ConstrainedDatabaseType::Sqlite}},
  };
  EXPECT_EQ(second, expected_second);
  std::vector<ConstrainedUrl> rows;
  for (const auto& e : expected) rows.push_back(e.row);
  EXPECT_EQ(stored_rows(c), rows);
}

TEST_P(ConstrainedRegistration, AnEmptyConfigurationRegistersTheMainDatabase) {
  auto c = migrated_connection();
  const std::vector<RegistrationEntry> entries = registered(c, {}, "postgresql://geo:pw@main/db");
  const std::vector<RegistrationEntry> expected = {
      {true, {1, "postgresql://geo:***@main/db", ConstrainedDatabaseType::Postgresql}}};
  EXPECT_EQ(entries, expected);
}

// Runs `action` once, right after the connection's first read of constrained_urls finished.
class AfterFirstRead final : public Instrumentation {
public:
  explicit AfterFirstRead(std::function<void()> action) : action_(std::move(action)) {}
  void handle(const wuv_database_core::connection::ConnectionEvent& event) override {
    const auto* finish = std::get_if<ev::StatementFinish>(&event);
    if (action_ && finish != nullptr && finish->statement->sql.starts_with("SELECT")) {
      std::exchange(action_, nullptr)();
    }
  }

private:
  std::function<void()> action_;
};

TEST_P(ConstrainedRegistration, ARowRegisteredMeanwhileByAnotherProcessIsTaken) {
  { auto migrate = migrated_connection(); }
  auto other = open_connection();
  std::shared_ptr<bool> raced = std::make_shared<bool>(false);
  wuv_database_core::connection::install_instrumentation_factory([&other, raced] {
    return std::make_unique<AfterFirstRead>([&other, raced] {
      auto inserted = other.execute(
          sv::Statement{other.dialect() == sv::Dialect::Postgres
                            ? "INSERT INTO constrained_urls (id, url, database_type) VALUES (40, $1, 1)"
                            : "INSERT INTO constrained_urls (id, url, database_type) VALUES (40, ?1, 1)",
                        {sv::Bind{kMasked}}});
      *raced = inserted.has_value();
    });
  });
  auto c = open_connection();
  const std::vector<RegistrationEntry> entries = registered(c, {kPasswordUrl}, "sqlite:///srv/main.db");
  ASSERT_TRUE(*raced);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0], (RegistrationEntry{true, {40, kMasked, ConstrainedDatabaseType::Postgresql}}));
  EXPECT_TRUE(entries[1].configured);
  EXPECT_EQ(entries[1].row.url, "sqlite:///srv/main.db");
  EXPECT_EQ(c.depth(), 0U);
}

TEST_P(ConstrainedRegistration, AnUnknownStoredTypeFailsTheRead) {
  auto c = migrated_connection();
  if (postgres()) {
    ASSERT_TRUE(c.execute_raw("ALTER TABLE constrained_urls DROP CONSTRAINT constrained_urls_database_type_check"));
  } else {
    ASSERT_TRUE(c.execute_raw("PRAGMA ignore_check_constraints = ON"));
  }
  ASSERT_TRUE(c.execute(statement("INSERT INTO constrained_urls (url, database_type) VALUES ('x', 4)")));
  struct Events final : wuv::trace::Layer {
    std::vector<std::string>* lines;
    void on_event(const wuv::trace::Event& event, wuv::trace::SpanChain) override {
      std::string line = fmt::format("{} {}: {}", wuv::trace::level_name(event.level()), event.target(), event.message);
      wuv::trace::append_fields(line, event.fields);
      lines->push_back(std::move(line));
    }
  };
  std::vector<std::string> lines;
  auto layer = std::make_unique<Events>();
  layer->lines = &lines;
  std::vector<std::unique_ptr<wuv::trace::Layer>> layers;
  layers.push_back(std::move(layer));
  std::optional<wuv::trace::ScopedDispatcher> dispatcher;
  dispatcher.emplace(*wuv::trace::parse_filter("off,wuv_database::core::constrained_attributes=error"),
                     std::move(layers));
  auto entries = register_constrained_urls(c, {}, "sqlite:///srv/main.db");
  dispatcher.reset();
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().display(), "Invalid enum value 4");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_THAT(lines[0], ::testing::StartsWith("ERROR wuv_database::core::constrained_attributes: "));
  EXPECT_THAT(lines[0], ::testing::HasSubstr("value=4"));
}

TEST_P(ConstrainedRegistration, TheMainUrlSharesItsPoolAndAnotherDatabaseGetsItsOwn) {
  { auto migrate = migrated_connection(); }
  auto main_pool = wuv_database_core::connection::build_pool(url, {}, blocking_);
  ASSERT_TRUE(main_pool) << main_pool.error().display();
  const std::string other_url = "sqlite://" + other_path_;

  auto built = run(get_constrained_connections(*main_pool, url, {other_url, url}));
  ASSERT_TRUE(built) << built.error().display();
  const std::vector<ConstrainedConnection>& list = **built;
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0].url, other_url);
  EXPECT_EQ(list[0].id, 1);
  ASSERT_NE(list[0].pool, nullptr);
  EXPECT_NE(list[0].pool, *main_pool);
  EXPECT_EQ(list[0].pool->settings().max_connections, 5U);
  EXPECT_EQ(list[0].pool->status().connections, 1U) << "probed once";
  EXPECT_EQ(list[1].url, url);
  EXPECT_EQ(list[1].id, 2);
  EXPECT_EQ(list[1].pool, *main_pool);

  // The stored rows carry no password, whatever the configured URLs held.
  auto c = open_connection();
  for (const ConstrainedUrl& row : stored_rows(c)) EXPECT_EQ(row.url, stored_url(row.url));
  if (postgres()) {
    EXPECT_EQ(stored_rows(c)[1].url.find(":wuv_test@"), std::string::npos);
  }
}

TEST_P(ConstrainedRegistration, AnUnreachableDatabaseFailsTheBuild) {
  { auto migrate = migrated_connection(); }
  auto main_pool = wuv_database_core::connection::build_pool(url, {}, blocking_);
  ASSERT_TRUE(main_pool);
  auto built = run(get_constrained_connections(*main_pool, url, {"sqlite:///nonexistent-dir/x/y.db"}));
  EXPECT_FALSE(built);
}

WUV_INSTANTIATE_BACKEND_TESTS(ConstrainedRegistration);

} // namespace
} // namespace wuv_database::context
