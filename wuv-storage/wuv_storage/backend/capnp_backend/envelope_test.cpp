#include "wuv_storage/backend/capnp_backend/envelope.hpp"

#include <string>
#include <vector>

#include <capnp/any.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_storage/storage_error.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::backend::capnp_backend {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kFile = "g/tile.bin";

// Writes the message and decodes it again, as a reader gets it.
std::shared_ptr<const DecodedTile> round_trip(capnp::MessageBuilder& message) {
  const Context context = wuv_storage::testing::memory_context();
  auto written = write_tile_object(message, context, "g", "tile");
  EXPECT_TRUE(written);
  auto decoded = read_tile_object(context, *written);
  EXPECT_TRUE(decoded) << decoded.error().full();
  return *decoded;
}

// The root's data section, for writing values no writer produces.
kj::ArrayPtr<capnp::byte> root_data(capnp::MessageBuilder& message) {
  return capnp::AnyStruct::Builder(message.getRoot<schema::TileMessage>()).getDataSection();
}

const StorageError& storage_error_of(const wuv::Report& report) {
  const auto* error = report.root_as<StorageError>();
  if (error == nullptr) ADD_FAILURE() << "not a storage error: " << report.full();
  static const StorageError none{};
  return error == nullptr ? none : *error;
}

TEST(TileEnvelope, WritersStartWithVersionOneAndTheMemberTag) {
  capnp::MallocMessageBuilder message(kFirstSegmentWords);
  start_member<TileContent::SplitNodes>(message);
  auto root = message.getRoot<schema::TileMessage>().asReader();
  EXPECT_EQ(root.getSchemaVersion(), 1);
  EXPECT_EQ(root.getContent().which(), schema::TileMessage::Content::SPLIT_NODES);
}

TEST(TileEnvelope, VersionOtherThanOneIsAMismatch) {
  for (std::uint16_t version : {0, 2, 65535}) {
    capnp::MallocMessageBuilder message;
    start_member<TileContent::RegionFlags>(message);
    message.getRoot<schema::TileMessage>().setSchemaVersion(version);
    auto tile = round_trip(message);
    wuv::testing::TraceRecorder recorder("trace");
    auto member = read_member<TileContent::RegionFlags>(*tile, kFile, "wrong");
    ASSERT_FALSE(member);
    const auto* mismatch =
        std::get_if<storage_error::SchemaVersionMismatch>(&storage_error_of(member.error()));
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->old_version, version);
    EXPECT_EQ(mismatch->new_version, 1);
    EXPECT_TRUE(recorder.lines().empty());

    // The mesh reader does not look at the version.
    auto unchecked = read_member<TileContent::RegionFlags>(*round_trip(message), kFile, "wrong",
                                                           VersionCheck::Skip);
    EXPECT_TRUE(unchecked) << version;
  }
}

TEST(TileEnvelope, RootWithoutDataSectionReadsAsVersionZeroPropertyTile) {
  capnp::MallocMessageBuilder message;
  message.initRoot<schema::FlagTileBytes>(); // no data words, one pointer
  auto tile = round_trip(message);
  auto checked = read_member<TileContent::Geometry>(*tile, kFile, "wrong");
  ASSERT_FALSE(checked);
  EXPECT_TRUE(
      std::holds_alternative<storage_error::SchemaVersionMismatch>(storage_error_of(checked.error())));

  wuv::testing::TraceRecorder recorder("error");
  auto unchecked = read_member<TileContent::Geometry>(
      *round_trip(message), kFile, "Expected geometry, but found property tile", VersionCheck::Skip);
  ASSERT_FALSE(unchecked);
  const auto* corrupted =
      std::get_if<storage_error::FileCorrupted>(&storage_error_of(unchecked.error()));
  ASSERT_NE(corrupted, nullptr);
  EXPECT_EQ(corrupted->filename, kFile);
  EXPECT_THAT(recorder.messages(), ElementsAre("Expected geometry, but found property tile"));
}

