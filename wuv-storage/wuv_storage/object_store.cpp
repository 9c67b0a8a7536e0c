#include "wuv_storage/object_store.hpp"

#include <utility>

namespace wuv_storage::object_store {

namespace {

constexpr std::size_t kMaxPartBytes = 255;

// Why `part` cannot be a path part, or empty when it can.
std::string_view part_fault(std::string_view part) {
  if (part.empty()) return "empty path part";
  if (part == "." || part == "..") return "path part \".\" or \"..\"";
  if (part.find('/') != std::string_view::npos) return "path part holds \"/\"";
  if (part.find('\0') != std::string_view::npos) return "path part holds NUL";
  if (part.size() > kMaxPartBytes) return "path part longer than 255 bytes";
  return {};
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out.push_back('/');
    out += part;
  }
  return out;
}

wuv::Report invalid_path(std::string text, std::string_view fault) {
  return wuv::Report(
      ObjectStoreError{ObjectStoreErrorKind::InvalidPath, std::move(text), std::string(fault)});
}

// Object paths come from clients and rows: control bytes and non-ASCII bytes are shown
// escaped so that a message never carries them into a log or a terminal as they are.
void append_escaped(fmt::memory_buffer& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '\\') {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
    } else {
      out.push_back(c);
    }
  }
}

} // namespace

wuv::Result<ObjectPath> ObjectPath::parse(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view part = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (const auto fault = part_fault(part); !fault.empty()) {
      return std::unexpected(invalid_path(std::string(text), fault));
    }
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  ObjectPath path;
  path.parts_ = std::move(parts);
  return path;
}

wuv::Result<ObjectPath> ObjectPath::from_parts(std::vector<std::string> parts) {
  if (parts.empty()) return std::unexpected(invalid_path("", "no path part"));
  for (const auto& part : parts) {
    if (const auto fault = part_fault(part); !fault.empty()) {
      return std::unexpected(invalid_path(join(parts), fault));
    }
  }
  ObjectPath path;
  path.parts_ = std::move(parts);
  return path;
}

std::string ObjectPath::text() const { return join(parts_); }

} // namespace wuv_storage::object_store

fmt::format_context::iterator fmt::formatter<wuv_storage::object_store::ObjectStoreError>::format(
    const wuv_storage::object_store::ObjectStoreError& e, fmt::format_context& ctx) const {
  using wuv_storage::object_store::ObjectStoreErrorKind;
  fmt::memory_buffer out;
  const auto append = [&out](std::string_view s) { out.append(s.data(), s.data() + s.size()); };
  switch (e.kind) {
  case ObjectStoreErrorKind::NotFound: append("object not found"); break;
  case ObjectStoreErrorKind::AlreadyExists: append("object already exists"); break;
  case ObjectStoreErrorKind::InvalidPath: append("invalid object path"); break;
  case ObjectStoreErrorKind::TooLarge: append("object too large"); break;
  case ObjectStoreErrorKind::Io: append("object store failure"); break;
  case ObjectStoreErrorKind::NotImplemented:
    append("operation not offered by the object store");
    break;
  default: append("object store failure"); break;
  }
  if (!e.path.empty() || e.kind == ObjectStoreErrorKind::InvalidPath) {
    append(" at \"");
    wuv_storage::object_store::append_escaped(out, e.path);
    append("\"");
  }
  if (!e.detail.empty()) {
    append(": ");
    wuv_storage::object_store::append_escaped(out, e.detail);
  }
  return fmt::formatter<std::string_view>::format(std::string_view(out.data(), out.size()), ctx);
}
