#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"

#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/property_helper.hpp"
#include "wuv_storage/backend/tile_rows.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {

namespace {

namespace properties = wuv_geometry::properties;

// The view type of an owned stream item: texts and lists are viewed in place.
template <class T>
struct ViewOf {
  using type = T;
};
template <>
struct ViewOf<std::string> {
  using type = std::string_view;
};
template <class E>
struct ViewOf<std::vector<E>> {
  using type = std::span<const E>;
};

template <class T>
wuv::Result<std::vector<std::optional<T>>> collect(const ValueStream<T>& stream) {
  std::vector<std::optional<T>> values;
  while (auto item = stream()) {
    if (!*item) return std::unexpected(std::move(*item).error());
    values.push_back(std::move(**item));
  }
  return values;
}

template <class T>
ValuesView<typename ViewOf<T>::type> view_of(const std::vector<std::optional<T>>& values) {
  using V = typename ViewOf<T>::type;
  return {values.size(), [&values](std::size_t i) -> std::optional<V> {
            if (!values[i]) return std::nullopt;
            return V(*values[i]);
          }};
}

template <class Store>
PropertyValuesView view_of_store(const Store& store,
                                 std::optional<std::span<const std::size_t>> positions) {
  using V = typename Store::View;
  if (!positions) {
    return ValuesView<V>{store.len(), [&store](std::size_t i) { return store.get(i); }};
  }
  return ValuesView<V>{positions->size(), [&store, p = *positions](std::size_t i) {
                         return store.get(p[i]);
                       }};
}

PropertyValuesView container_view(const properties::PropertyContainer& container,
                                  std::optional<std::span<const std::size_t>> positions) {
  // Timestamp containers hold their milliseconds in an IntegerStore, which is what a tile
  // stores: they are viewed as that store.
  return std::visit([&](const auto& holder) { return view_of_store(holder.get(), positions); },
                    container.holder);
}

wuv::Result<WriteResult> write_property_tile(const Context& context, std::string_view directory,
                                             std::string_view kind_word,
                                             const PropertyValuesView& values) {
  auto message = new_message_builder();
  auto set = start_member<TileContent::Property>(*message);
  WUV_TRY(property_helper::write_values(set, values));
  return write_tile_object(*message, context, directory, kind_word);
}

} // namespace

PropertyValuesView values_view(const properties::PropertyContainer& container) {
  return container_view(container, std::nullopt);
}

PropertyValuesView values_view(const properties::PropertyContainer& container,
                               std::span<const std::size_t> positions) {
  return container_view(container, positions);
}

wuv::Result<WriteResult> store_property(const Context& context, std::string directory,
                                        std::string kind_word, const PropertyValuesView& values) {
  const auto span = WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_property").entered();
  return write_property_tile(context, directory, kind_word, values);
}

wuv::Result<WriteResult> store_property_stream(const Context& context, std::string directory,
                                               std::string kind_word, PropertyValueStream values) {
  const auto span = WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_property").entered();
  return std::visit(
      [&](const auto& stream) -> wuv::Result<WriteResult> {
        if (!stream) return std::unexpected(wuv::Report(StorageError{storage_error::NoStream{}}));
        const auto collected = WUV_TRY(collect(stream));
        return write_property_tile(context, directory, kind_word,
                                   PropertyValuesView(view_of(collected)));
      },
      values);
}

wuv::Result<PropertyValueIter> load_property(
    const Context& context, const wuv_database::versioning::geometry_tile::PropertyTile& tile) {
  const auto span = WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::load_property").entered();
  WUV_TRY(check_storage_kind(stored_kind(tile)));
  const WriteResult stored = WUV_TRY(write_result_of_tile(tile));
  auto opened = WUV_TRY(open_tile<TileContent::Property>(
      context, stored_kind(tile), stored, "Expected property, but found geometry tile"));
  const auto layout = WUV_TRY(property_helper::read_property_variant(opened.member));
  return property_helper::open_values(std::move(opened.tile), layout);
}

} // namespace wuv_storage::backend::capnp_backend
