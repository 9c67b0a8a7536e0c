#include "wuv_storage/object_store/directory_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <new>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "wuv_storage/object_store/errors.hpp"

namespace wuv_storage::object_store {

namespace {

using Bytes = std::vector<std::byte>;

// An owned file descriptor.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

std::string os_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

wuv::Report io_error(std::string path, int err,
                     std::source_location where = std::source_location::current()) {
  return store_error(ObjectStoreErrorKind::Io, std::move(path), os_text(err), where);
}

constexpr std::string_view kSymlinkRefused = "a path part is a symbolic link";

// How an errno of a path walk or open reads for a caller that reads (`writing` false) or
// writes an object.
wuv::Report walk_error(const std::string& path, int err, bool writing) {
  switch (err) {
  case ELOOP: return store_error(ObjectStoreErrorKind::InvalidPath, path, kSymlinkRefused);
  case ENOENT: return store_error(ObjectStoreErrorKind::NotFound, path);
  case ENOTDIR:
  case EISDIR:
    return writing ? store_error(ObjectStoreErrorKind::Io, path, kPathConflict)
                   : store_error(ObjectStoreErrorKind::NotFound, path);
  default: return io_error(path, err);
  }
}

// The directory that holds the last part of an object path, opened without following any
// symbolic link.
struct Parent {
  Fd dir;
  // The parent of each directory that the walk created: their entries changed and are
  // flushed with the object. When one is set, `dir` is new as well and is flushed too.
  std::vector<Fd> changed;
};

wuv::Result<void> write_all(int fd, std::span<const std::byte> bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(path, errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the entries of newly created directories durable, so that an object flushed into
// a new directory does not vanish with its directory after a crash.
wuv::Result<void> sync_new_dirs(const Parent& parent, const std::string& path) {
  if (parent.changed.empty()) return {};
  if (::fsync(parent.dir.get()) != 0) return std::unexpected(io_error(path, errno));
  for (const auto& dir : parent.changed) {
    if (::fsync(dir.get()) != 0) return std::unexpected(io_error(path, errno));
  }
  return {};
}

// A temporary file: ".{name}.{16 hex}.tmp", the name cut so that the whole stays within
// 255 bytes.
std::string temp_name(std::string_view name) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".{}.{:016x}{}", name.substr(0, 200), random(), kTempSuffix);
}

struct TempFile {
  Fd fd;
  std::string name;
};

wuv::Result<TempFile> create_temp(int dir, std::string_view final_name, const std::string& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temp_name(final_name);
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return TempFile{Fd(fd), std::move(name)};
    if (errno != EEXIST && errno != EINTR) return std::unexpected(io_error(path, errno));
  }
  return std::unexpected(io_error(path, EEXIST));
}

// Flushes a written temp file and renames it over `final_name`; the temp file is removed
// when any step fails.
wuv::Result<void> commit_temp(Parent& parent, TempFile temp, const std::string& final_name,
                              const std::string& path) {
  const auto fail = [&](wuv::Report report) -> wuv::Result<void> {
    temp.fd.reset();
    ::unlinkat(parent.dir.get(), temp.name.c_str(), 0);
    return std::unexpected(std::move(report));
  };
  if (::fdatasync(temp.fd.get()) != 0) return fail(io_error(path, errno));
  temp.fd.reset();
  if (::renameat(parent.dir.get(), temp.name.c_str(), parent.dir.get(), final_name.c_str()) != 0) {
    return fail(walk_error(path, errno, true));
  }
  return sync_new_dirs(parent, path);
}

// Walks a directory tree below `dir` without following symbolic links; `visit` is called
// with the "/"-joined relative path of every regular file, the directory and its name.
template <class Visit> wuv::Result<void> walk(int dir, const std::string& prefix, Visit& visit) {
  const int dup = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return std::unexpected(io_error(prefix, errno));
  DIR* stream = ::fdopendir(dup);
  if (stream == nullptr) {
    const int err = errno;
    ::close(dup);
    return std::unexpected(io_error(prefix, err));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(stream);
  if (read_error != 0) return std::unexpected(io_error(prefix, read_error));

  for (const auto& name : names) {
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue; // removed meanwhile
      return std::unexpected(io_error(path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue; // replaced meanwhile
        return std::unexpected(io_error(path, errno));
      }
      Fd sub_fd(sub);
      WUV_TRY(walk(sub_fd.get(), path, visit));
    } else if (S_ISREG(st.st_mode)) {
      WUV_TRY(visit(dir, name, path, st));
    }
  }
  return {};
}

class DirectoryUpload final : public MultipartUpload {
public:
  DirectoryUpload(Parent parent, TempFile temp, std::string final_name, std::string path)
      : parent_(std::move(parent)), temp_(std::move(temp)), final_name_(std::move(final_name)),
        path_(std::move(path)) {}
  ~DirectoryUpload() override {
    if (!finished_) (void)abort();
  }

  wuv::Result<void> put_part(std::span<const std::byte> bytes) override {
    if (finished_) return finished_error();
    return write_all(temp_.fd.get(), bytes, path_);
  }

  wuv::Result<void> complete() override {
    if (finished_) return finished_error();
    finished_ = true;
    return commit_temp(parent_, std::move(temp_), final_name_, path_);
  }

  wuv::Result<void> abort() override {
    if (finished_) return finished_error();
    finished_ = true;
    temp_.fd.reset();
    if (::unlinkat(parent_.dir.get(), temp_.name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(io_error(path_, errno));
    }
    return {};
  }

private:
  wuv::Result<void> finished_error() const {
    return std::unexpected(store_error(ObjectStoreErrorKind::Io, path_, kUploadFinished));
  }

  Parent parent_;
  TempFile temp_;          // the parts so far
  std::string final_name_; // last part of the object path
  std::string path_;       // the object path as text, for errors
  bool finished_ = false;  // completed or aborted
};

class DirectoryStore final : public ObjectStore {
public:
  explicit DirectoryStore(Fd root) : root_(std::move(root)) {}

  wuv::Result<void> create_if_absent(const ObjectPath& path) override {
    WUV_TRY(check_not_reserved(path));
    const std::string text = path.text();
    Parent parent = WUV_TRY(open_parent(path, true));
    const int fd = ::openat(parent.dir.get(), path.parts().back().c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST)
        return std::unexpected(store_error(ObjectStoreErrorKind::AlreadyExists, text));
      return std::unexpected(walk_error(text, errno, true));
    }
    Fd file(fd);
    return sync_new_dirs(parent, text);
  }

  wuv::Result<void> put(const ObjectPath& path, std::span<const std::byte> bytes) override {
    WUV_TRY(check_not_reserved(path));
    const std::string text = path.text();
    Parent parent = WUV_TRY(open_parent(path, true));
    TempFile temp = WUV_TRY(create_temp(parent.dir.get(), path.parts().back(), text));
    if (auto written = write_all(temp.fd.get(), bytes, text); !written) {
      temp.fd.reset();
      ::unlinkat(parent.dir.get(), temp.name.c_str(), 0);
      return written;
    }
    return commit_temp(parent, std::move(temp), path.parts().back(), text);
  }

  wuv::Result<Bytes> get(const ObjectPath& path, std::uint64_t max_size) override {
    WUV_TRY(check_not_reserved(path));
    const std::string text = path.text();
    auto [file, size] = WUV_TRY(open_object(path));
    if (size > max_size) {
      return std::unexpected(
          store_error(ObjectStoreErrorKind::TooLarge, text,
                      fmt::format("{} bytes, at most {} allowed", size, max_size)));
    }
    Bytes out;
    try {
      out.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return std::unexpected(io_error(text, ENOMEM));
    }
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(file.get(), out.data() + done, out.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(text, errno));
      }
      if (n == 0) break; // shortened meanwhile: objects are replaced by rename, not in place
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
  }

  wuv::Result<void> remove(const ObjectPath& path) override {
    WUV_TRY(check_not_reserved(path));
    const std::string text = path.text();
    Parent parent = WUV_TRY(open_parent(path, false));
    if (::unlinkat(parent.dir.get(), path.parts().back().c_str(), 0) != 0) {
      // A directory is no object: unlinkat answers EISDIR for it.
      return std::unexpected(walk_error(text, errno, false));
    }
    return {};
  }

  wuv::Result<ObjectMeta> head(const ObjectPath& path) override {
    WUV_TRY(check_not_reserved(path));
    auto [file, size] = WUV_TRY(open_object(path));
    return ObjectMeta{path.text(), size};
  }

  wuv::Result<void> copy(const ObjectPath& from, const ObjectPath& to) override {
    WUV_TRY(check_not_reserved(from));
    WUV_TRY(check_not_reserved(to));
    const std::string to_text = to.text();
    auto [source, size] = WUV_TRY(open_object(from));
    Parent parent = WUV_TRY(open_parent(to, true));
    TempFile temp = WUV_TRY(create_temp(parent.dir.get(), to.parts().back(), to_text));
    const auto fail = [&](wuv::Report report) -> wuv::Result<void> {
      temp.fd.reset();
      ::unlinkat(parent.dir.get(), temp.name.c_str(), 0);
      return std::unexpected(std::move(report));
    };
    std::array<std::byte, 1 << 16> buffer;
    while (true) {
      const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(io_error(from.text(), errno));
      }
      if (n == 0) break;
      if (auto written = write_all(temp.fd.get(),
                                   std::span(buffer.data(), static_cast<std::size_t>(n)), to_text);
          !written) {
        return fail(std::move(written).error());
      }
    }
    return commit_temp(parent, std::move(temp), to.parts().back(), to_text);
  }

