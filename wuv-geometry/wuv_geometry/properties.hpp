// In-memory values of geometry properties: one value per vertex or cell, any of which may be
// missing. Ten value kinds over two contiguous layouts (numbers plus a missing-bit mask;
// arrays of optional elements), a time stamp view over the integer store, copy-on-write
// holders that let several geometries share a store, and the kind-tagged PropertyContainer
// and PropertyValue with the untyped operations (read one value, push one value, append).
//
// Stores are not synchronised: one store is written by one thread at a time. Holders
// (wuv::Cow) may share a store across threads; a write through a holder copies the store
// first unless that holder is its only owner. Index errors and appends across store types are
// programming errors (wuv::panic), checked before anything changes.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "wuv/cow.hpp"
#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"

namespace wuv_geometry::properties {

// The number of a kind is its tag: the index of its alternative in PropertyContainer and
// PropertyValue.
enum class PropertyKind : std::uint8_t {
  Integer,
  Float64,
  Float32,
  Bool,
  String,
  VecInt,
  VecFloat64,
  VecFloat32,
  VecBool,
  Timestamp,
};
WUV_TEXT_ENUM(PropertyKind, Integer, Float64, Float32, Bool, String, VecInt, VecFloat64,
              VecFloat32, VecBool, Timestamp)

// A kind is also the value type that users see (its display name) and that the property
// headers of a geometry download carry (its wire code). Clients know the codes, which is why
// they do not follow the kind order. A number that is no kind has neither: the name is empty
// and the code -1.
namespace detail {
struct PropertyKindNames {
  std::string_view display;
  std::int32_t wire_code;
};
inline constexpr PropertyKindNames kPropertyKindNames[] = {
    {"Integer", 0},         {"Float (64-bit)", 1},         {"Float (32-bit)", 4},
    {"Boolean", 2},         {"String", 3},                 {"List of Integer", 5},
    {"List of Float (64-bit)", 6}, {"List of Float (32-bit)", 8}, {"List of Boolean", 7},
    {"Timestamp", 9},
};
} // namespace detail

constexpr std::string_view display_name(PropertyKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(detail::kPropertyKindNames) ? detail::kPropertyKindNames[i].display
                                                   : std::string_view{};
}
constexpr std::int32_t wire_code(PropertyKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(detail::kPropertyKindNames) ? detail::kPropertyKindNames[i].wire_code : -1;
}

namespace detail {
[[noreturn]] void index_out_of_range(std::size_t index, std::size_t len);
[[noreturn]] void capacity_overflow();
[[noreturn]] void append_to_itself();
inline void check_index(std::size_t index, std::size_t len) {
  if (index >= len) index_out_of_range(index, len);
}
} // namespace detail

// A store's owned item from the view that its `get` hands out (texts and lists
// come as views).
template <class Item, class View>
std::optional<Item> to_owned(const std::optional<View>& view) {
  if (!view) return std::nullopt;
  if constexpr (std::is_same_v<Item, View>)
    return *view;
  else
    return Item(view->begin(), view->end());
}

// Bits packed least significant first into 64-bit words: bit i is bit i % 64 of word i / 64.
// Holds exactly the words its bits need, and the bits past the end are always zero, so whole
// words can be compared, copied and scanned.
class BitVec {
public:
  std::size_t len() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  std::span<const std::uint64_t> words() const noexcept { return words_; }
  std::size_t word_capacity() const noexcept { return words_.capacity(); }

  bool test(std::size_t i) const {
    detail::check_index(i, len_);
    return (words_[i / 64] >> (i % 64)) & 1U;
  }
  void set(std::size_t i, bool bit) {
    detail::check_index(i, len_);
    const std::uint64_t mask = std::uint64_t{1} << (i % 64);
    if (bit)
      words_[i / 64] |= mask;
    else
      words_[i / 64] &= ~mask;
  }
  void push_back(bool bit) {
    if (len_ % 64 == 0) words_.push_back(0);
    ++len_;
    if (bit) words_.back() |= std::uint64_t{1} << ((len_ - 1) % 64);
  }
  void swap_bits(std::size_t i, std::size_t j);
  // Moves the other's bits after these; the other keeps its capacity and has no bits left.
  void append(BitVec& other);
  // Keeps the first n bits when n is below len.
  void truncate(std::size_t n);
  void clear() noexcept {
    words_.clear();
    len_ = 0;
  }
  // Room for `extra` more bits without reallocating; fatal beyond 2^61 - 1 bits in all.
  void reserve(std::size_t extra);
  void shrink_to_fit() { words_.shrink_to_fit(); }

