#include "wuv_geometry/common/attribute_name.hpp"

#include "wuv/text.hpp"

namespace wuv_geometry::common::attribute_name {

AttributeName classify(std::string_view attribute_name) {
  return attribute_key::parse(attribute_name);
}

std::string text_form(const AttributeName& attribute_name) {
  return attribute_key::key_text(attribute_name);
}

std::string diagnostic_text(const AttributeName& attribute_name) {
  return wuv::text::to_readable(attribute_name);
}

} // namespace wuv_geometry::common::attribute_name