TEST(TileEnvelope, DiscriminantOutsideTheFormatNamesTheValue) {
  for (std::uint16_t tag : {6, 7, 65535}) {
    capnp::MallocMessageBuilder message;
    start_member<TileContent::SplitFace>(message);
    auto data = root_data(message);
    data[2] = static_cast<capnp::byte>(tag & 0xff);
    data[3] = static_cast<capnp::byte>(tag >> 8);
    auto tile = round_trip(message);
    auto member = read_member<TileContent::SplitFace>(*tile, kFile, "wrong");
    ASSERT_FALSE(member);
    EXPECT_TRUE(member.error().root_is<DecodeError>());
    EXPECT_EQ(member.error().display(),
              fmt::format("Union discriminant {} is not part of the tile format", tag));
  }
}

TEST(TileEnvelope, AnotherMemberIsLoggedAndReportedAsCorruptFile) {
  capnp::MallocMessageBuilder message;
  start_member<TileContent::RegionFlags>(message).initBytes(3);
  auto tile = round_trip(message);
  wuv::testing::TraceRecorder recorder("error");
  auto member = read_member<TileContent::NodeFlags>(
      *tile, kFile, "Expected node flags, but found a different tile type.");
  ASSERT_FALSE(member);
  EXPECT_EQ(member.error().display(), "Corrupt file: 'g/tile.bin'");
  EXPECT_THAT(recorder.lines(),
              ElementsAre("ERROR wuv_storage::backend::capnp_backend: Expected node flags, but "
                          "found a different tile type."));
}

TEST(TileEnvelope, MemberPointerThatIsNotAStructIsACorruptFile) {
  capnp::MallocMessageBuilder message;
  build_envelope(message).initContent().initRegionFlags();
  capnp::AnyStruct::Builder(message.getRoot<schema::TileMessage>())
      .getPointerSection()[0]
      .initAs<capnp::List<std::uint64_t>>(4);
  auto tile = round_trip(message);
  wuv::testing::TraceRecorder recorder("error");
  auto member = read_member<TileContent::RegionFlags>(
      *tile, kFile, "Expected region flags, but found a different tile type.");
  ASSERT_FALSE(member);
  const auto* corrupted =
      std::get_if<storage_error::FileCorrupted>(&storage_error_of(member.error()));
  ASSERT_NE(corrupted, nullptr);
  EXPECT_EQ(corrupted->filename, kFile);
  EXPECT_THAT(recorder.messages(),
              ElementsAre("Expected region flags, but found a different tile type."));
}

TEST(TileEnvelope, NullMemberReadsAsEmptyMember) {
  capnp::MallocMessageBuilder message;
  auto root = build_envelope(message);
  root.initContent().initSplitFace();
  capnp::AnyStruct::Builder(kj::mv(root)).getPointerSection()[0].clear();
  auto tile = round_trip(message);
  auto member = read_member<TileContent::SplitFace>(*tile, kFile, "wrong");
  ASSERT_TRUE(member) << member.error().full();
  EXPECT_EQ(member->getCellIndices().size(), 0u);
}

TEST(TileEnvelope, RootThatIsNotAStructIsADecodingFailure) {
  capnp::MallocMessageBuilder message;
  message.initRoot<capnp::AnyPointer>().initAs<capnp::List<std::uint64_t>>(2);
  auto tile = round_trip(message);
  auto member = read_member<TileContent::Property>(*tile, kFile, "wrong");
  ASSERT_FALSE(member);
  EXPECT_TRUE(member.error().root_is<DecodeError>()) << member.error().full();
}

TEST(TileEnvelope, ElevationAndPropertyTilesShareTheirMember) {
  capnp::MallocMessageBuilder message;
  start_member<TileContent::Property>(message).initFloat64Dense();
  auto tile = round_trip(message);
  auto member = read_member<TileContent::Property>(*tile, kFile, "wrong");
  ASSERT_TRUE(member);
  EXPECT_EQ(member->which(), schema::PropertyValueSet::FLOAT64_DENSE);
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