  friend bool operator==(const BitVec&, const BitVec&) = default;

private:
  std::vector<std::uint64_t> words_; // exactly (len_ + 63) / 64 words
  std::size_t len_ = 0;
};
// One Boolean per bit, "[false, true]": shows which values are missing without word
// arithmetic.
inline void write_readable(wuv::text::Formatter& f, const BitVec& bits) {
  wuv::text::ListText text(f);
  for (std::size_t i = 0; i < bits.len(); ++i) text.entry(bits.test(i));
  text.finish();
}

// Walks a store (or the time stamp view) position by position, yielding an optional value per
// position: absent for a missing value, scalars by value, texts and lists as views into the
// store. Valid while the store lives and is not changed. Usable in range-for.
template <class Source>
class ValueIter {
  static const auto& deref(const Source& s) {
    if constexpr (std::is_pointer_v<Source>)
      return *s;
    else
      return s;
  }

public:
  using Value = decltype(deref(std::declval<const Source&>()).get(0));

  explicit ValueIter(Source source) : source_(source), end_(deref(source_).len()) {}

  // The value at the next position, or empty at the end.
  std::optional<Value> next() {
    if (pos_ == end_) return std::nullopt;
    return deref(source_).get(pos_++);
  }
  std::size_t remaining() const noexcept { return end_ - pos_; }
  void skip(std::size_t n) noexcept { pos_ += std::min(n, remaining()); }

  struct Sentinel {};
  struct Iterator {
    ValueIter* iter;
    Value operator*() const { return deref(iter->source_).get(iter->pos_); }
    Iterator& operator++() {
      ++iter->pos_;
      return *this;
    }
    bool operator==(Sentinel) const { return iter->pos_ == iter->end_; }
  };
  Iterator begin() { return Iterator{this}; }
  Sentinel end() const { return {}; }

private:
  Source source_;
  std::size_t pos_ = 0;
  std::size_t end_;
};

// ---- Masked stores ---------------------------------------------------------------------

// What a missing slot of a masked store holds: the item type's zero (for time stamps, the
// epoch).
template <class T>
inline const T kMissingSlot{};

// Values of a numeric (or time stamp) item type plus one missing bit per value.
template <class T>
struct BufferedPropertyValues {
  using Item = T;
  using View = T;

  std::vector<T> values; // a missing value's slot holds T{}
  BitVec missing;        // 1 = missing; always as many bits as values

  ValueIter<const BufferedPropertyValues*> iter() const { return ValueIter(this); }
  std::optional<T> get(std::size_t i) const {
    if (missing.test(i)) return std::nullopt;
    detail::check_index(i, values.size());
    return values[i];
  }
  // Exact growth: afterwards at least n more values fit without reallocating.
  void reserve(std::size_t n) {
    if (values.capacity() - values.size() < n) {
      if (n > values.max_size() - values.size()) detail::capacity_overflow();
      values.reserve(values.size() + n);
    }
    missing.reserve(n);
  }
  void shrink_to_fit() {
    values.shrink_to_fit();
    missing.shrink_to_fit();
  }
  std::size_t len() const noexcept { return values.size(); }
  bool is_empty() const noexcept { return values.empty(); }
  void push(std::optional<T> value) {
    values.push_back(value ? std::move(*value) : T{});
    missing.push_back(!value);
  }
  void set(std::size_t i, std::optional<T> value) {
    detail::check_index(i, values.size());
    missing.set(i, !value);
    values[i] = value ? std::move(*value) : T{};
  }
  void swap(std::size_t i, std::size_t j) {
    detail::check_index(std::max(i, j), std::min(values.size(), missing.len()));
    missing.swap_bits(i, j);
    std::swap(values[i], values[j]);
  }
  // Capacities equal lengths in the copy.
  BufferedPropertyValues clone() const { return *this; }
  void append(BufferedPropertyValues& other) {
    if (&other == this) detail::append_to_itself();
    missing.append(other.missing);
    values.insert(values.end(), std::make_move_iterator(other.values.begin()),
                  std::make_move_iterator(other.values.end()));
    other.values.clear();
  }
  void clear() noexcept {
    values.clear();
    missing.clear();
  }
  void truncate(std::size_t n) {
    missing.truncate(n);
    if (n < values.size()) values.resize(n);
  }

