#include "wuv_storage/backend/capnp_backend/property_helper.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <kj/exception.h>

#include "wuv/trace.hpp"
#include "wuv/utf8.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend::property_helper {

namespace {

// Largest value of the 32-bit counts and indexes; the dense and table layouts keep one value
// below it, as the format has always done.
constexpr std::uint64_t kU32Max = 0xFFFF'FFFFULL;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

wuv::Report too_large(std::string_view what, std::uint64_t count, std::uint64_t limit) {
  return wuv::Report(StorageError{storage_error::InvalidTileSet{
      fmt::format("a property tile holds at most {} {}, got {}", limit, what, count)}});
}

wuv::Report changed_between_passes() {
  return wuv::Report(StorageError{
      storage_error::InvalidTileSet{"the property values changed while they were written"}});
}

wuv::Result<void> check_at_most(std::string_view what, std::uint64_t count, std::uint64_t limit) {
  if (count > limit) return std::unexpected(too_large(what, count, limit));
  return {};
}

// A list of structs of `words` words each, plus its tag word, within one list's limit.
std::uint64_t max_struct_entries(std::uint64_t words) { return (kMaxListElements - 1) / words; }

std::string_view as_view(capnp::Text::Reader text) { return {text.begin(), text.size()}; }

capnp::Text::Reader as_text(std::string_view text) {
  return capnp::Text::Reader(text.data(), text.size());
}

wuv::Report invalid_utf8(std::string_view text) {
  std::size_t valid = 0;
  while (valid < text.size()) {
    char32_t c = 0;
    const std::size_t n = wuv::utf8::decode(text.substr(valid), c);
    if (n == 0) break;
    valid += n;
  }
  return wuv::Report(Utf8Error{fmt::format("invalid utf-8 sequence from index {}", valid)});
}

template <class F>
wuv::Result<void> guarded(F&& fn) {
  try {
    return std::forward<F>(fn)();
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

// ---- Scalar writers ----------------------------------------------------------------------

template <class T>
struct Scalar;
template <>
struct Scalar<std::int64_t> {
  static constexpr std::int64_t kCandidate = kInt64NoData;
  static constexpr std::uint64_t kWidth = 8;
  static constexpr std::uint64_t kEntryWords = 2;
  static auto init_dense(schema::PropertyValueSet::Builder s) { return s.initInt64Dense(); }
  static auto init_sparse(schema::PropertyValueSet::Builder s) { return s.initInt64Sparse(); }
};
template <>
struct Scalar<double> {
  static constexpr double kCandidate = kFloat64NoData;
  static constexpr std::uint64_t kWidth = 8;
  static constexpr std::uint64_t kEntryWords = 2;
  static auto init_dense(schema::PropertyValueSet::Builder s) { return s.initFloat64Dense(); }
  static auto init_sparse(schema::PropertyValueSet::Builder s) { return s.initFloat64Sparse(); }
};
template <>
struct Scalar<float> {
  static constexpr float kCandidate = kFloat32NoData;
  static constexpr std::uint64_t kWidth = 4;
  static constexpr std::uint64_t kEntryWords = 1;
  static auto init_dense(schema::PropertyValueSet::Builder s) { return s.initFloat32Dense(); }
  static auto init_sparse(schema::PropertyValueSet::Builder s) { return s.initFloat32Sparse(); }
};
template <>
struct Scalar<bool> {
  static constexpr bool kCandidate = false;
  static constexpr std::uint64_t kWidth = 1;
  static constexpr std::uint64_t kEntryWords = 1;
  static auto init_dense(schema::PropertyValueSet::Builder s) { return s.initBoolDense(); }
  static auto init_sparse(schema::PropertyValueSet::Builder s) { return s.initBoolSparse(); }
};

template <class T>
wuv::Result<void> write_scalar_values(schema::PropertyValueSet::Builder set,
                                      const ValuesView<T>& values) {
  using Traits = Scalar<T>;
  if (!values.get) return std::unexpected(wuv::Report(StorageError{storage_error::NoStream{}}));
  WUV_TRACE("searching no data value");
  const std::uint64_t count = values.len;
  std::uint64_t missing = 0;
  bool candidate_used = false;
  for (std::size_t i = 0; i < values.len; ++i) {
    const std::optional<T> value = values.get(i);
    if (!value)
      ++missing;
    else if (!candidate_used && *value == Traits::kCandidate)
      candidate_used = true;
  }
  WUV_TRACE("end search");
  const std::uint64_t present = count - missing;
  const bool dense =
      !candidate_used && Traits::kWidth * count <= (Traits::kWidth + 8) * present;

  return guarded([&]() -> wuv::Result<void> {
    if (dense) {
      WUV_TRY(check_at_most("values", count, std::min(kU32Max - 1, kMaxListElements)));
      auto layout = Traits::init_dense(set);
      layout.setNoDataValue(Traits::kCandidate);
      auto list = layout.initValues(static_cast<unsigned>(count));
      std::uint64_t written_present = 0;
      for (std::size_t i = 0; i < values.len; ++i) {
        const std::optional<T> value = values.get(i);
        if (value) ++written_present;
        list.set(static_cast<unsigned>(i), value ? *value : Traits::kCandidate);
      }
      if (written_present != present) return std::unexpected(changed_between_passes());
      WUV_TRACE("count {}", count);
      return {};
    }
    WUV_TRY(check_at_most("values", count, kU32Max));
    WUV_TRY(check_at_most("present values", present,
                          std::min(kU32Max, max_struct_entries(Traits::kEntryWords))));
    WUV_TRACE(" spares_count {}, full_count {}", present, count);
    auto layout = Traits::init_sparse(set);
    layout.setFullCount(static_cast<std::uint32_t>(count));
    auto entries = layout.initEntries(static_cast<unsigned>(present));
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < values.len; ++i) {
      const std::optional<T> value = values.get(i);
      if (!value) continue;
      if (k == present) return std::unexpected(changed_between_passes());
      auto entry = entries[static_cast<unsigned>(k++)];
      entry.setIndex(static_cast<std::uint32_t>(i));
      entry.setValue(*value);
    }
    if (k != present) return std::unexpected(changed_between_passes());
    return {};
  });
}

// ---- Array writers -----------------------------------------------------------------------

template <class E>
struct ArrayLayout;
template <>
struct ArrayLayout<std::int64_t> {
  static auto init(schema::PropertyValueSet::Builder s) { return s.initInt64ArraySparse(); }
};
template <>
struct ArrayLayout<double> {
  static auto init(schema::PropertyValueSet::Builder s) { return s.initFloat64ArraySparse(); }
};
template <>
struct ArrayLayout<float> {
  static auto init(schema::PropertyValueSet::Builder s) { return s.initFloat32ArraySparse(); }
};
template <>
struct ArrayLayout<std::uint8_t> {
  static auto init(schema::PropertyValueSet::Builder s) { return s.initBoolArraySparse(); }
};

// Entries of text and array layouts: one data word and one pointer.
constexpr std::uint64_t kPointerEntryWords = 2;

template <class E>
wuv::Result<void> write_array_values(schema::PropertyValueSet::Builder set,
                                     const ValuesView<std::span<const E>>& values) {
  if (!values.get) return std::unexpected(wuv::Report(StorageError{storage_error::NoStream{}}));
  const std::uint64_t count = values.len;
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i < values.len; ++i) {
    const auto value = values.get(i);
    if (!value)
      ++missing;
    else
      WUV_TRY(check_at_most("elements in one list", value->size(), kMaxListElements));
  }
  const std::uint64_t present = count - missing;
  WUV_TRY(check_at_most("values", count, kU32Max - 1));
  WUV_TRY(check_at_most("present values", present,
                        std::min(kU32Max - 1, max_struct_entries(kPointerEntryWords))));
  return guarded([&]() -> wuv::Result<void> {
    auto layout = ArrayLayout<E>::init(set);
    layout.setFullCount(static_cast<std::uint32_t>(count));
    auto entries = layout.initEntries(static_cast<unsigned>(present));
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < values.len; ++i) {
      const auto value = values.get(i);
      if (!value) continue;
      if (k == present || value->size() > kMaxListElements)
        return std::unexpected(changed_between_passes());
      auto entry = entries[static_cast<unsigned>(k++)];
      entry.setIndex(static_cast<std::uint32_t>(i));
      auto list = entry.initValue(static_cast<unsigned>(value->size()));
      for (std::size_t j = 0; j < value->size(); ++j) {
        if constexpr (std::is_same_v<E, std::uint8_t>)
          list.set(static_cast<unsigned>(j), (*value)[j] != 0);
        else
          list.set(static_cast<unsigned>(j), (*value)[j]);
      }
    }
    if (k != present) return std::unexpected(changed_between_passes());
    return {};
  });
}

