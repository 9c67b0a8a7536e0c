#include "wuv_geometry/properties.hpp"

#include <utility>

#include "wuv_geometry/types.hpp"

namespace wuv_geometry::properties {

namespace detail {

void index_out_of_range(std::size_t index, std::size_t len) {
  wuv::panic(fmt::format("Property index {} out of range for length {}", index, len));
}

void capacity_overflow() { wuv::panic("Property capacity overflow"); }

void append_to_itself() { wuv::panic("A property store cannot be appended to itself"); }

} // namespace detail

// ---- BitVec ----------------------------------------------------------------------------

namespace {

constexpr std::size_t words_for(std::size_t bits) { return bits / 64 + (bits % 64 != 0 ? 1 : 0); }

// The most bits a mask may hold: its bit count stays addressable in bytes times eight.
constexpr std::size_t kMaxBits = (std::size_t{1} << 61) - 1;

} // namespace

void BitVec::swap_bits(std::size_t i, std::size_t j) {
  const bool bit_i = test(i);
  const bool bit_j = test(j);
  set(i, bit_j);
  set(j, bit_i);
}

void BitVec::append(BitVec& other) {
  if (&other == this) detail::append_to_itself();
  if (other.len_ > kMaxBits - len_) detail::capacity_overflow();
  const std::size_t total = len_ + other.len_;
  const std::size_t first = len_ / 64;
  const unsigned offset = len_ % 64;
  words_.resize(words_for(total), 0);
  for (std::size_t k = 0; k < other.words_.size(); ++k) {
    const std::uint64_t w = other.words_[k];
    if (offset == 0) {
      words_[first + k] = w;
      continue;
    }
    words_[first + k] |= w << offset;
    // The high part is zero past the other's last bit, so a missing word needs none.
    if (first + k + 1 < words_.size()) words_[first + k + 1] |= w >> (64 - offset);
  }
  len_ = total;
  other.clear();
}

void BitVec::truncate(std::size_t n) {
  if (n >= len_) return;
  words_.resize(words_for(n));
  if (n % 64 != 0) words_.back() &= (std::uint64_t{1} << (n % 64)) - 1;
  len_ = n;
}

void BitVec::reserve(std::size_t extra) {
  if (extra > kMaxBits - len_) detail::capacity_overflow();
  const std::size_t needed = words_for(len_ + extra);
  if (needed > words_.capacity()) words_.reserve(needed);
}

// ---- Time stamps -----------------------------------------------------------------------

wuv::Timestamp timestamp_from_stored_millis(std::int64_t millis) {
  auto t = types::timestamp_from_millis(millis);
  if (!t) wuv::panic("The stored value was expected to have been made from a timestamp");
  return *t;
}

std::int64_t timestamp_to_stored_millis(const wuv::Timestamp& t) noexcept {
  return types::timestamp_to_millis(t);
}

static_assert(PropertyValues<IntegerStore>);
static_assert(PropertyValues<Float64Store>);
static_assert(PropertyValues<Float32Store>);
static_assert(PropertyValues<TimestampStore>);
static_assert(PropertyValues<BoolStore>);
static_assert(PropertyValues<StringStore>);
static_assert(PropertyValues<VecIntStore>);
static_assert(PropertyValues<VecFloat64Store>);
static_assert(PropertyValues<VecFloat32Store>);
static_assert(PropertyValues<VecBoolStore>);

// ---- Containers ------------------------------------------------------------------------

namespace {

using Holder = PropertyContainer::Holder;
constexpr std::size_t kKinds = std::variant_size_v<Holder>;
static_assert(kKinds == std::variant_size_v<PropertyValue>);

// Calls fn(std::integral_constant<std::size_t, K>{}) for the kind number K = index.
template <class F>
decltype(auto) with_index(std::size_t index, F&& fn) {
  if (index >= kKinds) wuv::panic(fmt::format("Unknown property kind {}", index));
  using R = decltype(fn(std::integral_constant<std::size_t, 0>{}));
  return [&]<std::size_t... K>(std::index_sequence<K...>) -> R {
    using Call = R (*)(F&);
    static constexpr Call table[] = {
        [](F& f) -> R { return f(std::integral_constant<std::size_t, K>{}); }...};
    return table[index](fn);
  }(std::make_index_sequence<kKinds>{});
}


} // namespace

PropertyContainer new_container(PropertyKind kind) {
  return with_index(static_cast<std::size_t>(kind), [](auto k) {
    return PropertyContainer{Holder(std::in_place_index<decltype(k)::value>)};
  });
}

std::optional<PropertyValue> get_value_at(const PropertyContainer& c, std::size_t index) {
  return visit_values(c, [index](const auto& values) -> std::optional<PropertyValue> {
    using Values = std::remove_cvref_t<decltype(values)>;
    using Item = typename Values::Item;
    if (index >= values.len()) return std::nullopt;
    return PropertyValue(std::in_place_type<std::optional<Item>>,
                         to_owned<Item>(values.get(index)));
  });
}

wuv::Result<void> push_value(PropertyContainer& c, PropertyValue value) {
  if (c.holder.index() != value.index()) return std::unexpected(wuv::Report(PropertyKindMismatch{}));
  with_index(value.index(), [&](auto k) {
    constexpr std::size_t K = decltype(k)::value;
    auto& store = std::get<K>(c.holder).make_mut();
    auto& item = std::get<K>(value);
    if constexpr (K == static_cast<std::size_t>(PropertyKind::Timestamp))
      TimestampValuesMut{&store}.push(item);
    else
      store.push(std::move(item));
  });
  return {};
}

void append(PropertyContainer& target, PropertyContainer& other) {
  if (&target == &other) detail::append_to_itself();
  std::visit(
      [](auto& t, auto& o) {
        if constexpr (std::is_same_v<decltype(t), decltype(o)>) {
          auto& target_store = t.make_mut();
          target_store.append(o.make_mut());
        } else {
          wuv::panic("We know that type");
        }
      },
      target.holder, other.holder);
}

PropertyContainer deep_clone(const PropertyContainer& c) {
  return with_index(c.holder.index(), [&c](auto k) {
    constexpr std::size_t K = decltype(k)::value;
    const auto& store = std::get<K>(c.holder).get();
    return PropertyContainer{
        Holder(std::in_place_index<K>, std::variant_alternative_t<K, Holder>(store.clone()))};
  });
}

void reserve(PropertyContainer& c, std::size_t n) {
  visit_values_mut(c, [n](auto& store) { store.reserve(n); });
}

void shrink_to_fit(PropertyContainer& c) {
  visit_values_mut(c, [](auto& store) { store.shrink_to_fit(); });
}

void swap(PropertyContainer& c, std::size_t i, std::size_t j) {
  // Checked before the store is made unique, so that a refused swap copies nothing.
  detail::check_index(std::max(i, j), len(c));
  visit_values_mut(c, [i, j](auto& store) { store.swap(i, j); });
}

void clear(PropertyContainer& c) {
  visit_values_mut(c, [](auto& store) { store.clear(); });
}

void truncate(PropertyContainer& c, std::size_t n) {
  if (n >= len(c)) return;
  visit_values_mut(c, [n](auto& store) { store.truncate(n); });
}

void write_readable(wuv::text::Formatter& f, const PropertyContainer& container) {
  const std::string kind = wuv::text::to_readable(container.kind());
  wuv::text::TupleText text(f, kind);
  std::visit([&text](const auto& holder) { text.value(holder.get()); }, container.holder);
  text.finish();
}

} // namespace wuv_geometry::properties
