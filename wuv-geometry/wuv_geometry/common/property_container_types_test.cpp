#include "wuv_geometry/common/property_container_types.hpp"

#include <gtest/gtest.h>

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace wuv_geometry::common::property_container_types;
namespace props = wuv_geometry::properties;
using props::PropertyKind;

struct Tiling {
  std::size_t tiles;
  std::size_t per_tile;
};

struct Calls {
  int count = 0;
  int capacity = 0;
};

TEST(ContainersForTiles, OneEmptyStorePerTileWithRoomReserved) {
  Calls calls;
  auto holders = containers_for_tiles<props::Float32Store>(
      Tiling{3, 100},
      [&calls](const Tiling& t) { ++calls.capacity; return t.per_tile; },
      [&calls](const Tiling& t) { ++calls.count; return t.tiles; });
  ASSERT_EQ(holders.size(), 3u);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.capacity, 3);
  for (const auto& h : holders) {
    EXPECT_TRUE(h.is_unique());
    EXPECT_EQ(h->len(), 0u);
    EXPECT_GE(h->values.capacity(), 100u);
    // 100 missing bits fit in two words.
    EXPECT_GE(h->missing.word_capacity(), 2u);
  }
  EXPECT_FALSE(same_store(holders[0], holders[1]));

  auto lists = containers_for_tiles<props::VecFloat64Store>(
      Tiling{1, 7}, [](const Tiling& t) { return t.per_tile; },
      [](const Tiling& t) { return t.tiles; });
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_GE(lists[0]->items.capacity(), 7u);
}

TEST(ContainersForTiles, NoTilesNeverAsksForACapacity) {
  Calls calls;
  auto holders = containers_for_tiles<props::IntegerStore>(
      Tiling{0, 5}, [&calls](const Tiling&) { ++calls.capacity; return std::size_t{5}; },
      [&calls](const Tiling& t) { ++calls.count; return t.tiles; });
  EXPECT_TRUE(holders.empty());
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.capacity, 0);
}

// ---- ready_container ------------------------------------------------------------------