// ---- String writer -----------------------------------------------------------------------

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

struct StringScan {
  StringLayoutChoice choice;
  std::uint64_t count = 0;
  std::uint64_t present = 0;
  // The distinct present strings, numbered from 1 in the order of their first appearance.
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers;
  std::vector<const std::string*> distinct; // keys of `numbers`, in number order
};

// A text and its terminating NUL must fit one list.
constexpr std::uint64_t kMaxTextBytes = kMaxListElements - 1;

wuv::Result<StringScan> scan_strings(const ValuesView<std::string_view>& values) {
  StringScan scan;
  scan.count = values.len;
  std::uint64_t missing = 0;
  std::uint64_t all_bytes = 0;
  std::uint64_t distinct_bytes = 0;
  bool ndv_present = false;
  for (std::size_t i = 0; i < values.len; ++i) {
    const std::optional<std::string_view> value = values.get(i);
    if (!value) {
      ++missing;
      continue;
    }
    WUV_TRY(check_at_most("bytes in one text", value->size(), kMaxTextBytes));
    all_bytes += value->size();
    if (*value == kStringNoData) ndv_present = true;
    if (scan.numbers.find(*value) == scan.numbers.end()) {
      // Numbers beyond 32 bits are refused before the table is written.
      const auto number = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(scan.distinct.size() + 1, kU32Max));
      const auto [it, inserted] = scan.numbers.emplace(std::string(*value), number);
      scan.distinct.push_back(&it->first);
      distinct_bytes += value->size();
    }
  }
  scan.present = scan.count - missing;
  auto& c = scan.choice;
  c.plain_cost = all_bytes + 3 * missing;
  c.sparse_cost = all_bytes + 4 * scan.present;
  c.table_cost = distinct_bytes + 4 * scan.count + 8;
  if (!ndv_present) {
    if (c.table_cost <= c.plain_cost && c.table_cost <= c.sparse_cost)
      c.layout = StringLayout::Table;
    else if (c.plain_cost < c.sparse_cost)
      c.layout = StringLayout::Plain;
    else
      c.layout = StringLayout::Sparse;
  } else {
    c.layout = c.table_cost <= c.sparse_cost ? StringLayout::Table : StringLayout::Sparse;
  }
  return scan;
}

