#include "wuv_geometry/transformator.hpp"

#include <utility>

namespace wuv_geometry::transformator {

passes::PassManager from_gdal_transformation(
    std::shared_ptr<transformation::GdalTransformation> transformation) {
  if (!transformation) wuv::panic("from_gdal_transformation without a transformation");
  return passes::PassManager{std::move(transformation), std::make_shared<passes::EmptyPass>()};
}

} // namespace wuv_geometry::transformator