  friend bool operator==(const BufferedPropertyValues&, const BufferedPropertyValues&) = default;
};
// BufferedPropertyValues { values: [1, 0], missing: [false, true] }; a missing slot shows its
// zero in `values`.
template <class T>
void write_readable(wuv::text::Formatter& f, const BufferedPropertyValues<T>& store) {
  wuv::text::RecordText(f, "BufferedPropertyValues")
      .field("values", store.values)
      .field("missing", store.missing)
      .finish();
}

using IntegerStore = BufferedPropertyValues<std::int64_t>;
using Float64Store = BufferedPropertyValues<double>;
using Float32Store = BufferedPropertyValues<float>;
// The upload side's store of time stamps proper (not milliseconds).
using TimestampStore = BufferedPropertyValues<wuv::Timestamp>;

// ---- Optional-element stores -----------------------------------------------------------

namespace detail {
template <class T>
struct ViewOf;
template <>
struct ViewOf<std::string> {
  using type = std::string_view;
};
template <class E>
struct ViewOf<std::vector<E>> {
  using type = std::span<const E>;
};
} // namespace detail

// One optional owned element per value: a text or a list (Booleans in lists as bytes 0 / 1).
// An empty text or list is a value; an absent element is a missing one.
template <class T>
struct OptionalPropertyValues {
  using Item = T;
  using View = typename detail::ViewOf<T>::type;

  std::vector<std::optional<T>> items;

  ValueIter<const OptionalPropertyValues*> iter() const { return ValueIter(this); }
  std::optional<View> get(std::size_t i) const {
    detail::check_index(i, items.size());
    if (!items[i]) return std::nullopt;
    return View(*items[i]);
  }
  void reserve(std::size_t n) {
    if (items.capacity() - items.size() < n) {
      if (n > items.max_size() - items.size()) detail::capacity_overflow();
      items.reserve(items.size() + n);
    }
  }
  void shrink_to_fit() { items.shrink_to_fit(); }
  std::size_t len() const noexcept { return items.size(); }
  bool is_empty() const noexcept { return items.empty(); }
  void push(std::optional<T> value) { items.push_back(std::move(value)); }
  void set(std::size_t i, std::optional<T> value) {
    detail::check_index(i, items.size());
    items[i] = std::move(value);
  }
  void swap(std::size_t i, std::size_t j) {
    detail::check_index(std::max(i, j), items.size());
    std::swap(items[i], items[j]);
  }
  OptionalPropertyValues clone() const { return *this; }
  void append(OptionalPropertyValues& other) {
    if (&other == this) detail::append_to_itself();
    items.insert(items.end(), std::make_move_iterator(other.items.begin()),
                 std::make_move_iterator(other.items.end()));
    other.items.clear();
  }
  void clear() noexcept { items.clear(); }
  void truncate(std::size_t n) {
    if (n < items.size()) items.resize(n);
  }

  friend bool operator==(const OptionalPropertyValues&, const OptionalPropertyValues&) = default;
};
// OptionalPropertyValues { items: [Some("a"), None] }.
template <class T>
void write_readable(wuv::text::Formatter& f, const OptionalPropertyValues<T>& store) {
  wuv::text::RecordText(f, "OptionalPropertyValues").field("items", store.items).finish();
}

// Booleans as one byte each: 0 false, 1 true, 2 missing.
struct BoolPropertyValues {
  using Item = bool;
  using View = bool;
  static constexpr std::uint8_t kMissing = 2;

  std::vector<std::uint8_t> bytes;

  ValueIter<const BoolPropertyValues*> iter() const { return ValueIter(this); }
  std::optional<bool> get(std::size_t i) const {
    detail::check_index(i, bytes.size());
    if (bytes[i] == kMissing) return std::nullopt;
    return bytes[i] != 0;
  }
  void reserve(std::size_t n) {
    if (bytes.capacity() - bytes.size() < n) {
      if (n > bytes.max_size() - bytes.size()) detail::capacity_overflow();
      bytes.reserve(bytes.size() + n);
    }
  }
  void shrink_to_fit() { bytes.shrink_to_fit(); }
  std::size_t len() const noexcept { return bytes.size(); }
  bool is_empty() const noexcept { return bytes.empty(); }
  static std::uint8_t encode(std::optional<bool> v) { return v ? (*v ? 1 : 0) : kMissing; }
  void push(std::optional<bool> value) { bytes.push_back(encode(value)); }
  void set(std::size_t i, std::optional<bool> value) {
    detail::check_index(i, bytes.size());
    bytes[i] = encode(value);
  }
  void swap(std::size_t i, std::size_t j) {
    detail::check_index(std::max(i, j), bytes.size());
    std::swap(bytes[i], bytes[j]);
  }
  BoolPropertyValues clone() const { return *this; }
  void append(BoolPropertyValues& other) {
    if (&other == this) detail::append_to_itself();
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    other.bytes.clear();
  }
  void clear() noexcept { bytes.clear(); }
  void truncate(std::size_t n) {
    if (n < bytes.size()) bytes.resize(n);
  }

