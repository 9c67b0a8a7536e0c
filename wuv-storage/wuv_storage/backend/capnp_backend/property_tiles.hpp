// Property tiles: the values of one property for the elements of one geometry tile, stored as
// one tile object. The writer takes a typed view (or stream) of optional values and stores it;
// the reader checks a property_tiles row's object and returns a lazy typed iterator over the
// values it holds. Plain C++ types only. All functions block; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"

namespace wuv_database::versioning::geometry_tile {
struct PropertyTile;
struct ElevationTile;
} // namespace wuv_database::versioning::geometry_tile

namespace wuv_storage::backend::capnp_backend {

using wuv_geometry::properties::PropertyKind;

// ---- Writer input ------------------------------------------------------------------------

// The values of one tile of one value type: `len` positions, `get(i)` giving the value at
// position i (i < len) or nothing for a missing value. Texts and lists come as views that
// must stay valid until the next call of `get`. The writers call `get` twice per position (a
// counting and a writing pass) and need the same answer both times. An empty `get` means
// that no values were attached (the write fails with NoStream).
template <class V>
struct ValuesView {
  std::size_t len = 0;
  std::function<std::optional<V>(std::size_t)> get;
};

// One alternative per value type, in the tag order of PropertyKind. Lists of Booleans are
// bytes 0 / 1 as in the in-memory stores. Timestamps are stored as Integer milliseconds
// (rounded towards minus infinity).
using PropertyValuesView =
    std::variant<ValuesView<std::int64_t>, ValuesView<double>, ValuesView<float>,
                 ValuesView<bool>, ValuesView<std::string_view>,
                 ValuesView<std::span<const std::int64_t>>, ValuesView<std::span<const double>>,
                 ValuesView<std::span<const float>>, ValuesView<std::span<const std::uint8_t>>,
                 ValuesView<wuv::Timestamp>>;

// The values of a whole container, or of its positions `positions` in that order (a tile's
// elements). The view borrows the container (and `positions`): keep both alive and
// unchanged while it is used. A Timestamp container is viewed as its Integer milliseconds.
// A position beyond the container is a programming error (wuv::panic) when it is read.
PropertyValuesView values_view(const wuv_geometry::properties::PropertyContainer& container);
PropertyValuesView values_view(const wuv_geometry::properties::PropertyContainer& container,
                               std::span<const std::size_t> positions);

// A stream of one tile's values: each call gives the next item (a present or missing value,
// or a failure), or nothing after the last one. An empty function is "no stream".
template <class T>
using ValueStream = std::function<std::optional<wuv::Result<std::optional<T>>>()>;

// One alternative per value type, in the tag order of PropertyKind; owned values. Build it
// with std::in_place_type: the converting constructor would weigh every stream type.
using PropertyValueStream =
    std::variant<ValueStream<std::int64_t>, ValueStream<double>, ValueStream<float>,
                 ValueStream<bool>, ValueStream<std::string>,
                 ValueStream<std::vector<std::int64_t>>, ValueStream<std::vector<double>>,
                 ValueStream<std::vector<float>>, ValueStream<std::vector<std::uint8_t>>,
                 ValueStream<wuv::Timestamp>>;

// ---- Reader output -----------------------------------------------------------------------

// A lazy iterator over the values of one stored tile, one item per element in stored order:
// a present or missing value, or (for texts and lists only) a failure for an element that
// cannot be decoded. It owns the decoded tile it reads from. Once ended it stays ended.
template <class T>
class TileValueIter {
public:
  using Item = wuv::Result<std::optional<T>>;

  // What a stored layout implements.
  struct Source {
    virtual ~Source() = default;
    virtual std::optional<Item> next() = 0;
    // Passes over up to n items; returns how many could not be skipped (the end came first).
    virtual std::size_t skip(std::size_t n) = 0;
    virtual std::size_t remaining() const noexcept = 0;
  };

  TileValueIter() = default;
  explicit TileValueIter(std::unique_ptr<Source> source) : source_(std::move(source)) {}

  // The next item, or nothing at the end.
  std::optional<Item> next() { return source_ ? source_->next() : std::nullopt; }
  std::size_t skip(std::size_t n) { return source_ ? source_->skip(n) : n; }
  // Skips n items, then next.
  std::optional<Item> nth(std::size_t n) {
    if (skip(n) != 0) return std::nullopt;
    return next();
  }
  // Items still to come.
  std::size_t remaining() const noexcept { return source_ ? source_->remaining() : 0; }

private:
  std::unique_ptr<Source> source_;
};

// One alternative per stored value type, in the tag order of PropertyKind (Timestamp
// properties come back as Integer milliseconds).
using PropertyValueIter =
    std::variant<TileValueIter<std::int64_t>, TileValueIter<double>, TileValueIter<float>,
                 TileValueIter<bool>, TileValueIter<std::string>,
                 TileValueIter<std::vector<std::int64_t>>, TileValueIter<std::vector<double>>,
                 TileValueIter<std::vector<float>>, TileValueIter<std::vector<std::uint8_t>>>;

inline PropertyKind kind_of(const PropertyValueIter& iter) noexcept {
  return static_cast<PropertyKind>(iter.index());
}

// ---- Operations --------------------------------------------------------------------------

// Encodes the values and stores them as a new object "{directory}/{kind_word}[_n].bin".
// Fails with NoStream when the view has no `get`, with an error when a count exceeds what a
// tile can hold (nothing is cut short), or with the object writer's failure.
wuv::Result<WriteResult> store_property(const Context& context, std::string directory,
                                        std::string kind_word, const PropertyValuesView& values);

// The same from a stream: reads it to its end first; its first failure ends the write (nothing
// written). Fails with NoStream for an empty stream function.
wuv::Result<WriteResult> store_property_stream(const Context& context, std::string directory,
                                               std::string kind_word,
                                               PropertyValueStream values);

// Reads the row's object and returns the iterator of its value type. Fails with
// InvalidBackend (object not read), the object store's or decoder's failure,
// SchemaVersionMismatch, FileCorrupted (another tile kind; logged at ERROR), or the decoder's
// failure for an unknown layout or an undecodable layout struct.
wuv::Result<PropertyValueIter> load_property(
    const Context& context, const wuv_database::versioning::geometry_tile::PropertyTile& tile);

} // namespace wuv_storage::backend::capnp_backend
