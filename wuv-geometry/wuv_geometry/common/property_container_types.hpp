// Property containers as the tilers use them: new stores sized for tiles, holders handed on
// as already finished asynchronous steps, and the step that streams one property's entries of
// one tile into the tile store. The tile store and the tilers plug in through the small
// stream interface and the callables declared here, so this header needs no runtime library.
#pragma once

#include <concepts>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::common::property_container_types {

// `count(context)` new holders, each held alone, the i-th with room for `capacity(context)`
// entries. count is asked once, capacity once per holder (never for a count of 0). Any store
// type works; the tilers use the integer, 32-bit float, time stamp and list stores.
template <properties::PropertyValues Store, class Context, class CapacityFn, class CountFn>
  requires std::convertible_to<std::invoke_result_t<CapacityFn&, const Context&>, std::size_t> &&
           std::convertible_to<std::invoke_result_t<CountFn&, const Context&>, std::size_t>
std::vector<properties::CachedPropertyContainer<Store>> containers_for_tiles(const Context& context,
                                                                             CapacityFn capacity,
                                                                             CountFn count) {
  const std::size_t n = count(context);
  std::vector<properties::CachedPropertyContainer<Store>> holders;
  if (n > holders.max_size()) properties::detail::capacity_overflow();
  holders.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Store store;
    store.reserve(capacity(context));
    holders.emplace_back(std::move(store));
  }
  return holders;
}

// ---- Finished steps ---------------------------------------------------------------------

// An asynchronous step that is finished before anyone waits: `co_await` in any coroutine whose
// promise accepts plain awaitables gets the value without suspending. Inside an
// `asio::awaitable` (its promise accepts only its own awaitables) call `take()` instead; both
// are the step's one poll. A second poll is a programming error (wuv::panic); dropping the
// step unpolled releases the value.
template <class T>
class Ready {
public:
  explicit Ready(T value) : value_(std::move(value)) {}

  bool await_ready() const noexcept { return true; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  T await_resume() { return take(); }

  T take() {
    if (!value_) wuv::panic("Ready step polled after completion");
    T value = std::move(*value_);
    value_.reset();
    return value;
  }

private:
  std::optional<T> value_; // empty once taken
};

// The holder itself (same store, same sharing) as a finished step, for the mesh tiler, which
// hands properties of every kind on as steps.
template <class Holder>
Ready<Holder> ready_container(Holder holder) {
  return Ready<Holder>(std::move(holder));
}

// ---- Streaming one tile's entries into the tile store ------------------------------------

// A fallible pull stream of optional entries behind a box: `next` gives an item (a missing
// entry, a value, or a failure) or nothing at the end. The tile selector and the tile store
// pass streams on without knowing their source.
template <class T>
class EntryStream {
public:
  virtual ~EntryStream() = default;
  virtual std::optional<wuv::Result<std::optional<T>>> next() = 0;
};
template <class T>
using BoxedEntryStream = std::unique_ptr<EntryStream<T>>;

namespace detail {
template <class Holder>
struct HeldStore;
template <class S>
struct HeldStore<wuv::Cow<S>> {
  using type = S;
};
} // namespace detail

// The store type a kind's container holds (Integer and Timestamp share IntegerStore).
template <properties::PropertyKind K>
using StoreOf = typename detail::HeldStore<
    std::variant_alternative_t<static_cast<std::size_t>(K),
                               properties::PropertyContainer::Holder>>::type;

// The entry a kind's tile stream carries. Time stamps come as time stamps (not stored
// milliseconds) and Boolean lists as std::vector<bool>, the entry types in which tiles are
// read back into properties.
template <properties::PropertyKind K>
using TileEntryOf = std::conditional_t<
    K == properties::PropertyKind::Timestamp, wuv::Timestamp,
    std::conditional_t<K == properties::PropertyKind::VecBool, std::vector<bool>,
                       typename StoreOf<K>::Item>>;

// Every entry of a container, in order, as owned values; never a failure. The stream keeps
// its own holder of the store, so the values it reads stay alive and unchanged whatever the
// caller does with its holder meanwhile (a write there copies the store first).
template <properties::PropertyKind K>
class ContainerEntryStream final : public EntryStream<TileEntryOf<K>> {
  using Store = StoreOf<K>;

  static auto fresh_iter(const Store& store) {
    if constexpr (K == properties::PropertyKind::Timestamp)
      return properties::TimestampView{&store}.iter();
    else
      return store.iter();
  }

public:
  explicit ContainerEntryStream(properties::CachedPropertyContainer<Store> holder)
      : holder_(std::move(holder)), iter_(fresh_iter(holder_.get())) {}

  std::optional<wuv::Result<std::optional<TileEntryOf<K>>>> next() override {
    auto view = iter_.next();
    if (!view) return std::nullopt;
    return wuv::Result<std::optional<TileEntryOf<K>>>(
        properties::to_owned<TileEntryOf<K>>(*view));
  }

private:
  properties::CachedPropertyContainer<Store> holder_;
  decltype(fresh_iter(std::declval<const Store&>())) iter_; // reads holder_'s store
};

// The grid tiler's description of one tile: a text the store keeps with the entries, a
// selector that narrows a stream of a property's entries to those of this tile (a callable
// taking and returning a BoxedEntryStream<T> for every entry type T), and the tile's number.
template <class Selector>
struct TileDescription {
  std::string text;
  Selector selector;
  std::uint64_t number = 0;
};

// The store operation's pending result, with the number of the tile it writes.
template <class Pending>
struct TileStoreStep {
  Pending pending;
  std::uint64_t tile_number = 0;
};

// Prepares writing one property's entries of one tile: every entry of the container, owned,
// through the tile's selector, goes to `store(name, tile text, selected stream)` with copies of
// the property name and the tile text. Nothing is read before the store operation pulls; its
// result (usually the pending write) comes back unchanged beside the tile's number.
template <properties::PropertyKind K, class Selector, class StoreOp>
  requires std::convertible_to<
               std::invoke_result_t<const Selector&, BoxedEntryStream<TileEntryOf<K>>>,
               BoxedEntryStream<TileEntryOf<K>>> &&
           std::invocable<StoreOp&, std::string, std::string, BoxedEntryStream<TileEntryOf<K>>>
auto prepare_property_tile_store(const TileDescription<Selector>& tile,
                                 const properties::CachedPropertyContainer<StoreOf<K>>& container,
                                 StoreOp&& store, std::string_view property_name)
    -> TileStoreStep<
        std::invoke_result_t<StoreOp&, std::string, std::string, BoxedEntryStream<TileEntryOf<K>>>> {
  using Entry = TileEntryOf<K>;
  BoxedEntryStream<Entry> entries = std::make_unique<ContainerEntryStream<K>>(container);
  BoxedEntryStream<Entry> selected = std::invoke(tile.selector, std::move(entries));
  return {std::invoke(store, std::string(property_name), std::string(tile.text),
                      std::move(selected)),
          tile.number};
}

} // namespace wuv_geometry::common::property_container_types
