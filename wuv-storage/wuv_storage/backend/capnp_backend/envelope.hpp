// The envelope of every tile message: the root TileMessage with the schema version and the
// union `content` that says which kind of tile the object holds. Writers start their message
// with build_envelope; readers get their member through read_member / open_tile, which make
// the checks every reader makes before touching the member. Backend .cpp files only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/tile.capnp.h"

namespace wuv_storage::backend::capnp_backend {

inline constexpr std::uint16_t kSchemaVersion = 1;

// The discriminant values of `content`, fixed by stored tiles. Elevation tiles are property
// tiles. Values above SplitFace are not part of the format.
enum class TileContent : std::uint16_t {
  Property = 0,
  Geometry = 1,
  RegionFlags = 2,
  NodeFlags = 3,
  SplitNodes = 4,
  SplitFace = 5,
};
inline constexpr std::uint16_t kMaxContentTag = 5;

// The mesh reader reads tiles of any schema version; every other reader requires version 1.
enum class VersionCheck : std::uint8_t { Require, Skip };

// The member struct of each content kind and how to read or start it.
template <TileContent K>
struct ContentMember;
template <>
struct ContentMember<TileContent::Property> {
  using Type = schema::PropertyValueSet;
  static Type::Reader get(schema::TileMessage::Reader r) { return r.getContent().getProperty(); }
  static Type::Builder init(schema::TileMessage::Builder b) { return b.initContent().initProperty(); }
};
template <>
struct ContentMember<TileContent::Geometry> {
  using Type = schema::TileGeometry;
  static Type::Reader get(schema::TileMessage::Reader r) { return r.getContent().getGeometry(); }
  static Type::Builder init(schema::TileMessage::Builder b) { return b.initContent().initGeometry(); }
};
template <>
struct ContentMember<TileContent::RegionFlags> {
  using Type = schema::FlagTileBytes;
  static Type::Reader get(schema::TileMessage::Reader r) { return r.getContent().getRegionFlags(); }
  static Type::Builder init(schema::TileMessage::Builder b) { return b.initContent().initRegionFlags(); }
};
template <>
struct ContentMember<TileContent::NodeFlags> {
  using Type = schema::FlagTileBytes;
  static Type::Reader get(schema::TileMessage::Reader r) { return r.getContent().getNodeFlags(); }
  static Type::Builder init(schema::TileMessage::Builder b) { return b.initContent().initNodeFlags(); }
};
template <>
struct ContentMember<TileContent::SplitNodes> {
  using Type = schema::SplitNodes;
  static Type::Reader get(schema::TileMessage::Reader r) { return r.getContent().getSplitNodes(); }
  static Type::Builder init(schema::TileMessage::Builder b) { return b.initContent().initSplitNodes(); }
};
template <>
struct ContentMember<TileContent::SplitFace> {
  using Type = schema::SplitFaceCells;
  static Type::Reader get(schema::TileMessage::Reader r) { return r.getContent().getSplitFace(); }
  static Type::Builder init(schema::TileMessage::Builder b) { return b.initContent().initSplitFace(); }
};

// Starts a tile message: the root with schemaVersion 1. The caller then sets the content
// member, e.g. `start_member<TileContent::Geometry>(message)` does both.
schema::TileMessage::Builder build_envelope(capnp::MessageBuilder& message);

template <TileContent K>
typename ContentMember<K>::Type::Builder start_member(capnp::MessageBuilder& message) {
  return ContentMember<K>::init(build_envelope(message));
}

// Reads the root once and checks it: the schema version (unless skipped; SchemaVersionMismatch
// {found, 1}) and that the content discriminant is part of the format (the decoder's
// not-in-format error naming the value). Decoding failures become reports.
wuv::Result<schema::TileMessage::Reader> read_envelope(const DecodedTile& tile,
                                                       VersionCheck check);

// Logs `message` at ERROR and returns StorageError FileCorrupted{filename}: what a reader does
// when the tile holds another member than its own, or its member cannot be read as a struct.
wuv::Report wrong_member(std::string_view message, std::string_view filename);

// The member of kind K of the tile, after the checks of read_envelope. Another member, or a
// member pointer that is not a struct, gives `wrong_member(wrong_member_message, filename)`;
// `filename` is the tile row's file name.
template <TileContent K>
wuv::Result<typename ContentMember<K>::Type::Reader> read_member(
    const DecodedTile& tile, std::string_view filename, std::string_view wrong_member_message,
    VersionCheck check = VersionCheck::Require) {
  auto root = WUV_TRY(read_envelope(tile, check));
  if (static_cast<std::uint16_t>(root.getContent().which()) != static_cast<std::uint16_t>(K)) {
    return std::unexpected(wrong_member(wrong_member_message, filename));
  }
  try {
    return ContentMember<K>::get(root);
  } catch (const kj::Exception&) {
    return std::unexpected(wrong_member(wrong_member_message, filename));
  }
}

// A tile read from the store with its member; `member` borrows from `tile`.
template <TileContent K>
struct OpenedTile {
  std::shared_ptr<const DecodedTile> tile;
  typename ContentMember<K>::Type::Reader member;
};

// What every reader does first: check the row's storage kind, read and decode the object
// named by `stored`, check the envelope and return the member (file name in errors:
// `stored.identifier`).
template <TileContent K>
wuv::Result<OpenedTile<K>> open_tile(const Context& context, std::uint16_t storage_kind,
                                     const WriteResult& stored,
                                     std::string_view wrong_member_message,
                                     VersionCheck check = VersionCheck::Require) {
  WUV_TRY(check_storage_kind(storage_kind));
  auto tile = WUV_TRY(read_tile_object(context, stored));
  auto member = WUV_TRY(read_member<K>(*tile, stored.identifier, wrong_member_message, check));
  return OpenedTile<K>{std::move(tile), member};
}

} // namespace wuv_storage::backend::capnp_backend
