// A transformation between reference systems in the form the geometry code applies it: a
// PassManager whose batch pass is the transformation, so that coordinates always move as whole
// arrays. Any thread.
#pragma once

#include <memory>

#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/transformation.hpp"

namespace wuv_geometry::transformator {

// Batch pass: the transformation; single pass: a new EmptyPass. REQUIRES: not null (panics).
passes::PassManager from_gdal_transformation(
    std::shared_ptr<transformation::GdalTransformation> transformation);

} // namespace wuv_geometry::transformator
