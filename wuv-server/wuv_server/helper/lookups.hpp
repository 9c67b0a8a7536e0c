// The record lookups that service handlers share inside their database closures: each reads
// one record by id and turns the two ways of not getting it into the API errors the client
// sees (a failed read: Internal "Error getting …", the cause dropped; no row: the kind's
// not-found error). Run on the closure's connection; any thread.
#pragma once

#include <cstdint>

#include "wuv/report.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_server::helper::lookups {

using wuv_database::records::FeatureClassDescription;
using wuv_database_core::connection::DatabaseConnection;

// Internal "Error getting feature class" / FeatureClassNotFound "Feature class not found".
wuv::Result<FeatureClassDescription> get_feature_class_by_id(DatabaseConnection& connection,
                                                             std::int64_t feature_class_id);

// The attribute with its constrained data. Internal "Error getting feature attribute" /
// PropertyNotFound "Feature attribute not found".
wuv::Result<wuv_database::core::feature_attribute::FeatureAttribute> get_feature_attribute_by_id(
    DatabaseConnection& connection, std::int64_t feature_attribute_id);

} // namespace wuv_server::helper::lookups

namespace wuv_server::helper {
using lookups::get_feature_attribute_by_id;
using lookups::get_feature_class_by_id;
} // namespace wuv_server::helper
