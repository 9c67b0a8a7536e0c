// The object store under the tile store: named byte objects addressed by validated paths,
// over a directory or held in memory. Every name that reaches a store (from a client, a
// database row or a configuration) goes through ObjectPath first, so no path can leave the
// store's root. Implementations are safe for concurrent use from any thread; all calls block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"

namespace wuv_storage::object_store {

// Why an object-store call failed. Display texts name the object path.
enum class ObjectStoreErrorKind : std::uint8_t {
  NotFound,       // no object at the path
  AlreadyExists,  // create-if-absent found an object
  InvalidPath,    // a path part is empty, ".", "..", holds "/" or NUL, or is too long
  TooLarge,       // a stored object is larger than the caller's bound allows
  Io,             // the file system failed (errno text in `detail`)
  NotImplemented, // the store does not offer the operation
};
WUV_TEXT_ENUM(ObjectStoreErrorKind, NotFound, AlreadyExists, InvalidPath, TooLarge, Io,
              NotImplemented)

struct ObjectStoreError {
  ObjectStoreErrorKind kind = ObjectStoreErrorKind::Io;
  std::string path;   // the object path as text ("a/b.bin")
  std::string detail; // system error text or other detail; may be empty
};
WUV_TEXT_RECORD(ObjectStoreError, kind, path, detail)

// A relative object path: one or more parts, each non-empty, not "." or "..", free of "/"
// and NUL, at most 255 bytes. Built only through parse/from_parts, so a held value is valid.
// The stores also refuse (InvalidPath) parts named like their temporary files,
// ".{name}.{16 lower-case hex digits}.tmp"; an object and a directory never share a path
// (writing where one is in the way fails with an Io error).
class ObjectPath {
public:
  // Splits at every "/"; fails with InvalidPath on an invalid part (also for "", "/a", "a/").
  static wuv::Result<ObjectPath> parse(std::string_view text);
  static wuv::Result<ObjectPath> from_parts(std::vector<std::string> parts);

  const std::vector<std::string>& parts() const noexcept { return parts_; }
  // The parts joined with "/".
  std::string text() const;

  friend bool operator==(const ObjectPath&, const ObjectPath&) = default;

private:
  std::vector<std::string> parts_;
};

// An upload written in parts, in order; complete() makes the object visible at once, abort()
// leaves nothing behind. Dropping an unfinished upload aborts it.
class MultipartUpload {
public:
  virtual ~MultipartUpload() = default;
  virtual wuv::Result<void> put_part(std::span<const std::byte> bytes) = 0;
  virtual wuv::Result<void> complete() = 0;
  virtual wuv::Result<void> abort() = 0;
};

struct ObjectMeta {
  std::string path; // "/"-joined
  std::uint64_t size = 0;
};
WUV_TEXT_RECORD(ObjectMeta, path, size)

class ObjectStore {
public:
  virtual ~ObjectStore() = default;

  // Creates an empty object; AlreadyExists when one is there (the only uniqueness guarantee
  // name reservation relies on).
  virtual wuv::Result<void> create_if_absent(const ObjectPath& path) = 0;
  // Replaces the object whole: readers see the old or the new bytes, never a part.
  virtual wuv::Result<void> put(const ObjectPath& path, std::span<const std::byte> bytes) = 0;
  // The whole object; TooLarge when it holds more than `max_size` bytes (checked before
  // anything is read).
  virtual wuv::Result<std::vector<std::byte>> get(const ObjectPath& path,
                                                  std::uint64_t max_size = UINT64_MAX) = 0;
  // Removes exactly one object; NotFound when it is absent (also for a directory).
  virtual wuv::Result<void> remove(const ObjectPath& path) = 0;
  virtual wuv::Result<ObjectMeta> head(const ObjectPath& path) = 0;
  // Replaces `to` whole with the bytes of `from`; NotFound when `from` is absent.
  virtual wuv::Result<void> copy(const ObjectPath& from, const ObjectPath& to) = 0;
  virtual wuv::Result<std::unique_ptr<MultipartUpload>> put_multipart(const ObjectPath& path) = 0;
  // Every object below the root, "/"-joined, sorted; unfinished writes are left out.
  virtual wuv::Result<std::vector<ObjectMeta>> list() = 0;
};

} // namespace wuv_storage::object_store

template <>
struct fmt::formatter<wuv_storage::object_store::ObjectStoreError>
    : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const wuv_storage::object_store::ObjectStoreError& e,
                                       fmt::format_context& ctx) const;
};
