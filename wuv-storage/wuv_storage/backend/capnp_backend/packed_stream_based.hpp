// Tile objects: every tile is one packed Cap'n Proto message in one object of the storage
// context's object store. This unit reserves object names, writes built messages, reads and
// decodes objects, checks a tile row's storage kind and removes tile objects. Only the
// backend's .cpp files include it (it pulls in Cap'n Proto). All functions block; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize-packed.h>
#include <kj/exception.h>
#include <kj/io.h>

#include "wuv/report.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"

namespace wuv_storage::backend::capnp_backend {

inline constexpr std::string_view kLogTarget = "wuv_storage::backend::capnp_backend";

// First segment of every tile message builder; later segments grow on demand. Together with
// the build order of the writers this fixes the bytes of one-segment tiles.
inline constexpr unsigned kFirstSegmentWords = 1024;
// Object names run from "{prefix}.bin" through "{prefix}_0.bin" to "{prefix}_999999.bin".
inline constexpr std::uint64_t kMaxNameIndex = 999'999;
inline constexpr std::string_view kTileExtension = "bin";
// Nesting limit of every tile read.
inline constexpr int kNestingLimit = 64;

// The root of a report made from a failure of the message decoder (or encoder): its text is
// the decoder's description.
using DecodeError = wuv::TextError<struct DecodeErrorTag>;

// A fresh builder for one tile message (first segment of kFirstSegmentWords words).
std::unique_ptr<capnp::MallocMessageBuilder> new_message_builder();

// The report of a failure the message library threw (decoding limits, truncation, bad
// pointers): a DecodeError with the library's description.
wuv::Report report_from_exception(const kj::Exception& exception);

// The decoder's failure for a union discriminant the tile format does not know; the text
// names `value`.
wuv::Report discriminant_not_in_format(std::uint16_t value);

// Reserves a new, empty object named "{directory}/{kind_word}.{extension}" or
// "{directory}/{kind_word}_{n}.{extension}" (n from 0 to 999,999) and returns its name. The
// directory and kind word are sanitised into valid path parts first (they may come from
// clients). The name counters give the first candidate; uniqueness rests only on the store's
// create-if-absent, so concurrent writers (here or in other processes) never get the same
// name. Fails with "No valid name found" past index 999,999, or with the store's failure.
wuv::Result<std::string> reserve_object_name(const Context& context, std::string_view directory,
                                             std::string_view kind_word,
                                             std::string_view extension);

// Serialises `message` packed, reserves a name for it and puts the bytes there in one
// replacing put. `size` of the result is the unpacked framing length (segment table plus
// segments), the decoding limit recorded in the tile's row. The message is not used
// afterwards; the caller may drop it. A failed put leaves the empty reserved object behind.
wuv::Result<WriteResult> write_tile_object(capnp::MessageBuilder& message, const Context& context,
                                           std::string_view directory, std::string_view kind_word);

// A decoded tile: the packed bytes, their input stream and the message reader in one heap
// object, so the reader never outlives what it reads. Every segment is read in at decoding,
// so later accesses fail only through limits or bad pointers (kj::Exception, which callers
// turn into reports with report_from_exception).
//
// The traversal limit is exactly the recorded size / 8 words, which a well-formed tile uses
// up when each pointer is followed once: take the root and each list or struct reader ONCE
// and keep it; fetching one again can exceed the limit on a valid tile.
// One thread at a time: the message reader counts traversed words without synchronisation.
class DecodedTile {
public:
  // Decodes `bytes` (packed) with traversal limit `size` / 8 words and nesting limit 64.
  static wuv::Result<std::shared_ptr<const DecodedTile>> decode(std::vector<std::byte> bytes,
                                                                std::uint64_t size);

  DecodedTile(const DecodedTile&) = delete;
  DecodedTile& operator=(const DecodedTile&) = delete;
  ~DecodedTile() noexcept;

  // Readers obtained from the message stay valid as long as this object.
  capnp::MessageReader& message() const noexcept { return *reader_; }

private:
  DecodedTile(std::vector<std::byte> bytes, std::uint64_t size);

  std::vector<std::byte> bytes_;                    // the packed object
  kj::ArrayInputStream input_;                      // reads bytes_
  std::unique_ptr<capnp::PackedMessageReader> reader_; // reads input_
};

// Reads the object named by `tile.identifier` (refusing names that are not valid object
// paths, and objects larger than any packed form of `tile.size` bytes can be) and decodes it.
wuv::Result<std::shared_ptr<const DecodedTile>> read_tile_object(const Context& context,
                                                                 const WriteResult& tile);

// Nothing when `stored` is 1 (UncompressedCapnp), the only kind this backend reads; else logs
// ERROR "Mismatched Backend type: ..." and fails with StorageError InvalidBackend{stored, 1}.
// Every reader calls it before touching the object store.
wuv::Result<void> check_storage_kind(std::uint16_t stored);

// Deletes exactly the object named by `tile.identifier` (span "remove_tile"). A missing object
// is the store's NotFound failure.
wuv::Result<void> remove_tile(const Context& context, WriteResult tile);

} // namespace wuv_storage::backend::capnp_backend