wuv::Result<void> write_string_sparse(schema::PropertyValueSet::Builder set,
                                      const ValuesView<std::string_view>& values,
                                      const StringScan& scan) {
  WUV_TRY(check_at_most("values", scan.count, kU32Max - 1));
  WUV_TRY(check_at_most("present values", scan.present,
                        std::min(kU32Max - 1, max_struct_entries(kPointerEntryWords))));
  auto layout = set.initStringSparse();
  layout.setFullCount(static_cast<std::uint32_t>(scan.count));
  auto entries = layout.initEntries(static_cast<unsigned>(scan.present));
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < values.len; ++i) {
    const std::optional<std::string_view> value = values.get(i);
    if (!value) continue;
    if (k == scan.present || value->size() > kMaxTextBytes)
      return std::unexpected(changed_between_passes());
    auto entry = entries[static_cast<unsigned>(k++)];
    entry.setIndex(static_cast<std::uint32_t>(i));
    entry.setValue(as_text(*value));
  }
  if (k != scan.present) return std::unexpected(changed_between_passes());
  return {};
}

wuv::Result<void> write_string_plain(schema::PropertyValueSet::Builder set,
                                     const ValuesView<std::string_view>& values,
                                     const StringScan& scan) {
  WUV_TRY(check_at_most("values", scan.count, std::min(kU32Max - 1, kMaxListElements)));
  auto plain = set.initStringValues().initPlain();
  auto list = plain.initValues(static_cast<unsigned>(scan.count));
  for (std::size_t i = 0; i < values.len; ++i) {
    const std::optional<std::string_view> value = values.get(i);
    if (value && value->size() > kMaxTextBytes) return std::unexpected(changed_between_passes());
    list.set(static_cast<unsigned>(i), as_text(value ? *value : kStringNoData));
  }
  plain.setNoDataValue(as_text(kStringNoData));
  return {};
}

