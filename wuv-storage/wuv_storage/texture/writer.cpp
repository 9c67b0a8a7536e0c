#include "wuv_storage/texture/writer.hpp"

#include <utility>

#include <fmt/format.h>

#include "wuv/blocking.hpp"
#include "wuv_database/versioning/lock.hpp"

namespace wuv_storage::texture {

std::string texture_object_name(std::int64_t geometry_id, std::string_view uuid) {
  return fmt::format("{}_{}", geometry_id, uuid);
}

wuv::Result<UploadState> open_upload(std::shared_ptr<object_store::ObjectStore> store,
                                     std::int64_t geometry_id, WriterOptions options) {
  // A version-4 UUID from the operating system's cryptographic random source.
  const std::string uuid = WUV_TRY(wuv_database::versioning::lock::new_secret());
  UploadState state;
  state.name = texture_object_name(geometry_id, uuid);
  state.path = WUV_TRY(object_store::ObjectPath::parse(state.name));
  state.upload = WUV_TRY(store->put_multipart(state.path));
  state.store = std::move(store);
  state.options = options;
  return state;
}

namespace {

// Aborts the upload and reports `failure`, or the abort's own error when the abort fails.
wuv::Report abort_with(UploadState& state, std::string_view failure) {
  if (auto aborted = clean_up(std::move(state.upload)); !aborted) return std::move(aborted).error();
  return wuv::Report::message(std::string(failure));
}

} // namespace

wuv::Result<std::uint64_t> write_chunk(UploadState& state, std::span<const std::byte> chunk) {
  if (!state.upload) return std::unexpected(wuv::Report::message(std::string(kUploadNotOpen)));
  if (const auto& announced = state.options.announced_size;
      announced && chunk.size() > *announced - state.bytes_written) {
    return std::unexpected(abort_with(state, kSizesDoNotMatch));
  }
  WUV_TRY(state.upload->put_part(chunk));
  state.bytes_written += chunk.size();
  return state.bytes_written;
}

wuv::Result<void> finish(UploadState& state, std::uint64_t expected_size) {
  if (!state.upload) return std::unexpected(wuv::Report::message(std::string(kUploadNotOpen)));
  if (state.bytes_written != expected_size) {
    return std::unexpected(abort_with(state, kSizesDoNotMatch));
  }
  auto upload = std::move(state.upload);
  return upload->complete();
}

wuv::Result<void> clean_up(std::unique_ptr<object_store::MultipartUpload> upload) {
  if (!upload) return {};
  return upload->abort();
}

void run_detached(wuv::blocking::BlockingPool* pool, std::move_only_function<void()> job) {
  if (pool == nullptr) {
    job();
    return;
  }
  pool->submit(std::move(job));
}

} // namespace wuv_storage::texture