  friend bool operator==(const BoolPropertyValues&, const BoolPropertyValues&) = default;
};
// BoolPropertyValues { bytes: [1, 0, 2] } (2: missing).
inline void write_readable(wuv::text::Formatter& f, const BoolPropertyValues& store) {
  wuv::text::RecordText(f, "BoolPropertyValues").field("bytes", store.bytes).finish();
}

using BoolStore = BoolPropertyValues;
using StringStore = OptionalPropertyValues<std::string>;
using VecIntStore = OptionalPropertyValues<std::vector<std::int64_t>>;
using VecFloat64Store = OptionalPropertyValues<std::vector<double>>;
using VecFloat32Store = OptionalPropertyValues<std::vector<float>>;
using VecBoolStore = OptionalPropertyValues<std::vector<std::uint8_t>>;

// ---- Time stamp view -------------------------------------------------------------------

// Milliseconds since the epoch <-> time stamp, for values kept in an IntegerStore. Reading a
// count that no time stamp could have produced is a programming error (wuv::panic).
wuv::Timestamp timestamp_from_stored_millis(std::int64_t millis);
std::int64_t timestamp_to_stored_millis(const wuv::Timestamp& t) noexcept;

// The values of an IntegerStore read as time stamps.
struct TimestampView {
  using Item = wuv::Timestamp;
  using View = wuv::Timestamp;

  const IntegerStore* store;

  ValueIter<TimestampView> iter() const { return ValueIter(*this); }
  std::optional<wuv::Timestamp> get(std::size_t i) const {
    const auto millis = store->get(i);
    if (!millis) return std::nullopt;
    return timestamp_from_stored_millis(*millis);
  }
  std::size_t len() const noexcept { return store->len(); }
  bool is_empty() const noexcept { return store->is_empty(); }
};

// Writes time stamps into an IntegerStore as milliseconds (sub-millisecond parts dropped).
// Every other operation is the integer store's own, reached through `store`.
struct TimestampValuesMut {
  IntegerStore* store;

  void push(std::optional<wuv::Timestamp> value) {
    store->push(value ? std::optional(timestamp_to_stored_millis(*value)) : std::nullopt);
  }
  void set(std::size_t i, std::optional<wuv::Timestamp> value) {
    store->set(i, value ? std::optional(timestamp_to_stored_millis(*value)) : std::nullopt);
  }
};

// What every store offers (the time stamp view offers the reading half).
template <class S>
concept PropertyValues = requires(S& s, const S& cs, std::size_t i, std::optional<typename S::Item> v) {
  { cs.get(i) } -> std::same_as<std::optional<typename S::View>>;
  cs.iter();
  s.reserve(i);
  s.shrink_to_fit();
  { cs.len() } -> std::same_as<std::size_t>;
  { cs.is_empty() } -> std::same_as<bool>;
  s.push(std::move(v));
  s.set(i, std::move(v));
  s.swap(i, i);
  { cs.clone() } -> std::same_as<S>;
  s.append(s);
  s.clear();
  s.truncate(i);
};

// ---- Holders and tagged unions ---------------------------------------------------------

// A shared store; writes go through make_mut(), which copies a store that others share.
template <class S>
using CachedPropertyContainer = wuv::Cow<S>;

// Appends one value through a holder, making its store unique first (a store another holder
// still sees is copied, and that holder keeps the old values). Returns the new value's index,
// the length before the append.
template <class S>
std::size_t push_entry(CachedPropertyContainer<S>& holder, std::optional<typename S::Item> value) {
  S& store = holder.make_mut();
  const std::size_t index = store.len();
  store.push(std::move(value));
  return index;
}
// The Timestamp kind's holder: the time stamp is stored as milliseconds.
inline std::size_t push_timestamp_entry(CachedPropertyContainer<IntegerStore>& holder,
                                        std::optional<wuv::Timestamp> value) {
  IntegerStore& store = holder.make_mut();
  const std::size_t index = store.len();
  TimestampValuesMut{&store}.push(std::move(value));
  return index;
}

// Reads one cell value in place, without copying: null when it is missing. REQUIRES: index
// below the length (wuv::panic otherwise).
inline const double* get_value(const Float64Store& store, std::size_t index) {
  detail::check_index(index, store.len());
  if (store.missing.test(index)) return nullptr;
  return &store.values[index];
}

// One property's values. The alternative index is the kind's tag; Integer and Timestamp both
// hold an IntegerStore (milliseconds for Timestamp).
struct PropertyContainer {
  using Holder = std::variant<wuv::Cow<IntegerStore>, wuv::Cow<Float64Store>,
                              wuv::Cow<Float32Store>, wuv::Cow<BoolStore>, wuv::Cow<StringStore>,
                              wuv::Cow<VecIntStore>, wuv::Cow<VecFloat64Store>,
                              wuv::Cow<VecFloat32Store>, wuv::Cow<VecBoolStore>,
                              wuv::Cow<IntegerStore>>;
  Holder holder;