wuv::Result<void> write_string_table(schema::PropertyValueSet::Builder set,
                                     const ValuesView<std::string_view>& values,
                                     const StringScan& scan) {
  WUV_TRY(check_at_most("values", scan.count, std::min(kU32Max - 1, kMaxListElements)));
  WUV_TRY(check_at_most("distinct texts", scan.distinct.size() + 1,
                        std::min(kU32Max - 1, kMaxListElements)));
  auto table = set.initStringValues().initTable();
  table.setNoDataIndex(0);
  auto strings = table.initStrings(static_cast<unsigned>(scan.distinct.size() + 1));
  strings.set(0, as_text(""));
  for (std::size_t n = 0; n < scan.distinct.size(); ++n)
    strings.set(static_cast<unsigned>(n + 1), as_text(*scan.distinct[n]));
  auto indexes = table.initIndexes(static_cast<unsigned>(scan.count));
  for (std::size_t i = 0; i < values.len; ++i) {
    const std::optional<std::string_view> value = values.get(i);
    std::uint32_t number = 0;
    if (value) {
      const auto it = scan.numbers.find(*value);
      if (it == scan.numbers.end()) return std::unexpected(changed_between_passes());
      number = it->second;
    }
    indexes.set(static_cast<unsigned>(i), number);
  }
  return {};
}

// ---- Iterators ---------------------------------------------------------------------------

template <class T>
using Item = typename TileValueIter<T>::Item;

template <class T, class List>
class DenseSource final : public TileValueIter<T>::Source {
public:
  DenseSource(std::shared_ptr<const DecodedTile> tile, List values, T no_data)
      : tile_(std::move(tile)), values_(values), no_data_(no_data), len_(values.size()) {}

  std::optional<Item<T>> next() override {
    if (pos_ >= len_) return std::nullopt;
    const T value = values_[pos_++];
    // A stored NaN never equals the no-data value: it is present.
    if (value == no_data_) return Item<T>(std::nullopt);
    return Item<T>(value);
  }
  std::size_t skip(std::size_t n) override {
    const std::size_t done = std::min<std::size_t>(n, len_ - pos_);
    pos_ += static_cast<unsigned>(done);
    return n - done;
  }
  std::size_t remaining() const noexcept override { return len_ - pos_; }

private:
  std::shared_ptr<const DecodedTile> tile_; // keeps values_ readable
  List values_;
  T no_data_;
  unsigned len_;
  unsigned pos_ = 0;
};

// How a sparse entry's value becomes an item; texts and lists may fail.
template <class T>
struct EntryValue {
  template <class Entry>
  static Item<T> read(Entry entry) {
    return Item<T>(std::optional<T>(entry.getValue()));
  }
};
template <>
struct EntryValue<std::string> {
  template <class Entry>
  static Item<std::string> read(Entry entry) {
    try {
      const std::string_view text = as_view(entry.getValue());
      if (!wuv::utf8::is_valid(text)) return std::unexpected(invalid_utf8(text));
      return Item<std::string>(std::string(text));
    } catch (const kj::Exception& e) {
      return std::unexpected(report_from_exception(e));
    }
  }
};
template <class E>
struct EntryValue<std::vector<E>> {
  template <class Entry>
  static Item<std::vector<E>> read(Entry entry) {
    try {
      const auto list = entry.getValue();
      std::vector<E> out;
      out.reserve(list.size());
      for (const auto element : list) out.push_back(static_cast<E>(element));
      return Item<std::vector<E>>(std::move(out));
    } catch (const kj::Exception& e) {
      return std::unexpected(report_from_exception(e));
    }
  }
};