  wuv::Result<std::unique_ptr<MultipartUpload>> put_multipart(const ObjectPath& path) override {
    WUV_TRY(check_not_reserved(path));
    std::string text = path.text();
    Parent parent = WUV_TRY(open_parent(path, true));
    // Refuse at the start what the final rename would refuse.
    struct stat st {};
    if (::fstatat(parent.dir.get(), path.parts().back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      return std::unexpected(store_error(ObjectStoreErrorKind::Io, text, kPathConflict));
    }
    TempFile temp = WUV_TRY(create_temp(parent.dir.get(), path.parts().back(), text));
    return std::make_unique<DirectoryUpload>(std::move(parent), std::move(temp),
                                             path.parts().back(), std::move(text));
  }

  wuv::Result<std::vector<ObjectMeta>> list() override {
    std::vector<ObjectMeta> out;
    auto visit = [&out](int, const std::string& name, const std::string& path,
                        const struct stat& st) -> wuv::Result<void> {
      if (!is_hidden_from_listing(name)) {
        out.push_back(ObjectMeta{path, static_cast<std::uint64_t>(st.st_size)});
      }
      return {};
    };
    WUV_TRY(walk(root_.get(), "", visit));
    std::ranges::sort(out, {}, &ObjectMeta::path);
    return out;
  }

  // Removes temporary files that a crashed writer left behind.
  wuv::Result<void> remove_stale_temp_files() {
    auto visit = [](int dir, const std::string& name, const std::string& path,
                    const struct stat&) -> wuv::Result<void> {
      if (is_temp_name(name) && ::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        return std::unexpected(io_error(path, errno));
      }
      return {};
    };
    return walk(root_.get(), "", visit);
  }

private:
  // Opens every directory part of `path` below the root, creating missing ones when
  // `create` is set; a symbolic link or a file as a directory part is refused.
  wuv::Result<Parent> open_parent(const ObjectPath& path, bool create) const {
    const std::string text = path.text();
    Parent parent;
    const auto& parts = path.parts();
    int current = root_.get();
    Fd held;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const char* name = parts[i].c_str();
      int fd = ::openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && create) {
        bool made = false;
        if (::mkdirat(current, name, 0755) == 0) {
          made = true;
        } else if (errno != EEXIST) { // a racing writer made it: fine
          return std::unexpected(walk_error(text, errno, true));
        }
        fd = ::openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && made) {
          const int above = ::dup(current);
          if (above < 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(io_error(text, err));
          }
          parent.changed.emplace_back(above);
        }
      }
      if (fd < 0) {
        int err = errno;
        // O_DIRECTORY answers ENOTDIR for a symbolic link before O_NOFOLLOW's ELOOP.
        struct stat st {};
        if (err == ENOTDIR && ::fstatat(current, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
          err = ELOOP;
        }
        return std::unexpected(walk_error(text, err, create));
      }
      held = Fd(fd);
      current = held.get();
    }
    const int dir = ::dup(current);
    if (dir < 0) return std::unexpected(io_error(text, errno));
    parent.dir = Fd(dir);
    return parent;
  }

  struct OpenObject {
    Fd file;
    std::uint64_t size = 0;
  };

  // Opens a stored object for reading; only regular files are objects.
  wuv::Result<OpenObject> open_object(const ObjectPath& path) const {
    const std::string text = path.text();
    Parent parent = WUV_TRY(open_parent(path, false));
    // O_NONBLOCK: opening a FIFO planted below the root must not hang.
    const int fd = ::openat(parent.dir.get(), path.parts().back().c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(walk_error(text, errno, false));
    Fd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(io_error(text, errno));
    if (!S_ISREG(st.st_mode))
      return std::unexpected(store_error(ObjectStoreErrorKind::NotFound, text));
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return OpenObject{std::move(file), static_cast<std::uint64_t>(st.st_size)};
  }

  Fd root_; // the root directory, opened once
};

} // namespace

wuv::Result<std::shared_ptr<ObjectStore>> open_directory_store(const std::filesystem::path& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(root.string(), errno));
  auto store = std::make_shared<DirectoryStore>(Fd(fd));
  WUV_TRY(store->remove_stale_temp_files());
  return store;
}

} // namespace wuv_storage::object_store
