#include "wuv_server/maintenance/exit_code.hpp"

#include <fmt/format.h>

#include "wuv_database/error.hpp"
#include "wuv_storage/storage_error.hpp"
#include "wuv_server/config.hpp"

namespace wuv_server::maintenance {
namespace {

constexpr int kIoErrorCode = 5;
constexpr int kStorageCode = 8;
constexpr int kAddressParseCode = 53;
constexpr int kOtherCode = 99;

int code_of(const wuv::Report& report) {
  if (report.root_is<wuv::OsError>()) return kIoErrorCode;
  if (const auto database = wuv_database::error::maintenance_exit_code(report)) return *database;
  if (report.root_is<wuv_storage::StorageError>()) return kStorageCode;
  if (const auto* config = report.root_as<config::ConfigError>()) {
    switch (config->kind) {
    case config::ConfigErrorKind::Open:
    case config::ConfigErrorKind::Read: return kIoErrorCode;
    case config::ConfigErrorKind::InvalidAddress: return kAddressParseCode;
    case config::ConfigErrorKind::Parse: return kOtherCode;
    }
  }
  return kOtherCode;
}

} // namespace

int exit_code_for_error(const wuv::Report& report, std::FILE* err) {
  fmt::print(err, "Exiting maintenance mode with error: {}\n", report.full());
  std::fflush(err);
  return code_of(report);
}

} // namespace wuv_server::maintenance