// The smallest coroutine that awaits a step: runs eagerly and keeps what it returned.
template <class T>
struct Eager {
  struct promise_type {
    std::optional<T> result;
    Eager get_return_object() {
      return Eager{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(T value) { result = std::move(value); }
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
  Eager(const Eager&) = delete;
  explicit Eager(std::coroutine_handle<promise_type> h) : handle(h) {}
  ~Eager() { handle.destroy(); }
  bool done() const { return handle.done(); }
  T& result() { return *handle.promise().result; }
};

Eager<props::CachedPropertyContainer<props::StringStore>> await_holder(
    Ready<props::CachedPropertyContainer<props::StringStore>> step) {
  co_return co_await step;
}

TEST(ReadyContainer, FirstAwaitYieldsTheVeryHolder) {
  props::CachedPropertyContainer<props::StringStore> alone;
  props::push_entry(alone, std::string("a"));
  const auto* store = &alone.get();
  auto awaited = await_holder(ready_container(std::move(alone)));
  ASSERT_TRUE(awaited.done()); // finished without ever suspending
  EXPECT_EQ(&awaited.result().get(), store);
  EXPECT_TRUE(awaited.result().is_unique());

  // A shared holder stays shared: the step neither copies the store nor drops a holder.
  props::CachedPropertyContainer<props::IntegerStore> shared;
  const auto other = shared;
  auto step = ready_container(shared);
  auto taken = step.take();
  EXPECT_TRUE(same_store(taken, other));
  EXPECT_FALSE(taken.is_unique());
}

TEST(ReadyContainer, SecondPollIsAProgrammingError) {
  auto step = ready_container(props::CachedPropertyContainer<props::BoolStore>());
  (void)step.take();
  EXPECT_THROW((void)step.take(), wuv::Panic);
  EXPECT_THROW((void)step.await_resume(), wuv::Panic);
}

TEST(ReadyContainer, DroppingAnUnpolledStepReleasesTheHolder) {
  props::CachedPropertyContainer<props::Float64Store> holder;
  { auto step = ready_container(holder); EXPECT_FALSE(holder.is_unique()); }
  EXPECT_TRUE(holder.is_unique());
}

// ---- prepare_property_tile_store --------------------------------------------------------

// Keeps the entries at positions 0, 2, 4, ... of the stream it wraps.
template <class T>
class EverySecondStream final : public EntryStream<T> {
public:
  explicit EverySecondStream(BoxedEntryStream<T> inner) : inner_(std::move(inner)) {}
  std::optional<wuv::Result<std::optional<T>>> next() override {
    auto item = inner_->next();
    if (item) (void)inner_->next();
    return item;
  }

private:
  BoxedEntryStream<T> inner_;
};
struct EverySecond {
  template <class T>
  BoxedEntryStream<T> operator()(BoxedEntryStream<T> entries) const {
    return std::make_unique<EverySecondStream<T>>(std::move(entries));
  }
};

// What the store operation was handed; it keeps the stream as its pending write, so that
// the test pulls it as the tile store would, after preparation.
template <class T>
struct StoreCall {
  std::string name;
  std::string text;
  BoxedEntryStream<T> entries;
};

template <class T>
std::vector<std::optional<T>> drain(EntryStream<T>& stream) {
  std::vector<std::optional<T>> entries;
  while (auto item = stream.next()) {
    EXPECT_TRUE(item->has_value()) << "the container stream never fails";
    if (item->has_value()) entries.push_back(std::move(**item));
  }
  return entries;
}

const TileDescription<EverySecond> kTile{"12/5/9", EverySecond{}, 4711};

// Runs the step for one kind and checks the name, text and number handed through.
template <PropertyKind K>
std::vector<std::optional<TileEntryOf<K>>> stored_entries(
    const props::CachedPropertyContainer<StoreOf<K>>& container) {
  using T = TileEntryOf<K>;
  int calls = 0;
  auto step = prepare_property_tile_store<K>(
      kTile, container,
      [&calls](std::string name, std::string text, BoxedEntryStream<T> entries) {
        ++calls;
        return StoreCall<T>{std::move(name), std::move(text), std::move(entries)};
      },
      std::string_view("porosity"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(step.pending.name, "porosity");
  EXPECT_EQ(step.pending.text, "12/5/9");
  EXPECT_EQ(step.tile_number, 4711u);
  return drain(*step.pending.entries);
}

template <PropertyKind K>
props::CachedPropertyContainer<StoreOf<K>> holder_of(
    std::vector<std::optional<typename StoreOf<K>::Item>> values) {
  props::CachedPropertyContainer<StoreOf<K>> holder;
  for (auto& v : values) props::push_entry(holder, std::move(v));
  return holder;
}

TEST(PreparePropertyTileStore, MaskedNumbersKeepTheirValuesAndGaps) {
  using I = std::optional<std::int64_t>;
  EXPECT_EQ(stored_entries<PropertyKind::Integer>(
                holder_of<PropertyKind::Integer>({I(-7), I(1), I(), I(2), I(INT64_MIN)})),
            (std::vector<I>{-7, std::nullopt, INT64_MIN}));

  using D = std::optional<double>;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(stored_entries<PropertyKind::Float64>(
                holder_of<PropertyKind::Float64>({D(-0.5), D(9), D(inf), D()})),
            (std::vector<D>{-0.5, inf}));

  using F = std::optional<float>;
  EXPECT_EQ(stored_entries<PropertyKind::Float32>(holder_of<PropertyKind::Float32>({F(), F(1.5f)})),
            (std::vector<F>{std::nullopt}));

  EXPECT_TRUE(stored_entries<PropertyKind::Integer>(holder_of<PropertyKind::Integer>({})).empty());
}

TEST(PreparePropertyTileStore, BooleansAndTimestamps) {
  using B = std::optional<bool>;
  EXPECT_EQ(stored_entries<PropertyKind::Bool>(
                holder_of<PropertyKind::Bool>({B(true), B(true), B(), B(false), B(false)})),
            (std::vector<B>{true, std::nullopt, false}));

  // Time stamps are stored as milliseconds and come out as time stamps again.
  props::CachedPropertyContainer<props::IntegerStore> times;
  const wuv::Timestamp before_epoch{-2, 750'000'000};
  const wuv::Timestamp late{1'700'000'000, 123'000'000};
  for (const auto& t : {std::optional(before_epoch), std::optional(late),
                        std::optional<wuv::Timestamp>(), std::optional(before_epoch),
                        std::optional(late)})
    props::push_timestamp_entry(times, t);
  EXPECT_EQ(stored_entries<PropertyKind::Timestamp>(times),
            (std::vector<std::optional<wuv::Timestamp>>{before_epoch, std::nullopt, late}));
}

TEST(PreparePropertyTileStore, ListsComeWholeAndEmptyDiffersFromMissing) {
  using Ints = std::vector<std::int64_t>;
  using VI = std::optional<Ints>;
  EXPECT_EQ(stored_entries<PropertyKind::VecInt>(holder_of<PropertyKind::VecInt>(
                {VI(Ints{1, 2, 3}), VI(Ints{4}), VI(Ints{}), VI(), VI()})),
            (std::vector<VI>{Ints{1, 2, 3}, Ints{}, std::nullopt}));

  using Doubles = std::vector<double>;
  using VD = std::optional<Doubles>;
  EXPECT_EQ(stored_entries<PropertyKind::VecFloat64>(
                holder_of<PropertyKind::VecFloat64>({VD(), VD(Doubles{1.0}), VD(Doubles{0.25, -3.0})})),
            (std::vector<VD>{std::nullopt, Doubles{0.25, -3.0}}));

  using VF = std::optional<std::vector<float>>;
  EXPECT_EQ(stored_entries<PropertyKind::VecFloat32>(
                holder_of<PropertyKind::VecFloat32>({VF(std::vector<float>{2.5f, 1.0f})})),
            (std::vector<VF>{std::vector<float>{2.5f, 1.0f}}));

  // Boolean lists are held as bytes and stream as Booleans.
  using Bytes = std::vector<std::uint8_t>;
  using VB = std::optional<Bytes>;
  EXPECT_EQ(stored_entries<PropertyKind::VecBool>(
                holder_of<PropertyKind::VecBool>({VB(Bytes{1, 0, 1}), VB(Bytes{0}), VB()})),
            (std::vector<std::optional<std::vector<bool>>>{std::vector<bool>{true, false, true},
                                                           std::nullopt}));
}

TEST(PreparePropertyTileStore, TextsAreCopiesAndTheContainerKeepsItsEntries) {
  using S = std::optional<std::string>;
  const std::vector<S> original{S("sandstone, fine-grained and well sorted"), S("shale"),
                                S(), S("x"), S("")};
  const auto holder = holder_of<PropertyKind::String>(original);
  auto entries = stored_entries<PropertyKind::String>(holder);
  ASSERT_EQ(entries, (std::vector<S>{original[0], std::nullopt, S("")}));

  *entries[0] = "changed";
  EXPECT_EQ(holder->items, original);
  EXPECT_TRUE(holder.is_unique());
}

TEST(PreparePropertyTileStore, PendingStreamReadsTheValuesItWasPreparedWith) {
  using S = std::optional<std::string>;
  auto holder = holder_of<PropertyKind::String>({S("a"), S("b")});
  auto step = prepare_property_tile_store<PropertyKind::String>(
      TileDescription<std::identity>{"t", {}, 0}, holder,
      [](std::string, std::string, BoxedEntryStream<std::string> entries) { return entries; },
      "name");
  // A write through the caller's holder while the store is pending copies the store first.
  props::push_entry(holder, std::string("c"));
  holder.make_mut().items[0] = "z";
  EXPECT_EQ(drain(*step.pending), (std::vector<S>{S("a"), S("b")}));
  EXPECT_EQ(holder->items, (std::vector<S>{S("z"), S("b"), S("c")}));
}

} // namespace
