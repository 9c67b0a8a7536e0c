#include "wuv_helper/gdal_helper.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_srs_api.h>
#include <zip.h>

#include "wuv/trace.hpp"
#include "wuv/utf8.hpp"
#include "wuv_helper/proj_data_archive.hpp"

namespace wuv_helper::gdal_helper {

namespace {

wuv::Report os_failure(int error, std::string message) {
  return wuv::Report(OsError{std::error_code(error, std::generic_category())}).context(std::move(message));
}

// Closes the descriptor, which also releases a lock held through it.
struct Fd {
  int fd = -1;
  explicit Fd(int f) noexcept : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of `data`, retrying interrupted and partial writes. Returns 0 or
// an errno value.
int write_all(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

struct ZipDiscard {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFile {
  zip_file_t* file = nullptr;
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;
  explicit ZipFile(zip_file_t* f) noexcept : file(f) {}
  ~ZipFile() {
    if (file != nullptr) zip_fclose(file);
  }
};

wuv::Result<ZipArchive> open_archive(std::span<const unsigned char> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* opened = nullptr;
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source != nullptr) {
    opened = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (opened == nullptr) zip_source_free(source);
  }
  if (opened == nullptr) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(wuv::Report(ArchiveError{std::move(message)}));
  }
  zip_error_fini(&error);
  return ZipArchive(opened);
}

// A member name is written directly inside the data directory; anything that
// could leave it or name a sub-directory is refused.
bool is_plain_member_name(std::string_view name) noexcept {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Inflates one member into `dir/name` through a temporary file renamed into
// place, so that a process already reading the old file keeps it whole.
wuv::Result<void> extract_member(zip_t* archive, zip_uint64_t index, const std::string& name,
                                 const std::filesystem::path& dir) {
  const std::filesystem::path target = dir / name;
  const std::filesystem::path temp = dir / fmt::format("{}.tmp-{}", name, ::getpid());
  const std::string target_text = target.string();

  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) return std::unexpected(os_failure(errno, fmt::format("Couldn't create file {} in `setup_gdal`", target_text)));
  auto fail = [&](wuv::Report report) -> wuv::Result<void> {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(std::move(report));
  };

  ZipFile member(zip_fopen_index(archive, index, 0));
  if (member.file == nullptr) {
    return fail(wuv::Report(ArchiveError{zip_error_strerror(zip_get_error(archive))})
                    .context(fmt::format("Failed to extract `{}` from zip in `setup_gdal`", name)));
  }
  std::array<char, 8192> buffer;
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(member.file, buffer.data(), buffer.size());
    if (n < 0) {
      return fail(wuv::Report(ArchiveError{zip_error_strerror(zip_file_get_error(member.file))})
                      .context(fmt::format("Failed to extract `{}` from zip in `setup_gdal`", name)));
    }
    if (n == 0) break;
    if (const int e = write_all(out.fd, buffer.data(), static_cast<std::size_t>(n)); e != 0) {
      return fail(os_failure(e, fmt::format("Couldn't write file {} in `setup_gdal`", target_text)));
    }
    written += static_cast<std::uint64_t>(n);
  }
  WUV_DEBUG("{} -> {}", target_text, written);
  const int closed = ::close(std::exchange(out.fd, -1));
  if (closed != 0) return fail(os_failure(errno, fmt::format("Couldn't write file {} in `setup_gdal`", target_text)));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail(os_failure(errno, fmt::format("Couldn't write file {} in `setup_gdal`", target_text)));
  }
  return {};
}

wuv::Result<void> unpack_archive(std::span<const unsigned char> bytes, const std::filesystem::path& dir) {
  ZipArchive archive = WUV_TRY(open_archive(bytes));
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    const std::string name = raw_name == nullptr ? std::string() : std::string(raw_name);
    if (raw_name == nullptr || !is_plain_member_name(name)) {
      return std::unexpected(wuv::Report::message(
          fmt::format("Refused the member name `{}` of the zip in `setup_gdal`", name)));
    }
    WUV_TRY(extract_member(archive.get(), index, name, dir));
  }
  return {};
}

bool contains_nul(std::string_view s) noexcept { return s.find('\0') != std::string_view::npos; }

} // namespace

TempDirGuard& TempDirGuard::operator=(TempDirGuard&& other) noexcept {
  if (this != &other) {
    TempDirGuard old(std::move(*this));
    dir_ = std::exchange(other.dir_, {});
  }
  return *this;
}

TempDirGuard::~TempDirGuard() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

