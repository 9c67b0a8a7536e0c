// Statements of the background task service: the jobs a caller may see and the deletion of one
// job, both narrowed to the caller's own jobs unless the caller is an administrator; plus the
// job id normalisation and the reader of a task row. Builders only: callers render and run them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::statements::tasks {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql_value::Row;
using wuv_geometry::enums::AccessLevel;

using UserId = std::int32_t;

// A row of backie_tasks, fields in stored column order.
struct Task {
  std::string id; // 36-character hyphenated lower-case UUID
  std::string task_name;
  std::string queue_name;
  std::optional<std::string> uniq_hash;
  std::string payload;
  std::int64_t timeout_msecs = 0;
  wuv::Timestamp created_at;
  wuv::Timestamp scheduled_at;
  std::optional<wuv::Timestamp> running_at;
  std::optional<wuv::Timestamp> done_at;
  std::optional<std::string> error_info;
  std::int32_t retries = 0;
  std::int32_t max_retries = 0;
  std::string backoff_mode;
  std::int32_t user_id = 0;
};
WUV_TEXT_RECORD(Task, id, task_name, queue_name, uniq_hash, payload, timeout_msecs, created_at,
                scheduled_at, running_at, done_at, error_info, retries, max_retries, backoff_mode,
                user_id)

// The stored form of a job id: 32 hex digits, hyphenated 8-4-4-4-12, lower case. Accepts that
// form in any case, with or without braces or hyphens; anything else is refused.
wuv::Result<std::string> normalized_task_id(std::string_view uuid);

// Every job for an administrator; else the caller's own. binds: none, or the caller.
SelectQuery tasks_visible_to(UserId caller, AccessLevel caller_level);
// The job, if an administrator asks or the caller owns it. binds: job id, then the caller for
// anyone but an administrator. Fails on a job id that is no UUID.
wuv::Result<Fragment> delete_task(std::string_view task_id, UserId caller,
                                  AccessLevel caller_level);

wuv::Result<Task> read_task(const Row& row);

} // namespace wuv_database::statements::tasks
