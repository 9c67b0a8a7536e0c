// Errors and name rules shared by the object stores, so that the directory store and the
// memory store answer alike (the memory store stands in for the directory store in tests).
#pragma once

#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_storage/object_store.hpp"

namespace wuv_storage::object_store {

// Detail text when a write meets an object where a directory is needed, or a directory
// where the object would go.
inline constexpr std::string_view kPathConflict =
    "the path conflicts with an existing object or directory";
// Detail text when a path part names a temporary file of the store.
inline constexpr std::string_view kReservedName = "path part reserved for temporary files";
// Detail text of calls on an upload that was completed or aborted.
inline constexpr std::string_view kUploadFinished = "the upload is already finished";

inline wuv::Report store_error(ObjectStoreErrorKind kind, std::string path,
                               std::string_view detail = {},
                               std::source_location where = std::source_location::current()) {
  return wuv::Report(ObjectStoreError{kind, std::move(path), std::string(detail)}, where);
}

// Temporary files of the directory store are named ".{name}.{16 hex digits}.tmp" with a
// non-empty name. Object path parts of that form are refused by every store: listing would
// hide such an object and opening a directory store would delete it.
inline bool is_temp_name(std::string_view part) {
  constexpr std::size_t kTail = 1 + 16 + 4; // ".{hex}.tmp"
  if (part.size() < 2 + kTail || part.front() != '.' || !part.ends_with(".tmp")) return false;
  const std::string_view tail = part.substr(part.size() - kTail);
  if (tail.front() != '.') return false;
  return tail.substr(1, 16).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Names that listings leave out: temporary files and desktop metadata files.
inline bool is_hidden_from_listing(std::string_view part) {
  return is_temp_name(part) || part == ".DS_Store";
}

// InvalidPath when a part of `path` is reserved for temporary files.
inline wuv::Result<void> check_not_reserved(const ObjectPath& path) {
  for (const auto& part : path.parts()) {
    if (is_temp_name(part)) {
      return std::unexpected(
          store_error(ObjectStoreErrorKind::InvalidPath, path.text(), kReservedName));
    }
  }
  return {};
}

} // namespace wuv_storage::object_store
