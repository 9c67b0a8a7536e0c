#include "wuv_storage/context.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "wuv_database_core/connection.hpp"
#include "wuv_storage/object_store/directory_store.hpp"
#include "wuv_storage/object_store/memory_store.hpp"

namespace wuv_storage {

namespace {

using wuv_database_core::connection::mask_url;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

template <class T>
void write_tuple(wuv::text::Formatter& f, std::string_view name, const T& value) {
  wuv::text::TupleText tuple(f, name);
  tuple.value(value);
  tuple.finish();
}

// The interface has no text of its own yet; a store that offers one is shown through it.
template <class Store>
void write_store(wuv::text::Formatter& f, const std::shared_ptr<Store>& store) {
  if (!store) {
    f.write("None");
    return;
  }
  if constexpr (wuv::text::HasMemberText<Store>) {
    store->write_readable(f);
  } else {
    f.write("ObjectStore");
  }
}

} // namespace

void write_readable(wuv::text::Formatter& f, const LookupValue& value) {
  std::visit(Overloaded{
                 [&](std::int64_t v) { write_tuple(f, "Integer", v); },
                 [&](const std::string& v) { write_tuple(f, "String", mask_url(v)); },
                 [&](const std::vector<std::string>& v) {
                   std::vector<std::string> masked;
                   masked.reserve(v.size());
                   for (const auto& text : v) masked.push_back(mask_url(text));
                   write_tuple(f, "StringVec", masked);
                 },
                 [&](const std::filesystem::path& v) { write_tuple(f, "Path", v.string()); },
             },
             value.value);
}

std::optional<std::uint64_t> NameCounters::get(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  const auto it = next_.find(prefix);
  if (it == next_.end()) return std::nullopt;
  return it->second;
}

void NameCounters::set(const std::string& prefix, std::uint64_t next) {
  std::lock_guard lock(mutex_);
  next_[prefix] = next;
}

void NameCounters::write_readable(wuv::text::Formatter& f) const {
  std::vector<std::pair<std::string, std::uint64_t>> sorted;
  {
    std::lock_guard lock(mutex_);
    sorted.assign(next_.begin(), next_.end());
  }
  std::sort(sorted.begin(), sorted.end());
  wuv::text::MapText map(f);
  for (const auto& [prefix, next] : sorted) map.entry(prefix, next);
  map.finish();
}

void write_readable(wuv::text::Formatter& f, const Context& context) {
  wuv::text::RecordText record(f, "Context");
  record.field("db_context", context.db_context);
  record.field("lookup", context.lookup);
  {
    // The store has no write_readable of its own to hand to field().
    struct StoreText {
      const std::shared_ptr<object_store::ObjectStore>* store;
      void write_readable(wuv::text::Formatter& out) const { write_store(out, *store); }
    };
    record.field("store", StoreText{&context.store});
  }
  record.field("storage_url", context.storage_url);
  record.field("dir_counter", context.dir_counter);
  record.finish();
}

wuv::Result<Context> build_context(const ContextSettings& settings,
                                   std::shared_ptr<const wuv_database::context::Context> db_context) {
  Context context;
  context.db_context = std::move(db_context);
  if (settings.tile_size) context.lookup[LookupKey::TileSize] = LookupValue{*settings.tile_size};
  context.lookup[LookupKey::DatabaseUrl] = LookupValue{settings.database_url};
  context.lookup[LookupKey::ConstrainedUrls] = LookupValue{settings.constrained_search_urls};
  context.dir_counter = std::make_shared<NameCounters>();

  if (settings.memory_store && !settings.disk_store) {
    context.store = object_store::new_memory_store();
    context.storage_url = std::string(kInMemoryUrl);
    return context;
  }

  std::error_code error;
  std::filesystem::create_directories(settings.data_path, error);
  // An existing path that is not a directory is no storage directory either.
  if (!error && !std::filesystem::is_directory(settings.data_path, error) && !error)
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    return std::unexpected(wuv::Report(wuv::OsError{error}).context(
        fmt::format("Could not create storage dir at `{}`", settings.data_path)));
  }
  context.store = WUV_TRY(object_store::open_directory_store(settings.data_path));
  context.storage_url = settings.data_path;
  return context;
}

} // namespace wuv_storage
