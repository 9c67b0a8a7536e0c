#include "wuv_storage/object_store/memory_store.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "wuv_storage/object_store/errors.hpp"

namespace wuv_storage::object_store {

namespace {

using Bytes = std::vector<std::byte>;

// The objects of one store. Directories exist only as the path prefixes of objects, as in
// a directory store where every directory holds an object.
struct State {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Bytes>> objects; // by "/"-joined path
};

// REQUIRES: state.mutex held.
bool is_directory(const State& state, const std::string& key) {
  const std::string prefix = key + "/";
  const auto it = state.objects.lower_bound(prefix);
  return it != state.objects.end() && it->first.starts_with(prefix);
}

// An object stands where a directory of `path` is needed. REQUIRES: state.mutex held.
bool parent_is_object(const State& state, const ObjectPath& path) {
  std::string prefix;
  const auto& parts = path.parts();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) prefix.push_back('/');
    prefix += parts[i];
    if (state.objects.contains(prefix)) return true;
  }
  return false;
}

// Stores `bytes` at `path`, replacing an object. REQUIRES: state.mutex held.
wuv::Result<void> store_locked(State& state, const ObjectPath& path,
                               std::shared_ptr<const Bytes> bytes) {
  std::string key = path.text();
  if (parent_is_object(state, path) || is_directory(state, key)) {
    return std::unexpected(store_error(ObjectStoreErrorKind::Io, std::move(key), kPathConflict));
  }
  state.objects.insert_or_assign(std::move(key), std::move(bytes));
  return {};
}

// Whether a new object may go to `path` at all; checked when an upload starts so that it
// fails where a directory store would. REQUIRES: state.mutex held.
wuv::Result<void> check_writable_locked(const State& state, const ObjectPath& path) {
  std::string key = path.text();
  if (parent_is_object(state, path) || is_directory(state, key)) {
    return std::unexpected(store_error(ObjectStoreErrorKind::Io, std::move(key), kPathConflict));
  }
  return {};
}

wuv::Result<std::shared_ptr<const Bytes>> lookup(State& state, const ObjectPath& path) {
  WUV_TRY(check_not_reserved(path));
  std::string key = path.text();
  std::lock_guard lock(state.mutex);
  const auto it = state.objects.find(key);
  if (it == state.objects.end()) {
    return std::unexpected(store_error(ObjectStoreErrorKind::NotFound, std::move(key)));
  }
  return it->second;
}

class MemoryUpload final : public MultipartUpload {
public:
  MemoryUpload(std::shared_ptr<State> state, ObjectPath path)
      : state_(std::move(state)), path_(std::move(path)) {}

  wuv::Result<void> put_part(std::span<const std::byte> bytes) override {
    if (finished_) return finished_error();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }

  wuv::Result<void> complete() override {
    if (finished_) return finished_error();
    finished_ = true;
    auto bytes = std::make_shared<const Bytes>(std::move(buffer_));
    std::lock_guard lock(state_->mutex);
    return store_locked(*state_, path_, std::move(bytes));
  }

  wuv::Result<void> abort() override {
    if (finished_) return finished_error();
    finished_ = true;
    buffer_ = {};
    return {};
  }

private:
  wuv::Result<void> finished_error() const {
    return std::unexpected(store_error(ObjectStoreErrorKind::Io, path_.text(), kUploadFinished));
  }

  std::shared_ptr<State> state_;
  ObjectPath path_;
  Bytes buffer_;          // the parts so far
  bool finished_ = false; // completed or aborted
};

class MemoryStore final : public ObjectStore {
public:
  wuv::Result<void> create_if_absent(const ObjectPath& path) override {
    WUV_TRY(check_not_reserved(path));
    std::string key = path.text();
    std::lock_guard lock(state_->mutex);
    if (parent_is_object(*state_, path)) {
      return std::unexpected(store_error(ObjectStoreErrorKind::Io, std::move(key), kPathConflict));
    }
    if (state_->objects.contains(key) || is_directory(*state_, key)) {
      return std::unexpected(store_error(ObjectStoreErrorKind::AlreadyExists, std::move(key)));
    }
    state_->objects.emplace(std::move(key), std::make_shared<const Bytes>());
    return {};
  }

  wuv::Result<void> put(const ObjectPath& path, std::span<const std::byte> bytes) override {
    WUV_TRY(check_not_reserved(path));
    auto copy = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
    std::lock_guard lock(state_->mutex);
    return store_locked(*state_, path, std::move(copy));
  }

  wuv::Result<Bytes> get(const ObjectPath& path, std::uint64_t max_size) override {
    const auto bytes = WUV_TRY(lookup(*state_, path));
    if (bytes->size() > max_size) {
      return std::unexpected(
          store_error(ObjectStoreErrorKind::TooLarge, path.text(),
                      fmt::format("{} bytes, at most {} allowed", bytes->size(), max_size)));
    }
    return *bytes;
  }

  wuv::Result<void> remove(const ObjectPath& path) override {
    WUV_TRY(check_not_reserved(path));
    std::string key = path.text();
    std::lock_guard lock(state_->mutex);
    if (state_->objects.erase(key) == 0) {
      return std::unexpected(store_error(ObjectStoreErrorKind::NotFound, std::move(key)));
    }
    return {};
  }

  wuv::Result<ObjectMeta> head(const ObjectPath& path) override {
    const auto bytes = WUV_TRY(lookup(*state_, path));
    return ObjectMeta{path.text(), bytes->size()};
  }

  wuv::Result<void> copy(const ObjectPath& from, const ObjectPath& to) override {
    WUV_TRY(check_not_reserved(to));
    auto bytes = WUV_TRY(lookup(*state_, from));
    std::lock_guard lock(state_->mutex);
    return store_locked(*state_, to, std::move(bytes));
  }

  wuv::Result<std::unique_ptr<MultipartUpload>> put_multipart(const ObjectPath& path) override {
    WUV_TRY(check_not_reserved(path));
    {
      std::lock_guard lock(state_->mutex);
      WUV_TRY(check_writable_locked(*state_, path));
    }
    return std::make_unique<MemoryUpload>(state_, path);
  }

  wuv::Result<std::vector<ObjectMeta>> list() override {
    std::vector<ObjectMeta> out;
    std::lock_guard lock(state_->mutex);
    out.reserve(state_->objects.size());
    for (const auto& [key, bytes] : state_->objects) {
      const auto slash = key.rfind('/');
      const std::string_view last =
          slash == std::string::npos ? key : std::string_view(key).substr(slash + 1);
      if (is_hidden_from_listing(last)) continue;
      out.push_back(ObjectMeta{key, bytes->size()});
    }
    return out;
  }

private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace

std::shared_ptr<ObjectStore> new_memory_store() { return std::make_shared<MemoryStore>(); }

} // namespace wuv_storage::object_store