  PropertyKind kind() const noexcept { return static_cast<PropertyKind>(holder.index()); }
};

// The kind and its store: `Integer(BufferedPropertyValues { values: [1, 0], missing: [false,
// true] })`. Stored values print as they are held, so printing never fails.
void write_readable(wuv::text::Formatter& f, const PropertyContainer& container);

// A new, empty store of the kind, held by the new container alone.
PropertyContainer new_container(PropertyKind kind);

// One value of a kind, owned; the optional is empty for a missing value.
using PropertyValue =
    std::variant<std::optional<std::int64_t>, std::optional<double>, std::optional<float>,
                 std::optional<bool>, std::optional<std::string>,
                 std::optional<std::vector<std::int64_t>>, std::optional<std::vector<double>>,
                 std::optional<std::vector<float>>, std::optional<std::vector<std::uint8_t>>,
                 std::optional<wuv::Timestamp>>;

inline PropertyKind kind_of(const PropertyValue& v) noexcept {
  return static_cast<PropertyKind>(v.index());
}

// Calls fn with the container's values for reading: the store itself, or a TimestampView for
// the Timestamp kind. One dispatch per call, none per value.
template <class F>
decltype(auto) visit_values(const PropertyContainer& c, F&& fn) {
  if (c.kind() == PropertyKind::Timestamp)
    return fn(TimestampView{&std::get<9>(c.holder).get()});
  return std::visit(
      [&fn](const auto& holder) -> decltype(auto) { return fn(holder.get()); }, c.holder);
}

// Calls fn with the container's store for writing, made unique first. The Timestamp kind gets
// its IntegerStore (wrap it in TimestampValuesMut to write time stamps).
template <class F>
decltype(auto) visit_values_mut(PropertyContainer& c, F&& fn) {
  return std::visit([&fn](auto& holder) -> decltype(auto) { return fn(holder.make_mut()); },
                    c.holder);
}

inline std::size_t len(const PropertyContainer& c) {
  return visit_values(c, [](const auto& values) { return values.len(); });
}
inline bool is_empty(const PropertyContainer& c) { return len(c) == 0; }

// The value at `index`, copied into an owned value; empty (no value at all, unlike a missing
// value) when index is at or beyond the length. Never fails.
std::optional<PropertyValue> get_value_at(const PropertyContainer& c, std::size_t index);

// The value's kind differs from the container's.
struct PropertyKindMismatch {};
WUV_TEXT_RECORD(PropertyKindMismatch)

// Appends the value (moved in) after making the store unique; a value of another kind is
// refused with PropertyKindMismatch and changes nothing.
wuv::Result<void> push_value(PropertyContainer& c, PropertyValue value);

// Moves all values of `other` to the end of `target`, in order; `other` is left empty. Both
// must hold the same store type (Integer and Timestamp share one), else wuv::panic with
// "We know that type" before anything changes.
void append(PropertyContainer& target, PropertyContainer& other);

// An independent deep copy (holder not shared).
PropertyContainer deep_clone(const PropertyContainer& c);

void reserve(PropertyContainer& c, std::size_t n);
void shrink_to_fit(PropertyContainer& c);
void swap(PropertyContainer& c, std::size_t i, std::size_t j);
void clear(PropertyContainer& c);
void truncate(PropertyContainer& c, std::size_t n);

// The store as its concrete type: null when the container holds another store type. The
// writable form makes the store unique first; the shared form is one more holder of it.
template <class S>
const S* concrete(const PropertyContainer& c) {
  return std::visit(
      [](const auto& holder) -> const S* {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(holder)>, wuv::Cow<S>>)
          return &holder.get();
        else
          return nullptr;
      },
      c.holder);
}
template <class S>
S* concrete_mut(PropertyContainer& c) {
  return std::visit(
      [](auto& holder) -> S* {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(holder)>, wuv::Cow<S>>)
          return &holder.make_mut();
        else
          return nullptr;
      },
      c.holder);
}
template <class S>
std::optional<wuv::Cow<S>> concrete_shared(const PropertyContainer& c) {
  return std::visit(
      [](const auto& holder) -> std::optional<wuv::Cow<S>> {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(holder)>, wuv::Cow<S>>)
          return holder;
        else
          return std::nullopt;
      },
      c.holder);
}


