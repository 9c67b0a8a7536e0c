// The value layouts of property and elevation tiles: the writers that choose a layout from
// the values (dense with a no-data value, sparse entries, and for texts a table of distinct
// strings) and build it into a PropertyValueSet, and the lazy iterators that read a stored
// layout back. Pure over message builders and readers; backend .cpp files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "wuv/report.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/tile.capnp.h"

namespace wuv_storage::backend::capnp_backend::property_helper {

inline constexpr std::string_view kLogTarget =
    "wuv_storage::backend::capnp_backend::property_helper";

// The root of a report for a stored text that is not UTF-8.
using Utf8Error = wuv::TextError<struct Utf8ErrorTag>;

// Most elements (and, for lists of structs, words) the message library can put in one list.
inline constexpr std::uint64_t kMaxListElements = (std::uint64_t{1} << 29) - 1;

// The no-data candidates of the dense layouts and of plain texts.
inline constexpr std::int64_t kInt64NoData = INT64_MIN;
inline constexpr double kFloat64NoData = -1.7976931348623157e308;
inline constexpr float kFloat32NoData = -3.4028235e38F;
inline constexpr std::string_view kStringNoData = "NDV";

// The layout discriminants of PropertyValueSet, fixed by stored tiles.
enum class Layout : std::uint16_t {
  Int64Dense = 0,
  Float64Dense = 1,
  BoolDense = 2,
  Int64Sparse = 3,
  Float64Sparse = 4,
  BoolSparse = 5,
  StringSparse = 6,
  StringValues = 7,
  Int64ArraySparse = 8,
  Float64ArraySparse = 9,
  Float32ArraySparse = 10,
  BoolArraySparse = 11,
  Float32Dense = 12,
  Float32Sparse = 13,
};
inline constexpr std::uint16_t kMaxLayout = 13;

// ---- Writers -----------------------------------------------------------------------------
// Each sets the layout discriminant of `set` (freshly created) and builds the layout. The
// view must have a `get`. A count beyond a layout's 32-bit fields or the list limits, or a
// view that answers differently in its two passes, fails before anything is cut short.

wuv::Result<void> write_int64_values(schema::PropertyValueSet::Builder set,
                                     const ValuesView<std::int64_t>& values);
wuv::Result<void> write_float64_values(schema::PropertyValueSet::Builder set,
                                       const ValuesView<double>& values);
wuv::Result<void> write_float32_values(schema::PropertyValueSet::Builder set,
                                       const ValuesView<float>& values);
wuv::Result<void> write_bool_values(schema::PropertyValueSet::Builder set,
                                    const ValuesView<bool>& values);

enum class StringLayout : std::uint8_t { Table, Plain, Sparse };

// The layout the string writer picks, with the counts it decided on (bytes of the estimates).
struct StringLayoutChoice {
  StringLayout layout = StringLayout::Sparse;
  std::uint64_t plain_cost = 0;
  std::uint64_t sparse_cost = 0;
  std::uint64_t table_cost = 0;
};
StringLayoutChoice calculate_string_layout(const ValuesView<std::string_view>& values);

wuv::Result<void> write_string_values(schema::PropertyValueSet::Builder set,
                                      const ValuesView<std::string_view>& values);

wuv::Result<void> write_int64_array_values(schema::PropertyValueSet::Builder set,
                                           const ValuesView<std::span<const std::int64_t>>& values);
wuv::Result<void> write_float64_array_values(schema::PropertyValueSet::Builder set,
                                             const ValuesView<std::span<const double>>& values);
wuv::Result<void> write_float32_array_values(schema::PropertyValueSet::Builder set,
                                             const ValuesView<std::span<const float>>& values);
wuv::Result<void> write_bool_array_values(schema::PropertyValueSet::Builder set,
                                          const ValuesView<std::span<const std::uint8_t>>& values);

// Encodes a view of any value type with its writer (Timestamp as Integer milliseconds).
// NoStream when the view has no `get`.
wuv::Result<void> write_values(schema::PropertyValueSet::Builder set,
                               const PropertyValuesView& values);

// ---- Readers -----------------------------------------------------------------------------

// The layout struct of each discriminant, in discriminant order (the index is the
// discriminant).
using LayoutReader = std::variant<
    schema::Int64Dense::Reader, schema::Float64Dense::Reader, schema::BoolDense::Reader,
    schema::Int64Sparse::Reader, schema::Float64Sparse::Reader, schema::BoolSparse::Reader,
    schema::StringSparse::Reader, schema::StringValues::Reader,
    schema::Int64ArraySparse::Reader, schema::Float64ArraySparse::Reader,
    schema::Float32ArraySparse::Reader, schema::BoolArraySparse::Reader,
    schema::Float32Dense::Reader, schema::Float32Sparse::Reader>;

// Reads the discriminant (0 when the data section is too short) and follows pointer 0 once.
// A discriminant above 13 is the decoder's not-in-format failure naming it; a layout struct
// that cannot be read is the decoder's failure.
wuv::Result<LayoutReader> read_property_variant(schema::PropertyValueSet::Reader set);

// Opens the layout (reading its lists once) and returns the iterator of its value type; the
// iterator keeps `tile` alive. A list that cannot be read as the layout's list, a string
// table entry that cannot be read, or an unknown inner text layout fails the opening.
wuv::Result<PropertyValueIter> open_values(std::shared_ptr<const DecodedTile> tile,
                                           const LayoutReader& layout);

// The iterators of the two 64-bit float layouts, as open_values builds them.
wuv::Result<TileValueIter<double>> open_float64_dense(std::shared_ptr<const DecodedTile> tile,
                                                      schema::Float64Dense::Reader layout);
wuv::Result<TileValueIter<double>> open_float64_sparse(std::shared_ptr<const DecodedTile> tile,
                                                       schema::Float64Sparse::Reader layout);

} // namespace wuv_storage::backend::capnp_backend::property_helper
