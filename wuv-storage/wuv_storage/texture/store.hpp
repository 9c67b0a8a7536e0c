// The writer of a geometry's first texture image: streams the received chunks into a new
// object of the tile store's object store and, when released unrecorded, aborts an
// unfinished upload in the background. Also copies a texture object for another geometry.
// One request uses a writer at a time; all calls block.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_storage/object_store.hpp"
#include "wuv_storage/texture/writer.hpp"

namespace wuv_storage::texture::store {

inline constexpr std::string_view kLogTarget = "wuv_storage::texture::store";

struct CopiedTexture;

class TextureStore {
public:
  // Names a new object "{geometry_id}_{uuid}" at the store's root and starts a multipart
  // upload there.
  static wuv::Result<TextureStore> create(std::shared_ptr<object_store::ObjectStore> store,
                                          std::int64_t geometry_id, WriterOptions options = {});

  TextureStore(TextureStore&&) noexcept = default;
  TextureStore& operator=(TextureStore&& other) noexcept;
  TextureStore(const TextureStore&) = delete;
  TextureStore& operator=(const TextureStore&) = delete;
  // Unless marked stored, aborts a still open upload (see WriterOptions::cleanup_pool for
  // where); a failed abort is only logged. A completed, unmarked upload stays in the store.
  ~TextureStore();

  // Sends the next chunk; logs the running total at DEBUG.
  wuv::Result<void> write_chunk(std::span<const std::byte> chunk);
  // Called once, with the size the client announced: completes the upload when exactly that
  // many bytes were written, else aborts it and fails. No upload is held afterwards.
  wuv::Result<void> finish(std::uint64_t expected_size);
  // After a successful finish and after the texture record was written.
  void mark_stored() noexcept { stored_ = true; }

  // The object name (and object path) of the new texture.
  const std::string& name() const noexcept { return state_.name; }
  std::uint64_t bytes_written() const noexcept { return state_.bytes_written; }

private:
  friend wuv::Result<CopiedTexture> copy(std::shared_ptr<object_store::ObjectStore>, std::int64_t,
                                         std::string_view);
  explicit TextureStore(UploadState state) : state_(std::move(state)) {}
  void release() noexcept;

  UploadState state_;
  bool stored_ = false; // recorded: nothing to clean up
};

struct CopiedTexture {
  std::string name; // the new object's name
  std::uint64_t size = 0;
};
WUV_TEXT_RECORD(CopiedTexture, name, size)

// Copies the texture object `existing_name` to a new object named for `target_geometry_id`
// and returns the new name and its size. No multipart upload stays open.
wuv::Result<CopiedTexture> copy(std::shared_ptr<object_store::ObjectStore> store,
                                std::int64_t target_geometry_id, std::string_view existing_name);

} // namespace wuv_storage::texture::store
