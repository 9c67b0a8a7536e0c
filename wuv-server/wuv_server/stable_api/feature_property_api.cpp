#include "wuv_server/stable_api/feature_property_api.hpp"

#include "wuv_database/core/property.hpp"
#include "wuv_server/checked_api.hpp"
#include "wuv_server/helper/attribute_property_identifiers.hpp"

namespace wuv_server::stable_api::feature_property_api {

namespace property = wuv_database::core::property;

wuv::Result<PropertyDescription> rename_property_in_db(DatabaseConnection& connection,
                                                       const RenameFeaturePropertyRequest& request,
                                                       const AuthenticatedUser& caller) {
  return connection.run_in_transaction(
      [&](DatabaseConnection& conn) -> wuv::Result<PropertyDescription> {
        const auto [found, feature_class] =
            WUV_TRY(helper::get_property_with_feature_class(conn, request.feature_property_id));
        WUV_TRY(checked_api::assert_feature_class_rights(
            request, caller, feature_class, checked_api::AccessLevel::Modeler, conn));
        WUV_TRY(property::rename(conn, found.id, request.new_name));
        return PropertyDescription{found.id, request.new_name,
                                   property::to_protocol_value_type(found.property_type),
                                   found.is_vertex_based ? PropertyKind::Vertex
                                                         : PropertyKind::Primitive};
      });
}

} // namespace wuv_server::stable_api::feature_property_api
