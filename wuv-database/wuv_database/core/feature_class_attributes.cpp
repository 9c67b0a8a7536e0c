// The attribute definitions of a feature class, read after its sub-feature kinds.
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/core/feature_class.hpp"

#include <iterator>
#include <utility>

#include "wuv/trace.hpp"

namespace wuv_database::core::feature_class {

wuv::Result<std::vector<feature_attribute::FeatureAttribute>> get_attributes(
    const FeatureClassDescription& feature_class, DatabaseConnection& conn) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::get_attributes").entered();
  std::vector<SubFeatureDefinition> kinds = WUV_TRY(subgeometry_kinds(feature_class, conn));
  feature_attribute::FeatureClassAttributes loaded =
      WUV_TRY(feature_attribute::get_for_feature_class(feature_class, conn, std::move(kinds)));
  // One list: the features' own attributes, then those of each kind in the kinds' order.
  std::vector<feature_attribute::FeatureAttribute> out = std::move(loaded.attributes);
  for (auto& [kind_name, attributes] : loaded.subfeature_attributes)
    out.insert(out.end(), std::make_move_iterator(attributes.begin()),
               std::make_move_iterator(attributes.end()));
  return out;
}

} // namespace wuv_database::core::feature_class