// Entries are matched in list order against ascending positions; an entry whose index lies
// behind the current position is never matched and keeps every later position missing.
template <class T, class Entries>
class SparseSource final : public TileValueIter<T>::Source {
  using Entry = std::remove_cvref_t<decltype(std::declval<const Entries&>()[0U])>;

public:
  SparseSource(std::shared_ptr<const DecodedTile> tile, Entries entries, std::uint32_t full_count)
      : tile_(std::move(tile)), entries_(entries), entry_count_(entries.size()),
        full_count_(full_count) {}

  std::optional<Item<T>> next() override {
    if (pos_ >= full_count_) return std::nullopt;
    const std::uint64_t p = pos_++;
    fill_slot();
    if (slot_ != Slot::Holding || pending_index_ != p) return Item<T>(std::nullopt);
    slot_ = Slot::Empty;
    return EntryValue<T>::read(pending_);
  }
  std::size_t skip(std::size_t n) override {
    std::uint64_t left = std::min<std::uint64_t>(n, full_count_ - pos_);
    const std::size_t not_skipped = n - static_cast<std::size_t>(left);
    while (left > 0) {
      fill_slot();
      if (slot_ != Slot::Holding || pending_index_ < pos_ || pending_index_ >= pos_ + left) {
        pos_ += left;
        break;
      }
      left -= pending_index_ - pos_ + 1;
      pos_ = pending_index_ + 1;
      slot_ = Slot::Empty;
    }
    return not_skipped;
  }
  std::size_t remaining() const noexcept override {
    return static_cast<std::size_t>(full_count_ - pos_);
  }

private:
  enum class Slot : std::uint8_t { Empty, Holding, Exhausted };

  void fill_slot() {
    if (slot_ != Slot::Empty) return;
    if (next_entry_ >= entry_count_) {
      slot_ = Slot::Exhausted;
      return;
    }
    pending_ = entries_[next_entry_++];
    pending_index_ = pending_.getIndex();
    slot_ = Slot::Holding;
  }

  std::shared_ptr<const DecodedTile> tile_; // keeps entries_ readable
  Entries entries_;
  unsigned entry_count_;
  std::uint64_t full_count_;
  std::uint64_t pos_ = 0;
  unsigned next_entry_ = 0;
  Slot slot_ = Slot::Empty;
  Entry pending_;
  std::uint64_t pending_index_ = 0;
};

class StringTableSource final : public TileValueIter<std::string>::Source {
public:
  StringTableSource(std::shared_ptr<const DecodedTile> tile, std::vector<std::string_view> strings,
                    capnp::List<std::uint32_t>::Reader indexes, std::uint32_t no_data_index)
      : tile_(std::move(tile)), strings_(std::move(strings)), checked_(strings_.size(), 0),
        indexes_(indexes), len_(indexes.size()), no_data_index_(no_data_index) {}

  std::optional<Item<std::string>> next() override {
    if (pos_ >= len_) return std::nullopt;
    const std::uint32_t index = indexes_[pos_++];
    if (index == no_data_index_) return Item<std::string>(std::nullopt);
    if (index >= strings_.size()) {
      return std::unexpected(wuv::Report(DecodeError{fmt::format(
          "String table index {} is outside the table of {} texts", index, strings_.size())}));
    }
    const std::string_view text = strings_[index];
    // Each table text is checked once, however often it is used.
    if (checked_[index] == 0) checked_[index] = wuv::utf8::is_valid(text) ? 1 : -1;
    if (checked_[index] < 0) return std::unexpected(invalid_utf8(text));
    return Item<std::string>(std::string(text));
  }
  std::size_t skip(std::size_t n) override {
    const std::size_t done = std::min<std::size_t>(n, len_ - pos_);
    pos_ += static_cast<unsigned>(done);
    return n - done;
  }
  std::size_t remaining() const noexcept override { return len_ - pos_; }

private:
  std::shared_ptr<const DecodedTile> tile_; // keeps strings_ and indexes_ readable
  std::vector<std::string_view> strings_;
  std::vector<std::int8_t> checked_; // per text: 0 not yet checked, 1 UTF-8, -1 not UTF-8
  capnp::List<std::uint32_t>::Reader indexes_;
  unsigned len_;
  std::uint32_t no_data_index_;
  unsigned pos_ = 0;
};

