// Turns a geometry into its in-memory buffered form. For a geometry already buffered this is
// a pass-through (same kind, payloads and shared buffers); collections go part by part
// through the same conversion, so the result of a nested collection keeps its shape.
// Other forms of a geometry (the upload receivers, say) plug in through `visit_by_kind`,
// which keeps the kind from input to output in one place. Plain functions on the caller's
// thread.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_geometry::geometry_impl {

using buffered_geometry::geometry::BufferedGeometryData;
using buffered_geometry::geometry::GeometryKind;

template <GeometryKind K>
using KindConstant = std::integral_constant<GeometryKind, K>;

// Calls `fn(KindConstant<K>{}, payload)` with the payload of a geometry form: a variant whose
// alternative i holds the payload of kind i (GeometryKind order), forwarded as the variant
// is. Kinds are told apart by index, not by type, since several kinds share a payload type
// (Voxet, ElevationGrid and Segy3D hold one grid type). Every call must return the same type;
// an asynchronous step returns its awaitable from here and awaits it in the caller.
// REQUIRES: the variant holds a value (a valueless one is a programming error).
template <class Form, class Fn>
decltype(auto) visit_by_kind(Form&& form, Fn&& fn) {
  using Variant = std::remove_cvref_t<Form>;
  static_assert(std::variant_size_v<Variant> ==
                    static_cast<std::size_t>(GeometryKind::SubdividedGeometry) + 1,
                "a geometry form has one alternative per kind");
  if (form.valueless_by_exception()) wuv::panic("geometry form holds no payload");
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    using R = std::invoke_result_t<Fn&&, KindConstant<GeometryKind{0}>,
                                   decltype(std::get<0>(std::forward<Form>(form)))>;
    static_assert((std::is_same_v<R, std::invoke_result_t<
                                         Fn&&, KindConstant<static_cast<GeometryKind>(I)>,
                                         decltype(std::get<I>(std::forward<Form>(form)))>> &&
                   ...),
                  "every kind's call returns one type");
    using Call = R (*)(Form&&, Fn&&);
    static constexpr Call calls[] = {+[](Form&& f, Fn&& g) -> R {
      return std::forward<Fn>(g)(KindConstant<static_cast<GeometryKind>(I)>{},
                                 std::get<I>(std::forward<Form>(f)));
    }...};
    return calls[form.index()](std::forward<Form>(form), std::forward<Fn>(fn));
  }(std::make_index_sequence<std::variant_size_v<Variant>>{});
}

// Buffers a geometry held in a form whose steps finish on the caller's thread:
// `step(KindConstant<K>{}, payload)` gives wuv::Result<PayloadOf<K>> (payload moved in), and
// its buffered payload becomes a geometry of the input's kind; its failure is the result.
template <class Form, class Step>
wuv::Result<BufferedGeometryData> buffer_form(Form form, Step&& step) {
  return visit_by_kind(std::move(form), [&step]<GeometryKind K>(KindConstant<K> kind, auto&& payload)
                                            -> wuv::Result<BufferedGeometryData> {
    auto buffered = WUV_TRY(step(kind, std::move(payload)));
    return buffered_geometry::geometry::make_geometry<K>(std::move(buffered));
  });
}

// The geometry of the same kind, or the first part's failure.
wuv::Result<BufferedGeometryData> buffer(BufferedGeometryData geometry);

} // namespace wuv_geometry::geometry_impl
