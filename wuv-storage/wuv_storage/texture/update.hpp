// The writer of a replacement texture image: streams the received chunks into a new object
// and, when released, either removes the replaced object (after the new record was
// committed) or aborts its own unfinished upload, in the background. PendingReplacement
// hands a finished writer to the database closure that rewrites the texture record.
// One request uses a writer at a time; all calls block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_database/core/texture.hpp"
#include "wuv_storage/object_store.hpp"
#include "wuv_storage/texture/writer.hpp"

namespace wuv_storage::texture::update {

inline constexpr std::string_view kLogTarget = "wuv_storage::texture::update";

class TextureUpdate {
public:
  // Names a new object "{geometry_id}_{uuid}" at the store's root and starts a multipart
  // upload there; `replaced_name` is the object of the texture being replaced.
  static wuv::Result<TextureUpdate> create(std::shared_ptr<object_store::ObjectStore> store,
                                           std::int64_t geometry_id, std::string replaced_name,
                                           WriterOptions options = {});

  TextureUpdate(TextureUpdate&&) noexcept = default;
  TextureUpdate& operator=(TextureUpdate&& other) noexcept;
  TextureUpdate(const TextureUpdate&) = delete;
  TextureUpdate& operator=(const TextureUpdate&) = delete;
  // With a file to remove set: removes that object. Otherwise aborts a still open upload.
  // Either runs as WriterOptions::cleanup_pool says; a failure is only logged. The new
  // object stays in any case.
  ~TextureUpdate();

  // Sends the next chunk; logs the running total at DEBUG.
  wuv::Result<void> write_chunk(std::span<const std::byte> chunk);
  // Called once, with the size the client announced: completes the upload when exactly that
  // many bytes were written, else aborts it and fails. No upload is held afterwards.
  wuv::Result<void> finish(std::uint64_t expected_size);
  // After a successful finish and after the new record was committed: the replaced object
  // is removed on release.
  void mark() { file_to_remove_ = replaced_name_; }
  // As mark(), for the object the committed database step reports as replaced.
  void set_path_to_remove(std::string path) { file_to_remove_ = std::move(path); }

  const std::string& name() const noexcept { return state_.name; }
  const std::string& replaced_name() const noexcept { return replaced_name_; }
  std::uint64_t bytes_written() const noexcept { return state_.bytes_written; }

private:
  TextureUpdate(UploadState state, std::string replaced_name)
      : state_(std::move(state)), replaced_name_(std::move(replaced_name)) {}
  void release() noexcept;

  UploadState state_;
  std::string replaced_name_;                 // the object of the texture being replaced
  std::optional<std::string> file_to_remove_; // set once the replacement is recorded
};

// A finished replacement on its way into the database: the database closure
// (wuv_database::core::texture::run_texture_update) takes it whole, reads the values, and
// after its commit names the replaced object, which the writer removes when the closure
// drops it.
class PendingReplacement {
public:
  // `current`: the texture record as read before the new image was written.
  PendingReplacement(TextureUpdate writer, wuv_database::core::texture::Texture current,
                     std::string original_file_name);

  wuv_database::core::texture::TextureReplacement replacement() const;
  void set_path_to_remove(std::string path) { writer_.set_path_to_remove(std::move(path)); }

private:
  TextureUpdate writer_;
  wuv_database::core::texture::Texture current_;
  std::string original_file_name_; // the client's name of the new image
};
static_assert(wuv_database::core::texture::PendingTextureReplacement<PendingReplacement>);

} // namespace wuv_storage::texture::update