class PlainStringSource final : public TileValueIter<std::string>::Source {
public:
  PlainStringSource(std::shared_ptr<const DecodedTile> tile, capnp::List<capnp::Text>::Reader values,
                    std::string_view no_data)
      : tile_(std::move(tile)), values_(values), len_(values.size()), no_data_(no_data) {}

  std::optional<Item<std::string>> next() override {
    if (pos_ >= len_) return std::nullopt;
    try {
      const std::string_view text = as_view(values_[pos_++]);
      if (!wuv::utf8::is_valid(text)) return std::unexpected(invalid_utf8(text));
      if (text == no_data_) return Item<std::string>(std::nullopt);
      return Item<std::string>(std::string(text));
    } catch (const kj::Exception& e) {
      return std::unexpected(report_from_exception(e));
    }
  }
  std::size_t skip(std::size_t n) override {
    const std::size_t done = std::min<std::size_t>(n, len_ - pos_);
    pos_ += static_cast<unsigned>(done);
    return n - done;
  }
  std::size_t remaining() const noexcept override { return len_ - pos_; }

private:
  std::shared_ptr<const DecodedTile> tile_; // keeps values_ and no_data_ readable
  capnp::List<capnp::Text>::Reader values_;
  unsigned len_;
  std::string_view no_data_;
  unsigned pos_ = 0;
};

template <class T, class Layout>
TileValueIter<T> make_dense(std::shared_ptr<const DecodedTile> tile, Layout layout) {
  const T no_data = layout.getNoDataValue();
  const auto values = layout.getValues();
  return TileValueIter<T>(std::make_unique<DenseSource<T, decltype(values)>>(
      std::move(tile), values, no_data));
}

template <class T, class Layout>
TileValueIter<T> make_sparse(std::shared_ptr<const DecodedTile> tile, Layout layout) {
  const std::uint32_t full_count = layout.getFullCount();
  const auto entries = layout.getEntries();
  return TileValueIter<T>(std::make_unique<SparseSource<T, decltype(entries)>>(
      std::move(tile), entries, full_count));
}

wuv::Result<TileValueIter<std::string>> make_string_values(std::shared_ptr<const DecodedTile> tile,
                                                           schema::StringValues::Reader layout) {
  const auto inner = static_cast<std::uint16_t>(layout.which());
  if (inner == static_cast<std::uint16_t>(schema::StringValues::TABLE)) {
    const auto table = layout.getTable();
    const std::uint32_t no_data_index = table.getNoDataIndex();
    const auto stored = table.getStrings();
    std::vector<std::string_view> strings;
    strings.reserve(stored.size());
    for (const auto text : stored) strings.push_back(as_view(text));
    const auto indexes = table.getIndexes();
    return TileValueIter<std::string>(std::make_unique<StringTableSource>(
        std::move(tile), std::move(strings), indexes, no_data_index));
  }
  if (inner == static_cast<std::uint16_t>(schema::StringValues::PLAIN)) {
    const auto plain = layout.getPlain();
    const auto values = plain.getValues();
    const std::string_view no_data = as_view(plain.getNoDataValue());
    return TileValueIter<std::string>(
        std::make_unique<PlainStringSource>(std::move(tile), values, no_data));
  }
  return std::unexpected(discriminant_not_in_format(inner));
}

} // namespace

// ---- Writers -----------------------------------------------------------------------------

