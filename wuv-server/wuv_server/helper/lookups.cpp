// Shared record lookups of the service handlers.
#include "wuv_server/helper/lookups.hpp"

#include <span>

#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::helper::lookups {

using api_error::ApiErrorKind;

wuv::Result<FeatureClassDescription> get_feature_class_by_id(DatabaseConnection& connection,
                                                             std::int64_t feature_class_id) {
  auto found = wuv_database::core::feature_class::get_by_id(feature_class_id, connection);
  // The cause is not passed on: the client learns only that the read failed.
  if (!found)
    return std::unexpected(api_error::api_error(ApiErrorKind::Internal, "Error getting feature class"));
  if (!*found)
    return std::unexpected(
        api_error::api_error(ApiErrorKind::FeatureClassNotFound, "Feature class not found"));
  return std::move(**found);
}

wuv::Result<wuv_database::core::feature_attribute::FeatureAttribute> get_feature_attribute_by_id(
    DatabaseConnection& connection, std::int64_t feature_attribute_id) {
  const std::int64_t ids[] = {feature_attribute_id};
  auto found = wuv_database::core::feature_attribute::get_by_ids(ids, connection);
  if (!found)
    return std::unexpected(
        api_error::api_error(ApiErrorKind::Internal, "Error getting feature attribute"));
  if (found->empty())
    return std::unexpected(
        api_error::api_error(ApiErrorKind::PropertyNotFound, "Feature attribute not found"));
  return std::move(found->front());
}

} // namespace wuv_server::helper::lookups
