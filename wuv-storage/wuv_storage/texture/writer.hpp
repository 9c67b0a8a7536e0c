// What the first-texture writer and the replacement writer share: the naming of texture
// objects, the open multipart upload with its running byte count and size checks, the
// clean-up of an unfinished upload, and where detached clean-up runs. Used by one request at
// a time; the clean-up it starts may run on a blocking pool's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_storage/object_store.hpp"

namespace wuv::blocking {
class BlockingPool;
}

namespace wuv_storage::texture {

inline constexpr std::string_view kSizesDoNotMatch =
    "Internal error when writing texture file: Sizes do not match.";
inline constexpr std::string_view kUploadNotOpen =
    "Internal error when writing texture file: the upload is not open.";

struct WriterOptions {
  // The size the client announced before the first chunk, when known: a chunk that would
  // take the upload past it is refused (and the upload aborted) as it arrives, so a client
  // cannot make the server store more than it announced.
  std::optional<std::uint64_t> announced_size;
  // Where the clean-up of a released writer runs. Null: synchronously, inside the call that
  // releases the writer (the caller is then on a blocking thread already). The pool must
  // outlive every writer that names it.
  wuv::blocking::BlockingPool* cleanup_pool = nullptr;
};

// "{geometry_id}_{uuid}": the geometry's identifier in decimal, an underscore and the UUID.
std::string texture_object_name(std::int64_t geometry_id, std::string_view uuid);

// The writer state both modules hold. Moved-from states hold no upload.
struct UploadState {
  std::shared_ptr<object_store::ObjectStore> store;
  std::string name; // object name, also its path
  object_store::ObjectPath path;
  std::unique_ptr<object_store::MultipartUpload> upload; // present while open
  std::uint64_t bytes_written = 0;
  WriterOptions options;
};

// Names a new object for the geometry (a fresh random version-4 UUID) and starts a multipart
// upload there; an object-store failure is returned.
wuv::Result<UploadState> open_upload(std::shared_ptr<object_store::ObjectStore> store,
                                     std::int64_t geometry_id, WriterOptions options);

// Sends `chunk` as the next part and returns the new running total. A chunk that would pass
// the announced size aborts the upload and fails with kSizesDoNotMatch (or the abort's error).
wuv::Result<std::uint64_t> write_chunk(UploadState& state, std::span<const std::byte> chunk);

// Completes the upload when exactly `expected_size` bytes were written, else aborts it and
// fails with kSizesDoNotMatch (or the abort's error). Afterwards no upload is held.
wuv::Result<void> finish(UploadState& state, std::uint64_t expected_size);

// Aborts the upload when one is still held; succeeds at once without one.
wuv::Result<void> clean_up(std::unique_ptr<object_store::MultipartUpload> upload);

// Runs `job` on the pool, or at once when `pool` is null. The job must not throw.
void run_detached(wuv::blocking::BlockingPool* pool, std::move_only_function<void()> job);

} // namespace wuv_storage::texture
