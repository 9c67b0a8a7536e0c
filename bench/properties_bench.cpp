// Property values per second, per value kind: appending to a store, reading by index and
// walking a store in order. These are the inner loops of loading, tiling and filtering.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "wuv/timestamp.hpp"
#include "wuv_geometry/properties.hpp"

namespace {

namespace props = wuv_geometry::properties;

constexpr std::size_t kValues = 100'000;

// Every 16th value is missing, so the mask or missing marker is exercised too.
bool missing_at(std::size_t i) { return i % 16 == 15; }

// A kind: its store, one sample value per position, and how values go in and come out
// (time stamps are written and read through the integer store's time stamp adapters).
template <class S>
struct PlainKind {
  using Store = S;
  static void push(Store& s, std::optional<typename S::Item> v) { s.push(std::move(v)); }
  static const Store& reader(const Store& s) { return s; }
};

struct Integer : PlainKind<props::IntegerStore> {
  static std::int64_t sample(std::size_t i) { return static_cast<std::int64_t>(i) * 7 - 3; }
};
struct Float64 : PlainKind<props::Float64Store> {
  static double sample(std::size_t i) { return static_cast<double>(i) * 0.25; }
};
struct Float32 : PlainKind<props::Float32Store> {
  static float sample(std::size_t i) { return static_cast<float>(i % 1000) * 0.5F; }
};
struct Bool : PlainKind<props::BoolStore> {
  static bool sample(std::size_t i) { return i % 3 == 0; }
};
struct String : PlainKind<props::StringStore> {
  static std::string sample(std::size_t i) { return "value-" + std::to_string(i % 1000); }
};
struct VecFloat64 : PlainKind<props::VecFloat64Store> {
  static std::vector<double> sample(std::size_t i) {
    const double x = static_cast<double>(i);
    return {x, x + 0.5, x + 1.0};
  }
};
struct Timestamp {
  using Store = props::IntegerStore;
  static wuv::Timestamp sample(std::size_t i) {
    return props::timestamp_from_stored_millis(1'700'000'000'000 + static_cast<std::int64_t>(i));
  }
  static void push(Store& s, std::optional<wuv::Timestamp> v) {
    props::TimestampValuesMut{&s}.push(std::move(v));
  }
  static props::TimestampView reader(const Store& s) { return props::TimestampView{&s}; }
};

template <class K>
auto samples() {
  using Item = decltype(K::sample(0));
  std::vector<std::optional<Item>> values;
  values.reserve(kValues);
  for (std::size_t i = 0; i < kValues; ++i)
    values.push_back(missing_at(i) ? std::nullopt : std::optional<Item>(K::sample(i)));
  return values;
}

template <class K>
typename K::Store filled() {
  typename K::Store store;
  for (auto& v : samples<K>()) K::push(store, std::move(v));
  return store;
}

// Values are prepared outside the timed loop; each push copies one, as a loader hands over
// a value it owns.
template <class K>
void BM_PropertyPush(benchmark::State& state) {
  const auto values = samples<K>();
  for (auto _ : state) {
    typename K::Store store;
    for (const auto& v : values) K::push(store, v);
    benchmark::DoNotOptimize(store);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kValues));
}

template <class K>
void BM_PropertyGet(benchmark::State& state) {
  const auto store = filled<K>();
  const auto reader = K::reader(store);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kValues; ++i) {
      auto v = reader.get(i);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kValues));
}

template <class K>
void BM_PropertyIter(benchmark::State& state) {
  const auto store = filled<K>();
  const auto reader = K::reader(store);
  for (auto _ : state) {
    auto iter = reader.iter();
    while (auto v = iter.next()) benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kValues));
}

#define WUV_PROPERTY_BENCHMARKS(Kind)                                                          \
  BENCHMARK_TEMPLATE(BM_PropertyPush, Kind);                                                   \
  BENCHMARK_TEMPLATE(BM_PropertyGet, Kind);                                                    \
  BENCHMARK_TEMPLATE(BM_PropertyIter, Kind)

WUV_PROPERTY_BENCHMARKS(Integer);
WUV_PROPERTY_BENCHMARKS(Float64);
WUV_PROPERTY_BENCHMARKS(Float32);
WUV_PROPERTY_BENCHMARKS(Bool);
WUV_PROPERTY_BENCHMARKS(String);
WUV_PROPERTY_BENCHMARKS(VecFloat64);
WUV_PROPERTY_BENCHMARKS(Timestamp);

} // namespace