wuv::Result<void> write_int64_values(schema::PropertyValueSet::Builder set,
                                     const ValuesView<std::int64_t>& values) {
  return write_scalar_values(set, values);
}
wuv::Result<void> write_float64_values(schema::PropertyValueSet::Builder set,
                                       const ValuesView<double>& values) {
  return write_scalar_values(set, values);
}
wuv::Result<void> write_float32_values(schema::PropertyValueSet::Builder set,
                                       const ValuesView<float>& values) {
  return write_scalar_values(set, values);
}
wuv::Result<void> write_bool_values(schema::PropertyValueSet::Builder set,
                                    const ValuesView<bool>& values) {
  return write_scalar_values(set, values);
}

StringLayoutChoice calculate_string_layout(const ValuesView<std::string_view>& values) {
  if (!values.get) return {};
  auto scan = scan_strings(values);
  // A text too long for any layout: the writer refuses it; the estimate is moot.
  return scan ? scan->choice : StringLayoutChoice{};
}

wuv::Result<void> write_string_values(schema::PropertyValueSet::Builder set,
                                      const ValuesView<std::string_view>& values) {
  if (!values.get) return std::unexpected(wuv::Report(StorageError{storage_error::NoStream{}}));
  const StringScan scan = WUV_TRY(scan_strings(values));
  return guarded([&]() -> wuv::Result<void> {
    switch (scan.choice.layout) {
    case StringLayout::Table:
      return write_string_table(set, values, scan);
    case StringLayout::Plain:
      return write_string_plain(set, values, scan);
    case StringLayout::Sparse:
      break;
    }
    return write_string_sparse(set, values, scan);
  });
}

wuv::Result<void> write_int64_array_values(schema::PropertyValueSet::Builder set,
                                           const ValuesView<std::span<const std::int64_t>>& values) {
  return write_array_values(set, values);
}
wuv::Result<void> write_float64_array_values(schema::PropertyValueSet::Builder set,
                                             const ValuesView<std::span<const double>>& values) {
  return write_array_values(set, values);
}
wuv::Result<void> write_float32_array_values(schema::PropertyValueSet::Builder set,
                                             const ValuesView<std::span<const float>>& values) {
  return write_array_values(set, values);
}
wuv::Result<void> write_bool_array_values(
    schema::PropertyValueSet::Builder set,
    const ValuesView<std::span<const std::uint8_t>>& values) {
  return write_array_values(set, values);
}

wuv::Result<void> write_values(schema::PropertyValueSet::Builder set,
                               const PropertyValuesView& values) {
  return std::visit(
      Overloaded{
          [&](const ValuesView<std::int64_t>& v) { return write_int64_values(set, v); },
          [&](const ValuesView<double>& v) { return write_float64_values(set, v); },
          [&](const ValuesView<float>& v) { return write_float32_values(set, v); },
          [&](const ValuesView<bool>& v) { return write_bool_values(set, v); },
          [&](const ValuesView<std::string_view>& v) { return write_string_values(set, v); },
          [&](const ValuesView<std::span<const std::int64_t>>& v) {
            return write_int64_array_values(set, v);
          },
          [&](const ValuesView<std::span<const double>>& v) {
            return write_float64_array_values(set, v);
          },
          [&](const ValuesView<std::span<const float>>& v) {
            return write_float32_array_values(set, v);
          },
          [&](const ValuesView<std::span<const std::uint8_t>>& v) {
            return write_bool_array_values(set, v);
          },
          [&](const ValuesView<wuv::Timestamp>& v) {
            if (!v.get) return write_int64_values(set, ValuesView<std::int64_t>{v.len, {}});
            const ValuesView<std::int64_t> millis{
                v.len, [&v](std::size_t i) -> std::optional<std::int64_t> {
                  const std::optional<wuv::Timestamp> t = v.get(i);
                  if (!t) return std::nullopt;
                  return wuv_geometry::properties::timestamp_to_stored_millis(*t);
                }};
            return write_int64_values(set, millis);
          },
      },
      values);
}

// ---- Readers -----------------------------------------------------------------------------

