#include "wuv_server/maintenance/exit_code.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "wuv_database/error.hpp"
#include "wuv_server/config.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_server::maintenance {
namespace {

namespace db = wuv_database::error;

// Runs the mapping with its diagnostic going to a scratch stream.
int code_and_text(const wuv::Report& report, std::string& text) {
  std::FILE* err = std::tmpfile();
  if (err == nullptr) return -1;
  const int code = exit_code_for_error(report, err);
  std::rewind(err);
  text.clear();
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, err)) > 0) text.append(buffer, n);
  std::fclose(err);
  return code;
}

TEST(MaintenanceExitCode, EachErrorKindGetsItsCode) {
  const struct {
    wuv::Report report;
    int code;
  } cases[] = {
      {db::report(db::AreaAlreadyLocked{"Salt"}), 215},
      {db::report(db::GeometryFullyLocked{"Salt"}), 216},
      {db::report(db::AccessDenied{"", db::NoLevel{}, db::AccessLevel::Admin}), 205},
      {db::report(db::GeometryHasNoVersion{4}), 229},
      {db::report(db::PoolError{"Aborted"}), 234},
      {wuv::Report(wuv::OsError{std::make_error_code(std::errc::no_such_file_or_directory)}), 5},
      {wuv::Report(config::ConfigError{config::ConfigErrorKind::InvalidAddress, "bad"}), 53},
      {wuv::Report(wuv_storage::StorageError{wuv_storage::storage_error::NoStream{}}), 8},
      {wuv::Report(wuv_storage::StorageError{
           wuv_storage::storage_error::GeometryNotInsideQueryBoundingBox{3}}),
       8},
      {wuv::Report(wuv_storage::StorageError{wuv_storage::storage_error::StripPrefixError{}})
           .context("cleaning the data dir"),
       8},
      {wuv::Report::message("something else"), 99},
  };
  std::string text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report.display());
    EXPECT_EQ(code_and_text(c.report, text), c.code);
  }
}

TEST(MaintenanceExitCode, DatabaseErrorKeepsItsCodeUnderContextAndIsPrinted) {
  wuv::Report report = db::report(db::InternalDatabaseError{"Lower bound not found for 3"});
  report.context("checking grids");
  std::string text;
  EXPECT_EQ(code_and_text(report, text), 226);
  EXPECT_EQ(text.rfind("Exiting maintenance mode with error: 0: checking grids\n"
                       "1: Internal error in database: Lower bound not found for 3.\n",
                       0),
            0U)
      << text;
}

} // namespace
} // namespace wuv_server::maintenance
