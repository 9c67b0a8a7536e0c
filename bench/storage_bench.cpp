// Tile write and read throughput of the storage component: point tiles and property tiles
// (dense and sparse 64-bit floats, repeated texts) on the in-memory store and on a directory
// store in a temporary folder, and k-d tiling of 10 million points (building the tree, storing
// its tiles). Bytes are the tiles' unpacked sizes, items the points or values.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "wuv_geometry/passes.hpp"
#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"
#include "wuv_storage/context.hpp"
#include "wuv_storage/object_store/directory_store.hpp"
#include "wuv_storage/object_store/temp_directory.hpp"
#include "wuv_storage/testing.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler.hpp"

namespace {

namespace cb = wuv_storage::backend::capnp_backend;
using wuv_database::versioning::geometry_tile::GeometryTile;
using wuv_database::versioning::geometry_tile::PropertyTile;
using wuv_geometry::passes::PassManager;
using wuv_storage::Context;
using wuv_storage::backend::WriteResult;

constexpr std::size_t kItemsPerTile = 100'000;

enum class StoreKind { Memory, Directory };

// A storage context over the chosen store; the temporary folder goes with it.
struct BenchStore {
  std::optional<wuv_storage::object_store::TempDirectory> dir;
  Context context;
};

std::unique_ptr<BenchStore> open_store(StoreKind kind) {
  auto store = std::make_unique<BenchStore>();
  store->context = wuv_storage::testing::memory_context();
  if (kind == StoreKind::Directory) {
    store->dir.emplace();
    store->context.store =
        wuv_storage::object_store::open_directory_store(store->dir->path()).value();
    store->context.storage_url = store->dir->path().string();
  }
  return store;
}

// Removes a written tile outside the timed region, so long runs neither fill memory or disk
// nor measure ever larger stores.
bool drop_untimed(benchmark::State& state, const Context& context, const WriteResult& written) {
  state.PauseTiming();
  auto path = wuv_storage::object_store::ObjectPath::parse(written.identifier);
  const bool removed = path && context.store->remove(*path);
  state.ResumeTiming();
  return removed;
}

// Runs `write` (giving a wuv::Result<WriteResult>) once per iteration, each tile removed again.
template <class Write>
void measure_writes(benchmark::State& state, const Context& context, Write write) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto written = write();
    if (!written) {
      state.SkipWithError(written.error().full().c_str());
      return;
    }
    bytes += written->size;
    if (!drop_untimed(state, context, *written)) {
      state.SkipWithError("could not remove a written tile");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kItemsPerTile));
}

// Runs `read` (giving the number of items it took) once per iteration on a tile of
// `written.size` bytes.
template <class Read>
void measure_reads(benchmark::State& state, const WriteResult& written, Read read) {
  std::int64_t items = 0;
  for (auto _ : state) {
    const std::optional<std::size_t> taken = read();
    if (!taken) {
      state.SkipWithError("reading the tile failed");
      return;
    }
    items += static_cast<std::int64_t>(*taken);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(written.size));
  state.SetItemsProcessed(items);
}

// ---- Point tiles ---------------------------------------------------------------------------

std::vector<cb::Point> sample_points() {
  std::vector<cb::Point> points(kItemsPerTile);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double t = static_cast<double>(i);
    points[i] = cb::Point{t * 0.5, 1000.0 - t * 0.25, t * 0.125};
  }
  return points;
}

void point_tile_write(benchmark::State& state, StoreKind kind) {
  const auto store = open_store(kind);
  const std::vector<cb::Point> points = sample_points();
  measure_writes(state, store->context, [&] {
    return cb::store_pointset(store->context, "bench", PassManager{}, cb::stream_of(points));
  });
}

void point_tile_read(benchmark::State& state, StoreKind kind) {
  const auto store = open_store(kind);
  const auto written =
      cb::store_pointset(store->context, "bench", PassManager{}, cb::stream_of(sample_points()));
  if (!written) {
    state.SkipWithError(written.error().full().c_str());
    return;
  }
  const auto row = wuv_storage::testing::row_of<GeometryTile>(*written);
  measure_reads(state, *written, [&]() -> std::optional<std::size_t> {
    auto points = cb::load_point_set(store->context, row,
                                     wuv_geometry::enums::GeometryType::PointSet, PassManager{});
    if (!points) return std::nullopt;
    std::size_t taken = 0;
    while (auto point = points->next()) {
      if (!*point) return std::nullopt;
      benchmark::DoNotOptimize(**point);
      ++taken;
    }
    return taken;
  });
}

BENCHMARK_CAPTURE(point_tile_write, memory, StoreKind::Memory);
BENCHMARK_CAPTURE(point_tile_write, directory, StoreKind::Directory);
BENCHMARK_CAPTURE(point_tile_read, memory, StoreKind::Memory);
BENCHMARK_CAPTURE(point_tile_read, directory, StoreKind::Directory);

// ---- Property tiles ------------------------------------------------------------------------

// The values of one property tile. Float64Dense has every value; Float64Sparse only every
// tenth, so the writer picks the sparse layout; Strings repeat 1000 distinct texts, so the
// writer picks the table layout.
enum class PropertyCase { Float64Dense, Float64Sparse, Strings };

struct PropertyValues {
  std::vector<std::optional<double>> numbers;
  std::vector<std::optional<std::string>> texts;
};