wuv::Result<UnpackOutcome> unpack_if_needed(const std::filesystem::path& dir,
                                            std::span<const unsigned char> archive,
                                            std::string_view version) {
  const std::filesystem::path version_path = dir / kVersionFileName;
  const std::string version_text = version_path.string();

  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    ec.clear();
    std::filesystem::create_directories(dir, ec);
    // create_directories reports no error for a path naming an existing file.
    if (!ec && !std::filesystem::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
      return std::unexpected(wuv::Report(OsError{ec}).context(
          fmt::format("Couldn't create the directory {} in `setup_gdal`", dir.string())));
    }
  }

  Fd file(::open(version_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (file.fd < 0) {
    return std::unexpected(os_failure(errno, fmt::format("Couldn't open the version file at {} in `setup_gdal`", version_text)));
  }
  int locked;
  do {
    locked = ::flock(file.fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    return std::unexpected(os_failure(errno, fmt::format("Couldn't lock the version file at {} in `setup_gdal`", version_text)));
  }

  std::string content;
  std::array<char, 256> buffer;
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno, fmt::format("Couldn't read the version file at {} in `setup_gdal`", version_text)));
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (!wuv::utf8::is_valid(content)) {
    return std::unexpected(os_failure(EILSEQ, fmt::format("Couldn't read the version file at {} in `setup_gdal`", version_text)));
  }
  if (content == version) return UnpackOutcome::Reused;

  WUV_TRY(unpack_archive(archive, dir));

  if (::lseek(file.fd, 0, SEEK_SET) != 0) {
    return std::unexpected(os_failure(errno, fmt::format("Couldn't seek to the beginning of the version file at {} in `setup_gdal`", version_text)));
  }
  if (::ftruncate(file.fd, 0) != 0) {
    return std::unexpected(os_failure(errno, fmt::format("Couldn't truncate the version file at {} in `setup_gdal`", version_text)));
  }
  if (const int e = write_all(file.fd, version.data(), version.size()); e != 0) {
    return std::unexpected(os_failure(e, fmt::format("Couldn't write the version file at {} in `setup_gdal`", version_text)));
  }
  return UnpackOutcome::Unpacked;
}

wuv::Result<std::optional<TempDirGuard>> setup_gdal(
    const std::optional<std::string>& grid_path, const std::optional<std::string>& gdal_data,
    const std::optional<std::filesystem::path>& internal_gdal_path) {
  std::optional<TempDirGuard> guard;
  std::filesystem::path dir;
  if (internal_gdal_path) {
    dir = *internal_gdal_path;
  } else {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(wuv::Report(OsError{ec}).context("Failed to create temporary target directory for proj data"));
    // mkdtemp draws the six characters from A-Z, a-z, 0-9 and retries taken names.
    std::string pattern = (base / fmt::format("{}XXXXXX", kTempDirPrefix)).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(os_failure(errno, "Failed to create temporary target directory for proj data"));
    }
    dir = pattern;
    guard.emplace(dir);
  }
  WUV_DEBUG("Setup gdal").field("dir", dir.string());

  WUV_TRY(unpack_if_needed(dir, proj_data_archive(), proj_data_version()));

  const std::string& dir_text = dir.native();
  if (!wuv::utf8::is_valid(dir_text)) return std::unexpected(wuv::Report::message("Invalid path encoding"));
  if (contains_nul(dir_text)) return std::unexpected(wuv::Report::message("data directory path contains a nul byte"));
  if (grid_path && contains_nul(*grid_path)) return std::unexpected(wuv::Report::message("path mustn't contain a nul byte"));
  std::vector<const char*> paths{dir_text.c_str()};
  if (grid_path) paths.push_back(grid_path->c_str());
  paths.push_back(nullptr);
  OSRSetPROJSearchPaths(paths.data());

  if (gdal_data) {
    if (contains_nul(*gdal_data)) return std::unexpected(wuv::Report::message("path mustn't contain a nul byte"));
    CPLSetConfigOption("GDAL_DATA", gdal_data->c_str());
  }
  install_gdal_error_handler();
  return guard;
}

// ---------------------------------------------------------------------------
// Message forwarding

namespace {

// The installed handler: stateless, only emits one event per message.
struct MessageHandler {
  void operator()(int error_class, int error_number, std::string_view text) const {
    switch (error_class) {
    case CE_Debug:
      WUV_DEBUG("GDAL Debug: {}", text).field("error_code", error_number);
      break;
    case CE_Warning:
      WUV_WARN("GDAL Warning: {}", text).field("desktop", true).field("error_code", error_number);
      break;
    case CE_Failure:
      WUV_ERROR("GDAL Error: {}", text).field("desktop", true).field("error_code", error_number);
      break;
    case CE_Fatal:
      WUV_ERROR("GDAL Fatal: {}", text).field("desktop", true).field("error_code", error_number);
      break;
    default:
      WUV_TRACE("GDAL Note: {}", text).field("error_code", error_number);
      break;
    }
  }
};

// UTF-8 with each malformed byte replaced by U+FFFD.
std::string decode_lossy(const char* raw) {
  if (raw == nullptr) return {};
  std::string_view s(raw);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t c;
    const std::size_t n = wuv::utf8::decode(s, c);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

void CPL_STDCALL trampoline(CPLErr error_class, CPLErrorNum error_number, const char* text) noexcept {
  // Nothing may unwind into the library.
  try {
    const auto* handler = static_cast<const MessageHandler*>(CPLGetErrorHandlerUserData());
    if (handler == nullptr) return;
    int cls = static_cast<int>(error_class);
    if (cls < 0 || cls > 4) cls = 0;
    (*handler)(cls, error_number, decode_lossy(text));
  } catch (...) {
    std::terminate();
  }
}

std::mutex& handler_mutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<MessageHandler> g_installed_handler; // guarded by handler_mutex()

} // namespace

void install_gdal_error_handler() {
  auto handler = std::make_unique<MessageHandler>();
  std::lock_guard lock(handler_mutex());
  CPLSetErrorHandlerEx(trampoline, handler.get());
  // The library points at the new object now, so the old one may go.
  g_installed_handler = std::move(handler);
}

} // namespace wuv_helper::gdal_helper
