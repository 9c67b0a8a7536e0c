#include "wuv_database/statements/tasks.hpp"

#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "wuv_database/schema/typed_tables.hpp"

namespace wuv_database::statements::tasks {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

namespace {

const sql::TableDef& tasks_table() { return schema::table_def("backie_tasks"); }

sql::Column col(std::string_view name) { return sql::column(tasks_table(), name); }

wuv::Result<std::int32_t> int32_at(const Row& row, std::size_t column) {
  auto v = WUV_TRY(sv::int_at(row, column));
  if (v < INT32_MIN || v > INT32_MAX)
    return std::unexpected(wuv::Report(sv::DbError{
        sv::DbErrorKind::Other, "", fmt::format("Column {} holds {}, beyond 32 bits", column, v),
        std::nullopt}));
  return static_cast<std::int32_t>(v);
}

} // namespace

wuv::Result<std::string> normalized_task_id(std::string_view uuid) {
  std::string_view s = uuid;
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  std::string digits;
  for (char ch : s) {
    if (ch == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch)) || digits.size() == 32)
      return std::unexpected(wuv::Report::message(fmt::format("{:?} is no UUID", uuid)));
    digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  }
  // Hyphens only where the canonical form has them (or nowhere).
  const bool hyphenated = s.size() == 36 && s[8] == '-' && s[13] == '-' && s[18] == '-' &&
                          s[23] == '-';
  if (digits.size() != 32 || !(hyphenated || s.size() == 32))
    return std::unexpected(wuv::Report::message(fmt::format("{:?} is no UUID", uuid)));
  return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4),
                     digits.substr(12, 4), digits.substr(16, 4), digits.substr(20));
}

SelectQuery tasks_visible_to(UserId caller, AccessLevel caller_level) {
  auto query = sql::select(sql::all_columns(tasks_table())).from(sql::table(tasks_table()));
  if (caller_level == AccessLevel::Admin) return query;
  return query.where(sql::eq(col("user_id"), caller));
}

wuv::Result<Fragment> delete_task(std::string_view task_id, UserId caller,
                                  AccessLevel caller_level) {
  auto id = WUV_TRY(normalized_task_id(task_id));
  // The log forms show the id as the UUID it is, not as a plain text.
  std::string label = fmt::format("UuidWrapper({})", id);
  auto bound = sql::value(col("id"), sv::labelled(sv::SqlValue{std::move(id)}, std::move(label)));
  auto query = sql::delete_from(tasks_table()).where(sql::eq(col("id"), std::move(bound)));
  if (caller_level == AccessLevel::Admin) return Fragment(query);
  return Fragment(query.where(sql::eq(col("user_id"), caller)));
}

wuv::Result<Task> read_task(const Row& row) {
  Task t;
  t.id = WUV_TRY(sv::text_at(row, 0));
  t.task_name = WUV_TRY(sv::text_at(row, 1));
  t.queue_name = WUV_TRY(sv::text_at(row, 2));
  t.uniq_hash = WUV_TRY(sv::opt_text_at(row, 3));
  t.payload = WUV_TRY(sv::text_at(row, 4));
  t.timeout_msecs = WUV_TRY(sv::int_at(row, 5));
  t.created_at = WUV_TRY(sv::timestamp_at(row, 6));
  t.scheduled_at = WUV_TRY(sv::timestamp_at(row, 7));
  t.running_at = WUV_TRY(sv::opt_timestamp_at(row, 8));
  t.done_at = WUV_TRY(sv::opt_timestamp_at(row, 9));
  t.error_info = WUV_TRY(sv::opt_text_at(row, 10));
  t.retries = WUV_TRY(int32_at(row, 11));
  t.max_retries = WUV_TRY(int32_at(row, 12));
  t.backoff_mode = WUV_TRY(sv::text_at(row, 13));
  t.user_id = WUV_TRY(int32_at(row, 14));
  return t;
}

} // namespace wuv_database::statements::tasks
