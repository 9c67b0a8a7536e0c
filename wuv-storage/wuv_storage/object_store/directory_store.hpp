// An object store over one directory of the local file system. Every path is resolved below
// a directory handle of the root, component by component, refusing symbolic links, so no
// object name can read or write outside the root. Writes go to a temporary file that is
// flushed and renamed over the name: a crash never leaves a partly written object.
#pragma once

#include <filesystem>
#include <memory>

#include "wuv/report.hpp"
#include "wuv_storage/object_store.hpp"

namespace wuv_storage::object_store {

// Opens the store rooted at `root` (the directory must exist; it is not created). Temporary
// files left below the root by an earlier crash are removed here. Fails with an Io
// ObjectStoreError when the root cannot be opened as a directory.
wuv::Result<std::shared_ptr<ObjectStore>> open_directory_store(const std::filesystem::path& root);

// The suffix of every temporary file the directory store writes; listing leaves such names
// out and opening the store removes them.
inline constexpr std::string_view kTempSuffix = ".tmp";

} // namespace wuv_storage::object_store
