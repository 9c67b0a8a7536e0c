#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"

#include <limits>
#include <utility>

#include <capnp/serialize.h>
#include <fmt/format.h>

#include "wuv/text.hpp"
#include "wuv/trace.hpp"
#include "wuv_storage/object_store/names.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {

namespace {

using object_store::ObjectPath;
using object_store::ObjectStoreError;
using object_store::ObjectStoreErrorKind;

bool is_already_exists(const wuv::Report& report) {
  const auto* error = report.root_as<ObjectStoreError>();
  return error != nullptr && error->kind == ObjectStoreErrorKind::AlreadyExists;
}

std::string candidate_name(const std::string& prefix, std::optional<std::uint64_t> index,
                           std::string_view extension) {
  if (!index) return fmt::format("{}.{}", prefix, extension);
  return fmt::format("{}_{}.{}", prefix, *index, extension);
}

// The largest packed form of a message of `size` unpacked bytes: each 8-byte word packs to at
// most 10 bytes. Anything larger is damaged and is refused before it is read into memory.
std::uint64_t packed_bound(std::uint64_t size) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t quarter = size / 4;
  if (size > kMax - quarter - 64) return kMax;
  return size + quarter + 64;
}

} // namespace

std::unique_ptr<capnp::MallocMessageBuilder> new_message_builder() {
  return std::make_unique<capnp::MallocMessageBuilder>(kFirstSegmentWords);
}

wuv::Report report_from_exception(const kj::Exception& exception) {
  return wuv::Report(DecodeError{std::string(exception.getDescription().cStr())});
}

wuv::Report discriminant_not_in_format(std::uint16_t value) {
  return wuv::Report(
      DecodeError{fmt::format("Union discriminant {} is not part of the tile format", value)});
}

wuv::Result<std::string> reserve_object_name(const Context& context, std::string_view directory,
                                             std::string_view kind_word,
                                             std::string_view extension) {
  const std::string prefix = fmt::format("{}/{}", object_store::sanitize_path_part(directory),
                                         object_store::sanitize_path_part(kind_word));
  auto& counters = *context.dir_counter;
  // No recorded index: start with the name without a number.
  std::optional<std::uint64_t> index = counters.get(prefix);
  for (;;) {
    if (index && *index > kMaxNameIndex) return std::unexpected(wuv::Report::message("No valid name found"));
    const std::uint64_t next = index ? *index + 1 : 0;
    std::string name = candidate_name(prefix, index, extension);
    auto path = WUV_TRY(ObjectPath::parse(name));
    // Claim the candidate before asking the store, so that writers of this process that look
    // up the prefix meanwhile move on to the next index instead of racing for this one.
    counters.set(prefix, next);
    auto created = context.store->create_if_absent(path);
    if (created) return name;
    if (!is_already_exists(created.error())) return std::unexpected(std::move(created).error());
    index = next;
  }
}

wuv::Result<WriteResult> write_tile_object(capnp::MessageBuilder& message, const Context& context,
                                           std::string_view directory,
                                           std::string_view kind_word) {
  std::uint64_t size = 0;
  kj::Array<kj::byte> packed;
  try {
    size = capnp::computeSerializedSizeInWords(message) * sizeof(capnp::word);
    kj::VectorOutputStream out(size);
    capnp::writePackedMessage(out, message);
    auto written = out.getArray();
    packed = kj::heapArray<kj::byte>(written);
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  auto name = WUV_TRY(reserve_object_name(context, directory, kind_word, kTileExtension));
  auto path = WUV_TRY(ObjectPath::parse(name));
  WUV_TRY(context.store->put(
      path, std::span<const std::byte>(reinterpret_cast<const std::byte*>(packed.begin()),
                                       packed.size())));
  return WriteResult{.identifier = std::move(name), .original_name = {}, .size = size,
                     .corresponding_id = {}};
}

DecodedTile::DecodedTile(std::vector<std::byte> bytes, std::uint64_t size)
    : bytes_(std::move(bytes)),
      input_(kj::ArrayPtr<const kj::byte>(reinterpret_cast<const kj::byte*>(bytes_.data()),
                                          bytes_.size())) {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = size / sizeof(capnp::word);
  options.nestingLimit = kNestingLimit;
  reader_ = std::make_unique<capnp::PackedMessageReader>(input_, options);
  // Later segments are otherwise read on first access (or skipped in the destructor): read
  // them all now so that a truncated object fails here.
  for (capnp::uint i = 0; reader_->getSegment(i) != nullptr; ++i) {
  }
}

DecodedTile::~DecodedTile() noexcept {
  try {
    reader_.reset();
  } catch (...) {
    // Every segment was read at construction; a reader whose construction failed is never
    // kept, so nothing is left to fail here.
  }
}

wuv::Result<std::shared_ptr<const DecodedTile>> DecodedTile::decode(std::vector<std::byte> bytes,
                                                                     std::uint64_t size) {
  try {
    return std::shared_ptr<const DecodedTile>(new DecodedTile(std::move(bytes), size));
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

wuv::Result<std::shared_ptr<const DecodedTile>> read_tile_object(const Context& context,
                                                                 const WriteResult& tile) {
  auto path = WUV_TRY(ObjectPath::parse(tile.identifier));
  auto bytes = WUV_TRY(context.store->get(path, packed_bound(tile.size)));
  return DecodedTile::decode(std::move(bytes), tile.size);
}

wuv::Result<void> check_storage_kind(std::uint16_t stored) {
  if (stored == static_cast<std::uint16_t>(StorageKind::UncompressedCapnp)) return {};
  const auto stored_kind = static_cast<StorageKind>(stored);
  WUV_ERROR("Mismatched Backend type: Tile was stored with {}, but the current backend is {}",
            wuv::dbg(stored_kind), wuv::dbg(StorageKind::UncompressedCapnp));
  return std::unexpected(wuv::Report(StorageError{storage_error::InvalidBackend{
      .stored_with = stored_kind, .load_with = StorageKind::UncompressedCapnp}}));
}

wuv::Result<void> remove_tile(const Context& context, WriteResult tile) {
  const auto span = WUV_INFO_SPAN("remove_tile").entered();
  auto path = WUV_TRY(ObjectPath::parse(tile.identifier));
  return context.store->remove(path);
}

} // namespace wuv_storage::backend::capnp_backend
