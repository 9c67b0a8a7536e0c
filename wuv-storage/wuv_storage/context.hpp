// The storage context: what every storage operation shares with all others (the object
// store, the name counters of tile objects, the database context and a few configuration
// values), built once at start-up and copied into every operation's TileStore handle.
// Copies share the object store, the counters and the database context. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/context.hpp"
#include "wuv_storage/object_store.hpp"

namespace wuv_storage {

inline constexpr std::string_view kLogTarget = "wuv_storage";

enum class LookupKey : std::uint8_t { TileSize = 0, BaseDataDir = 1, DatabaseUrl = 2, ConstrainedUrls = 3 };
WUV_TEXT_ENUM(LookupKey, TileSize, BaseDataDir, DatabaseUrl, ConstrainedUrls)

// Printed as `Integer(64)`, `String("...")`, `StringVec([...])`, `Path("...")`; texts are
// shown with any URL password masked, since the lookup holds the database URLs.
struct LookupValue {
  std::variant<std::int64_t, std::string, std::vector<std::string>, std::filesystem::path> value;
  friend bool operator==(const LookupValue&, const LookupValue&) = default;
};
void write_readable(wuv::text::Formatter& f, const LookupValue& value);

// Prefix "directory/kind" -> the object-name index to try next. Only a hint: uniqueness of
// names rests on the object store's create-if-absent. The lock is held for one lookup or one
// update, never while the object store is called.
class NameCounters {
public:
  std::optional<std::uint64_t> get(const std::string& prefix) const;
  void set(const std::string& prefix, std::uint64_t next);
  // The counters sorted by prefix: `{"dir/points": 2}`.
  void write_readable(wuv::text::Formatter& f) const;

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t> next_;
};

inline constexpr std::string_view kInMemoryUrl = ":in_memory:";

struct Context {
  std::shared_ptr<const wuv_database::context::Context> db_context;
  std::map<LookupKey, LookupValue> lookup;
  std::shared_ptr<object_store::ObjectStore> store;
  std::string storage_url; // the data path, or kInMemoryUrl
  std::shared_ptr<NameCounters> dir_counter;
};
// `Context { db_context: ..., lookup: {...}, store: ..., storage_url: "...", dir_counter: {...} }`.
void write_readable(wuv::text::Formatter& f, const Context& context);

// What start-up hands over to build the context.
struct ContextSettings {
  std::string data_path;
  std::optional<std::int64_t> tile_size;
  std::string database_url;
  std::vector<std::string> constrained_search_urls;
  bool memory_store = false; // not a configuration-file key
  bool disk_store = false;   // not a configuration-file key
};

// The directory store rooted at data_path (created with its parents), unless memory_store
// is on and disk_store off; fails with "Could not create storage dir at `{}`" (the file
// system's error as the report's root) or with the directory store's own error. The lookup
// holds TileSize (when given), DatabaseUrl and ConstrainedUrls.
wuv::Result<Context> build_context(const ContextSettings& settings,
                                   std::shared_ptr<const wuv_database::context::Context> db_context);

} // namespace wuv_storage
