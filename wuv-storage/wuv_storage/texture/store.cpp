#include "wuv_storage/texture/store.hpp"

#include <exception>
#include <utility>

#include "wuv/trace.hpp"

namespace wuv_storage::texture::store {

wuv::Result<TextureStore> TextureStore::create(std::shared_ptr<object_store::ObjectStore> store,
                                               std::int64_t geometry_id, WriterOptions options) {
  return TextureStore(WUV_TRY(open_upload(std::move(store), geometry_id, options)));
}

TextureStore& TextureStore::operator=(TextureStore&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    stored_ = other.stored_;
  }
  return *this;
}

TextureStore::~TextureStore() { release(); }

void TextureStore::release() noexcept {
  if (stored_ || !state_.upload) return;
  run_detached(state_.options.cleanup_pool, [upload = std::move(state_.upload)]() mutable {
    try {
      if (auto cleaned = clean_up(std::move(upload)); !cleaned) {
        WUV_ERROR("Failed to cleanup texture: {}", cleaned.error().display());
      }
    } catch (...) {
      // A detached clean-up only logs; nothing may escape to the pool's thread.
    }
  });
}

wuv::Result<void> TextureStore::write_chunk(std::span<const std::byte> chunk) {
  const std::uint64_t total = WUV_TRY(texture::write_chunk(state_, chunk));
  WUV_DEBUG("@Written {} bytes so far.", total);
  return {};
}

wuv::Result<void> TextureStore::finish(std::uint64_t expected_size) {
  return texture::finish(state_, expected_size);
}

wuv::Result<CopiedTexture> copy(std::shared_ptr<object_store::ObjectStore> store,
                                std::int64_t target_geometry_id, std::string_view existing_name) {
  const auto from = WUV_TRY(object_store::ObjectPath::parse(existing_name));
  TextureStore target = WUV_TRY(TextureStore::create(store, target_geometry_id));
  // Only the name is needed: the upload that creation opened is closed at once.
  WUV_TRY(clean_up(std::move(target.state_.upload)));
  WUV_TRY(store->copy(from, target.state_.path));
  const auto meta = WUV_TRY(store->head(target.state_.path));
  return CopiedTexture{target.name(), meta.size};
}

} // namespace wuv_storage::texture::store