PropertyValues sample_values(PropertyCase which) {
  PropertyValues values;
  for (std::size_t i = 0; i < kItemsPerTile; ++i) {
    const double x = static_cast<double>(i) * 0.25;
    switch (which) {
      case PropertyCase::Float64Dense:
        values.numbers.emplace_back(x);
        break;
      case PropertyCase::Float64Sparse:
        values.numbers.push_back(i % 10 == 0 ? std::optional<double>(x) : std::nullopt);
        break;
      case PropertyCase::Strings:
        values.texts.emplace_back("value-" + std::to_string(i % 1000));
        break;
    }
  }
  return values;
}

// Borrows `values`: keep them alive while the view is used.
cb::PropertyValuesView view_of(const PropertyValues& values) {
  if (!values.texts.empty()) {
    return cb::ValuesView<std::string_view>{
        values.texts.size(), [&values](std::size_t i) -> std::optional<std::string_view> {
          const auto& text = values.texts[i];
          return text ? std::optional<std::string_view>(*text) : std::nullopt;
        }};
  }
  return cb::ValuesView<double>{values.numbers.size(),
                                [&values](std::size_t i) { return values.numbers[i]; }};
}

void property_tile_write(benchmark::State& state, PropertyCase which, StoreKind kind) {
  const auto store = open_store(kind);
  const PropertyValues values = sample_values(which);
  const cb::PropertyValuesView view = view_of(values);
  measure_writes(state, store->context,
                 [&] { return cb::store_property(store->context, "bench", "property", view); });
}

void property_tile_read(benchmark::State& state, PropertyCase which, StoreKind kind) {
  const auto store = open_store(kind);
  const PropertyValues values = sample_values(which);
  const auto written = cb::store_property(store->context, "bench", "property", view_of(values));
  if (!written) {
    state.SkipWithError(written.error().full().c_str());
    return;
  }
  const auto row = wuv_storage::testing::row_of<PropertyTile>(*written);
  measure_reads(state, *written, [&]() -> std::optional<std::size_t> {
    auto loaded = cb::load_property(store->context, row);
    if (!loaded) return std::nullopt;
    return std::visit(
        [](auto& iter) -> std::optional<std::size_t> {
          std::size_t taken = 0;
          while (auto item = iter.next()) {
            if (!*item) return std::nullopt;
            benchmark::DoNotOptimize(**item);
            ++taken;
          }
          return taken;
        },
        *loaded);
  });
}

#define WUV_PROPERTY_BENCH(name, which)                                                          \
  BENCHMARK_CAPTURE(property_tile_write, name##_memory, which, StoreKind::Memory);               \
  BENCHMARK_CAPTURE(property_tile_write, name##_directory, which, StoreKind::Directory);         \
  BENCHMARK_CAPTURE(property_tile_read, name##_memory, which, StoreKind::Memory);                \
  BENCHMARK_CAPTURE(property_tile_read, name##_directory, which, StoreKind::Directory)

WUV_PROPERTY_BENCH(float64_dense, PropertyCase::Float64Dense);
WUV_PROPERTY_BENCH(float64_sparse, PropertyCase::Float64Sparse);
WUV_PROPERTY_BENCH(strings, PropertyCase::Strings);

// ---- k-d tiling of a large point set --------------------------------------------------------

namespace mt = wuv_storage::tiling::kd_tiling::mesh_tiler;

constexpr std::size_t kTiledPoints = 10'000'000;

// Uniformly scattered points, the same ones in every run.
const std::vector<cb::Point>& scattered_points() {
  static const std::vector<cb::Point> points = [] {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
    std::vector<cb::Point> out(kTiledPoints);
    for (cb::Point& p : out) {
      p = cb::Point{coordinate(random), coordinate(random), coordinate(random)};
    }
    return out;
  }();
  return points;
}

// Argument: the leaf capacity (tile size).
void kd_build_point_tree(benchmark::State& state) {
  const std::vector<cb::Point>& points = scattered_points();
  for (auto _ : state) {
    auto tree = mt::build_point_tree(points, state.range(0));
    if (!tree) {
      state.SkipWithError(tree.error().full().c_str());
      return;
    }
    benchmark::DoNotOptimize(tree->leaf_count);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(points.size() * sizeof(cb::Point)));
}

// Argument: the leaf capacity (tile size). The tree is built, and the store emptied, outside
// the timed region: this measures cutting the leaves into point tiles and writing them.
void kd_tile_and_store_points(benchmark::State& state) {
  const std::vector<cb::Point>& points = scattered_points();
  std::uint64_t bytes = 0;
  // Kept across iterations so that freeing the previous run's store and records is untimed.
  std::shared_ptr<const wuv_storage::backend::TileBackend> backend;
  std::vector<wuv_storage::backend::TileCache> tiles;
  for (auto _ : state) {
    state.PauseTiming();
    tiles.clear();
    backend = cb::create(wuv_storage::testing::memory_context());
    auto tree = mt::build_point_tree(points, state.range(0));
    state.ResumeTiming();
    if (!tree) {
      state.SkipWithError(tree.error().full().c_str());
      return;
    }
    auto stored =
        mt::tile_and_store(std::move(*tree), {}, {}, "bench", "bench", PassManager{}, backend);
    if (!stored) {
      state.SkipWithError(stored.error().full().c_str());
      return;
    }
    tiles = std::move(*stored);
    for (const auto& tile : tiles) bytes += tile.geom ? tile.geom->size : 0;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(kd_build_point_tree)->Arg(100)->Arg(65'536)->Unit(benchmark::kMillisecond);
BENCHMARK(kd_tile_and_store_points)->Arg(100)->Arg(65'536)->Unit(benchmark::kMillisecond);

} // namespace
