#include "wuv_storage/texture/update.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "wuv/trace.hpp"

namespace wuv_storage::texture::update {

wuv::Result<TextureUpdate> TextureUpdate::create(std::shared_ptr<object_store::ObjectStore> store,
                                                 std::int64_t geometry_id,
                                                 std::string replaced_name, WriterOptions options) {
  return TextureUpdate(WUV_TRY(open_upload(std::move(store), geometry_id, options)),
                       std::move(replaced_name));
}

TextureUpdate& TextureUpdate::operator=(TextureUpdate&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    replaced_name_ = std::move(other.replaced_name_);
    file_to_remove_ = std::exchange(other.file_to_remove_, std::nullopt);
  }
  return *this;
}

TextureUpdate::~TextureUpdate() { release(); }

void TextureUpdate::release() noexcept {
  if (!state_.store) return; // moved from
  auto store = std::move(state_.store);
  if (auto file = std::exchange(file_to_remove_, std::nullopt)) {
    run_detached(state_.options.cleanup_pool, [store, file = std::move(*file)]() {
      try {
        // The name comes from a database row: it is validated as an object path first.
        auto path = object_store::ObjectPath::parse(file);
        wuv::Result<void> removed =
            path ? store->remove(*path) : wuv::Result<void>(std::unexpected(path.error()));
        if (!removed) WUV_ERROR("Cannot remove texture file").field("e", removed.error().display());
      } catch (...) {
        // A detached clean-up only logs; nothing may escape to the pool's thread.
      }
    });
    return;
  }
  if (!state_.upload) return;
  run_detached(state_.options.cleanup_pool, [upload = std::move(state_.upload)]() mutable {
    try {
      if (auto cleaned = clean_up(std::move(upload)); !cleaned) {
        WUV_ERROR("Cannot remove texture file").field("e", cleaned.error().display());
      }
    } catch (...) {
    }
  });
}

wuv::Result<void> TextureUpdate::write_chunk(std::span<const std::byte> chunk) {
  const std::uint64_t total = WUV_TRY(texture::write_chunk(state_, chunk));
  WUV_DEBUG("@Written {} bytes so far.", total);
  return {};
}

wuv::Result<void> TextureUpdate::finish(std::uint64_t expected_size) {
  return texture::finish(state_, expected_size);
}

PendingReplacement::PendingReplacement(TextureUpdate writer,
                                       wuv_database::core::texture::Texture current,
                                       std::string original_file_name)
    : writer_(std::move(writer)), current_(std::move(current)),
      original_file_name_(std::move(original_file_name)) {}

wuv_database::core::texture::TextureReplacement PendingReplacement::replacement() const {
  // The record's size column is signed; no texture written through a stream comes near it.
  const auto size = static_cast<std::int64_t>(
      std::min<std::uint64_t>(writer_.bytes_written(), std::numeric_limits<std::int64_t>::max()));
  return {current_, size, original_file_name_, writer_.name()};
}

} // namespace wuv_storage::texture::update
