// An object store held in memory: a map of paths to byte vectors under one mutex. It keeps
// the directory store's semantics (create-if-absent uniqueness, whole-object replacement,
// size bound before read) so that tests of the layers above can run without a disk.
#pragma once

#include <memory>

#include "wuv_storage/object_store.hpp"

namespace wuv_storage::object_store {

// A new, empty store. Safe for concurrent use from any thread.
std::shared_ptr<ObjectStore> new_memory_store();

} // namespace wuv_storage::object_store
