#include "wuv_storage/backend/capnp_backend/envelope.hpp"

#include <string>

#include "wuv/trace.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {

schema::TileMessage::Builder build_envelope(capnp::MessageBuilder& message) {
  auto root = message.initRoot<schema::TileMessage>();
  root.setSchemaVersion(kSchemaVersion);
  return root;
}

wuv::Result<schema::TileMessage::Reader> read_envelope(const DecodedTile& tile,
                                                       VersionCheck check) {
  try {
    auto root = tile.message().getRoot<schema::TileMessage>();
    if (check == VersionCheck::Require) {
      const std::uint16_t version = root.getSchemaVersion();
      if (version != kSchemaVersion) {
        return std::unexpected(wuv::Report(StorageError{storage_error::SchemaVersionMismatch{
            .old_version = version, .new_version = kSchemaVersion}}));
      }
    }
    const auto tag = static_cast<std::uint16_t>(root.getContent().which());
    if (tag > kMaxContentTag) return std::unexpected(discriminant_not_in_format(tag));
    return root;
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

wuv::Report wrong_member(std::string_view message, std::string_view filename) {
  WUV_ERROR("{}", message);
  return wuv::Report(StorageError{storage_error::FileCorrupted{.filename = std::string(filename)}});
}

} // namespace wuv_storage::backend::capnp_backend