// ---- Copying vertices with their values ------------------------------------------------

// Whether a mesh property holds one value per vertex or one per primitive.
enum class PropertyAttachment : std::uint8_t { Vertex, Primitive };
WUV_TEXT_ENUM(PropertyAttachment, Vertex, Primitive)

struct AttachedProperty {
  PropertyAttachment attachment = PropertyAttachment::Vertex;
  PropertyContainer values;
};

// What the vertex steps of one hull-surface extraction share: the source mesh's points and
// properties, the target mesh under construction (its properties created from the source's
// kinds, in the same order) and the vertices taken so far. New indices are handed out 0, 1,
// 2, ... in the order vertices are first seen, so the map needs no order of its own.
template <class Point>
struct HullVertexRemap {
  std::span<const Point> source_points;
  std::span<const AttachedProperty> source_properties;
  wuv::Cow<std::vector<Point>>* target_points;
  std::span<AttachedProperty> target_properties;
  bool copy_properties = true;
  std::unordered_map<std::size_t, std::size_t> new_indices; // old vertex index -> new index
};

// The target index of source vertex `old_index`, appending the point (and, when properties
// are copied, the values of every vertex property paired with a target vertex property) the
// first time the vertex is seen. An index beyond the source points, or target properties of
// other kinds than their sources, are programming errors.
template <class Point>
std::size_t remap_hull_vertex(HullVertexRemap<Point>& r, std::size_t old_index) {
  if (const auto it = r.new_indices.find(old_index); it != r.new_indices.end()) return it->second;
  detail::check_index(old_index, r.source_points.size());
  r.target_points->make_mut().push_back(r.source_points[old_index]);
  if (r.copy_properties) {
    const std::size_t pairs = std::min(r.source_properties.size(), r.target_properties.size());
    for (std::size_t p = 0; p < pairs; ++p) {
      const AttachedProperty& source = r.source_properties[p];
      AttachedProperty& target = r.target_properties[p];
      if (source.attachment != PropertyAttachment::Vertex ||
          target.attachment != PropertyAttachment::Vertex)
        continue;
      auto value = get_value_at(source.values, old_index);
      if (!value) wuv::panic("We are inside the bounds");
      if (!push_value(target.values, std::move(*value)))
        wuv::panic("We created the container with the right type");
    }
  }
  const std::size_t new_index = r.new_indices.size();
  r.new_indices.emplace(old_index, new_index);
  return new_index;
}

} // namespace wuv_geometry::properties

template <>
struct fmt::formatter<wuv_geometry::properties::PropertyKindMismatch>
    : fmt::formatter<std::string_view> {
  auto format(const wuv_geometry::properties::PropertyKindMismatch&,
              fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("Property type mismatch", ctx);
  }
};

// The display name ("Float (64-bit)"); a number that is no kind shows as that number.
template <>
struct fmt::formatter<wuv_geometry::properties::PropertyKind> : fmt::formatter<std::string_view> {
  auto format(wuv_geometry::properties::PropertyKind kind, fmt::format_context& ctx) const {
    const std::string_view name = wuv_geometry::properties::display_name(kind);
    if (name.empty()) return fmt::format_to(ctx.out(), "{}", static_cast<unsigned>(kind));
    return fmt::formatter<std::string_view>::format(name, ctx);
  }
};