wuv::Result<LayoutReader> read_property_variant(schema::PropertyValueSet::Reader set) {
  const auto which = static_cast<std::uint16_t>(set.which());
  if (which > kMaxLayout) return std::unexpected(discriminant_not_in_format(which));
  try {
    using S = schema::PropertyValueSet;
    switch (static_cast<S::Which>(which)) {
    case S::INT64_DENSE: return LayoutReader(set.getInt64Dense());
    case S::FLOAT64_DENSE: return LayoutReader(set.getFloat64Dense());
    case S::BOOL_DENSE: return LayoutReader(set.getBoolDense());
    case S::INT64_SPARSE: return LayoutReader(set.getInt64Sparse());
    case S::FLOAT64_SPARSE: return LayoutReader(set.getFloat64Sparse());
    case S::BOOL_SPARSE: return LayoutReader(set.getBoolSparse());
    case S::STRING_SPARSE: return LayoutReader(set.getStringSparse());
    case S::STRING_VALUES: return LayoutReader(set.getStringValues());
    case S::INT64_ARRAY_SPARSE: return LayoutReader(set.getInt64ArraySparse());
    case S::FLOAT64_ARRAY_SPARSE: return LayoutReader(set.getFloat64ArraySparse());
    case S::FLOAT32_ARRAY_SPARSE: return LayoutReader(set.getFloat32ArraySparse());
    case S::BOOL_ARRAY_SPARSE: return LayoutReader(set.getBoolArraySparse());
    case S::FLOAT32_DENSE: return LayoutReader(set.getFloat32Dense());
    case S::FLOAT32_SPARSE: return LayoutReader(set.getFloat32Sparse());
    }
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  return std::unexpected(discriminant_not_in_format(which));
}

wuv::Result<PropertyValueIter> open_values(std::shared_ptr<const DecodedTile> tile,
                                           const LayoutReader& layout) {
  using R = wuv::Result<PropertyValueIter>;
  try {
    return std::visit(
        Overloaded{
            [&](schema::Int64Dense::Reader l) -> R { return make_dense<std::int64_t>(tile, l); },
            [&](schema::Float64Dense::Reader l) -> R { return make_dense<double>(tile, l); },
            [&](schema::BoolDense::Reader l) -> R { return make_dense<bool>(tile, l); },
            [&](schema::Float32Dense::Reader l) -> R { return make_dense<float>(tile, l); },
            [&](schema::Int64Sparse::Reader l) -> R { return make_sparse<std::int64_t>(tile, l); },
            [&](schema::Float64Sparse::Reader l) -> R { return make_sparse<double>(tile, l); },
            [&](schema::BoolSparse::Reader l) -> R { return make_sparse<bool>(tile, l); },
            [&](schema::Float32Sparse::Reader l) -> R { return make_sparse<float>(tile, l); },
            [&](schema::StringSparse::Reader l) -> R { return make_sparse<std::string>(tile, l); },
            [&](schema::StringValues::Reader l) -> R {
              auto iter = WUV_TRY(make_string_values(tile, l));
              return PropertyValueIter(std::move(iter));
            },
            [&](schema::Int64ArraySparse::Reader l) -> R {
              return make_sparse<std::vector<std::int64_t>>(tile, l);
            },
            [&](schema::Float64ArraySparse::Reader l) -> R {
              return make_sparse<std::vector<double>>(tile, l);
            },
            [&](schema::Float32ArraySparse::Reader l) -> R {
              return make_sparse<std::vector<float>>(tile, l);
            },
            [&](schema::BoolArraySparse::Reader l) -> R {
              return make_sparse<std::vector<std::uint8_t>>(tile, l);
            },
        },
        layout);
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

wuv::Result<TileValueIter<double>> open_float64_dense(std::shared_ptr<const DecodedTile> tile,
                                                      schema::Float64Dense::Reader layout) {
  try {
    return make_dense<double>(std::move(tile), layout);
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

wuv::Result<TileValueIter<double>> open_float64_sparse(std::shared_ptr<const DecodedTile> tile,
                                                       schema::Float64Sparse::Reader layout) {
  try {
    return make_sparse<double>(std::move(tile), layout);
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

} // namespace wuv_storage::backend::capnp_backend::property_helper
