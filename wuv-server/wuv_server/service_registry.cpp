#include "wuv_server/service_registry.hpp"

#include "wuv/text.hpp"
#include "wuv/trace.hpp"

namespace wuv_server {
namespace {

// Internal linkage: other units of this namespace log under their own targets.
constexpr std::string_view kLogTarget = "wuv_server";

constexpr std::string_view kUncompressedService = "WuvStableNetworkApi";

constexpr MethodEntry kUserManagementMethods[] = {
    {"AddUserToGroup", CallForm::Unary, "AddUserToGroupRequest"},
    {"ChangeUserPassword", CallForm::Unary, "ChangeUserPasswordRequest"},
    {"ChangeUserPasswordAsAdmin", CallForm::Unary, "ChangeUserPasswordAsAdminRequest"},
    {"CreateGroup", CallForm::Unary, "CreateGroupRequest"},
    {"CreateUser", CallForm::Unary, "CreateUserRequest"},
    {"CurrentUserInfo", CallForm::Unary, "CurrentUserRequest"},
    {"DropGroup", CallForm::Unary, "DropGroupRequest"},
    {"DropUser", CallForm::Unary, "DropUserRequest"},
    {"DropUserFromGroup", CallForm::Unary, "DropUserFromGroupRequest"},
    {"DropUserKeepData", CallForm::Unary, "DropUserKeepDataRequest"},
    {"GetGroupByName", CallForm::Unary, "GetGroupByNameRequest"},
    {"grant_rights_on_element", CallForm::Unary, "GrantRightsRequest"},
    {"list_rights_on_element", CallForm::Unary, "ListRightsRequest"},
    {"remove_rights_on_element", CallForm::Unary, "RemoveRightsRequest"},
    {"ListGroups", CallForm::ServerStreaming, "ListGroupsRequest"},
    {"ListGroupsByUser", CallForm::ServerStreaming, "ListGroupsByUserRequest"},
    {"ListUsers", CallForm::ServerStreaming, "ListUsersRequest"},
    {"ListUsersByGroup", CallForm::ServerStreaming, "ListUsersByGroupRequest"},
};
constexpr MethodEntry kSrsApiMethods[] = {
    {"delete_srs", CallForm::Unary, "DeleteSrsRequest"},
    {"get_proj4_params", CallForm::Unary, "GetProj4Request"},
    {"get_srs_by_geometry_id", CallForm::Unary, "GetSrsByGeomIdRequest"},
};
constexpr MethodEntry kCommitsMethods[] = {
    {"EditCommitMessage", CallForm::Unary, "EditCommitMessageRequest"},
    {"GetCommit", CallForm::Unary, "GetCommitRequest"},
    {"GetLatestVersionForGeometry", CallForm::Unary, "GetLatestVersionForGeometryRequest"},
};
constexpr MethodEntry kLevelOfDetailApiMethods[] = {
    {"create_level_of_detail", CallForm::Unary, "CreateLevelOfDetailRequest"},
    {"delete_level_of_detail", CallForm::Unary, "DeleteLevelOfDetailRequest"},
    {"get_level_of_details", CallForm::ServerStreaming, "GetLevelOfDetailsRequest"},
};
constexpr MethodEntry kNetworkApiMethods[] = {
    {"get_build_info", CallForm::Unary, "GetVersionRequest"},
    {"get_version", CallForm::Unary, "GetVersionRequest"},
};
constexpr MethodEntry kColormapsMethods[] = {
    {"DeleteColormap", CallForm::Unary, "DeleteColormapRequest"},
};
constexpr MethodEntry kColorSchemeApiMethods[] = {
    {"CreateColorScheme", CallForm::Unary, "CreateColorSchemeRequest"},
    {"DeleteColorScheme", CallForm::Unary, "DeleteColorSchemeRequest"},
    {"GetColorScheme", CallForm::Unary, "GetColorSchemeRequest"},
    {"UpdateColorScheme", CallForm::Unary, "UpdateColorSchemeRequest"},
    {"ListColorScheme", CallForm::ServerStreaming, "ListColorSchemesRequest"},
};
constexpr MethodEntry kConstrainedAttributesServiceMethods[] = {
    {"get_column_description", CallForm::Unary, "GetColumnDescriptionRequest"},
    {"list_columns_for_table", CallForm::ServerStreaming, "ListColumnsForTableRequest"},
};
constexpr MethodEntry kAttributesServiceMethods[] = {
    {"update_attribute_ordering", CallForm::Unary, "UpdateAttributeOrderingRequest"},
};
constexpr MethodEntry kDynamicColorScalesMethods[] = {
    {"DeleteColorscale", CallForm::Unary, "DeleteColorscaleRequest"},
};
constexpr MethodEntry kWebMethods[] = {
    {"ChangeWebUserPassword", CallForm::Unary, "ChangeWebUserPasswordRequest"},
    {"CreateWebUser", CallForm::Unary, "CreateWebUserRequest"},
    {"DropWebUser", CallForm::Unary, "DropWebUserRequest"},
    {"EditWebUser", CallForm::Unary, "EditWebUserRequest"},
    {"ListWebAccessLevels", CallForm::Unary, "ListWebAccessLevelRequest"},
    {"ListWebUsers", CallForm::ServerStreaming, "ListWebUserRequest"},
    {"ResetWebModel", CallForm::ServerStreaming, "ResetWebModelRequest"},
};
constexpr MethodEntry kQueryFilterApiMethods[] = {
    {"chown_query_filter", CallForm::Unary, "ChownQueryFilterRequest"},
    {"create_query_filter", CallForm::Unary, "CreateQueryFilterRequest"},
    {"delete_query_filters", CallForm::Unary, "DeleteQueryFiltersRequest"},
    {"transfer_query_filters", CallForm::Unary, "TransferQueryFiltersRequest"},
    {"update_query_filter", CallForm::Unary, "UpdateQueryFilterRequest"},
    {"filter_features", CallForm::ServerStreaming, "FilterFeaturesRequest"},
};
constexpr MethodEntry kPropertyApiMethods[] = {
    {"compute_histogram", CallForm::Unary, "ComputeHistogramRequest"},
    {"get_property_values_at_xyz", CallForm::ServerStreaming, "GetPropertyValuesAtXyzRequest"},
};
constexpr MethodEntry kMomaMethods[] = {
    {"ChownElement", CallForm::Unary, "ChownElementRequest"},
    {"ChownMomaPropertyDesc", CallForm::Unary, "ChownMomaPropertyDescRequest"},
    {"CreateMomaPropertyDesc", CallForm::Unary, "CreateMomaPropertyDescRequest"},
    {"CreateMomaPropertyValue", CallForm::Unary, "CreateMomaPropertyValueRequest"},
    {"DeleteElement", CallForm::Unary, "DeleteElementRequest"},
    {"DeleteMomaPropertyDesc", CallForm::Unary, "DeleteMomaPropertyDescRequest"},
    {"DeleteMomaPropertyValue", CallForm::Unary, "DeleteMomaPropertyValueRequest"},
    {"ForceUnlinkFeature", CallForm::Unary, "ForceUnlinkFeatureRequest"},
    {"GetBboxFromMoma", CallForm::Unary, "GetBboxFromMomaRequest"},
    {"GetLinkedElement", CallForm::Unary, "GetLinkedElementRequest"},
    {"GetMomaPropertyDesc", CallForm::Unary, "GetMomaPropertyDescRequest"},
    {"RemoveAutoSorting", CallForm::Unary, "RemoveAutoSortingRequest"},
    {"RenameMomaPropertyDesc", CallForm::Unary, "RenameMomaPropertyDescRequest"},
    {"SetAutoSorting", CallForm::Unary, "SortMomaElementsByRequest"},
    {"SetMomaPropertyDescOrdering", CallForm::Unary, "SetMomaPropertyDescOrderingRequest"},
    {"UpdateLinkSiblingRank", CallForm::Unary, "UpdateLinkSiblingRankRequest"},
    {"UpdateMomaPropertyValue", CallForm::Unary, "UpdateMomaPropertyValueRequest"},
    {"FetchAllChildrenMatchingFilterForOgcApi", CallForm::ServerStreaming, "OgcFeatureFilterRequest"},
    {"FetchNodeLinkInformation", CallForm::ServerStreaming, "NodeLinkInformationRequest"},
    {"GetGeometryIdsFromMoma", CallForm::ServerStreaming, "GetGeometryIdsFromMomaRequest"},
    {"GetParentLabelsByRankOfFeatures", CallForm::ServerStreaming, "GetParentLabelsByRankOfFeaturesRequest"},
    {"ListAllElementLinks", CallForm::ServerStreaming, "ListAllElementLinksRequest"},
    {"ListAllElements", CallForm::ServerStreaming, "ListAllElementsRequest"},
    {"ListAllFeatureLinks", CallForm::ServerStreaming, "ListAllFeatureLinksRequest"},
    {"ListAllLinks", CallForm::ServerStreaming, "ListAllLinksRequest"},
    {"ListElementChildren", CallForm::ServerStreaming, "ListElementChildrenRequest"},
    {"ListFeatureChildren", CallForm::ServerStreaming, "ListFeatureChildrenRequest"},
    {"ListModelsOfFeature", CallForm::ServerStreaming, "ListModelsOfFeatureRequest"},
    {"ListMomaPropertyDesc", CallForm::ServerStreaming, "ListMomaPropertyDescRequest"},
    {"ListMomaPropertyValues", CallForm::ServerStreaming, "ListMomaPropertyValuesRequest"},
    {"ListMomaPropertyValuesForFeatureParents", CallForm::ServerStreaming, "ListMomaPropertyValuesForFeatureParentsRequest"},
    {"ListParentsForFeature", CallForm::ServerStreaming, "ListParentsForFeatureRequest"},
    {"SortMomaElementsBy", CallForm::ServerStreaming, "SortMomaElementsByRequest"},
};
constexpr MethodEntry kIntersectionApiMethods[] = {
    {"borehole", CallForm::Unary, "BoreholeRequest"},
    {"property_borehole", CallForm::Unary, "PropertyBoreholeRequest"},
    {"cross_section", CallForm::ServerStreaming, "CrossSectionRequest"},
    {"horizontal_section", CallForm::ServerStreaming, "HorizontalSectionRequest"},
    {"many_boreholes", CallForm::ServerStreaming, "ManyBoreholesRequest"},
    {"many_sgrid_boreholes", CallForm::ServerStreaming, "ManySGridBoreholesRequest"},
    {"property_cross_section", CallForm::ServerStreaming, "PropertyCrossSectionRequest"},
    {"property_horizontal_section", CallForm::ServerStreaming, "PropertyHorizontalSectionRequest"},
    {"propertySgridSurfaceSection", CallForm::ServerStreaming, "PropertySgridSurfaceSectionRequest"},
    {"sgrid_section", CallForm::ServerStreaming, "SGridSectionRequest"},
};
constexpr MethodEntry kGeometryHullApiMethods[] = {
    {"calculate_concave_hull", CallForm::Unary, "CalculateConcaveHullRequest"},
    {"get_hull_version", CallForm::Unary, "GetHullVersionRequest"},
    {"has_geometry_hull", CallForm::Unary, "HasGeometryHullRequest"},
    {"remove_latest_geometry_hull", CallForm::Unary, "RemoveGeometryHullRequest"},
    {"get_latest_hull_geojson", CallForm::ServerStreaming, "GetLatestHullGeometryRequest"},
    {"upload_hull_for_latest_geometry", CallForm::ClientStreaming, "UploadHullForGeometryStream"},
};
constexpr MethodEntry kFeatureClassApiMethods[] = {
    {"change_feature_class_srs", CallForm::Unary, "ChangeFeatureClassSrsRequest"},
    {"change_feature_class_srs_without_transformations", CallForm::Unary, "ChangeFeatureClassSrsRequest"},
    {"change_feature_class_tag", CallForm::Unary, "ChangeFeatureClassTagRequest"},
    {"chown_feature_class", CallForm::Unary, "ChownFeatureClassRequest"},
    {"create_feature_class_snapshot", CallForm::Unary, "CreateFeatureClassSnapshotRequest"},
    {"delete_feature_class", CallForm::Unary, "DeleteFeatureClassRequest"},
    {"deprotect_feature_class", CallForm::Unary, "DeprotectFeatureClassRequest"},
    {"get_fc_description_of_feature", CallForm::Unary, "GetFcDescriptionOfFeatureRequest"},
    {"GetAttributeAlias", CallForm::Unary, "AttributeAliasIdRequest"},
    {"GetPropertyAlias", CallForm::Unary, "PropertyAliasIdRequest"},
    {"ListAttributeAliases", CallForm::Unary, "ListAliasesRequest"},
    {"ListPropertyAliases", CallForm::Unary, "ListAliasesRequest"},
    {"protect_feature_class", CallForm::Unary, "ProtectFeatureClassRequest"},
    {"resolve_feature_attribute_by_name", CallForm::Unary, "ResolveFeatureAttributeByNameRequest"},
    {"update_constrained_feature_attribute", CallForm::Unary, "UpdateConstraintFeatureAttributeRequest"},
    {"setup_feature_class_widget", CallForm::ServerStreaming, "SetupFeatureClassWidgetRequest"},
};
constexpr MethodEntry kFeatureApiMethods[] = {
    {"get_bbox_for_features_transformed", CallForm::Unary, "GetBboxForFeaturesTransformedRequest"},
    {"get_feature_bbox_transformed", CallForm::Unary, "GetFeatureBboxTransformedRequest"},
    {"update_feature_attribute_value", CallForm::Unary, "UpdateFeatureAttributeValueRequest"},
    {"download_texture", CallForm::ServerStreaming, "DownloadTextureForTinRequest"},
    {"get_additional_metadata_for_features", CallForm::ServerStreaming, "GetAdditionalMetadataForFeaturesRequest"},
    {"get_feature_description_with_subgeometries", CallForm::ServerStreaming, "GetFeatureDescriptionWithSubgeometriesRequest"},
    {"list_versioned_feature_attribute_values_for_attribute", CallForm::ServerStreaming, "ListVersionedFeatureAttributeValuesForAttributeRequest"},
    {"list_versioned_feature_attribute_values_for_feature", CallForm::ServerStreaming, "ListVersionedFeatureAttributeValuesForFeatureRequest"},
    {"load_feature2", CallForm::ServerStreaming, "LoadFeatureRequest"},
    {"create_feature2", CallForm::ClientStreaming, "CreateFeatureStream"},
    {"stream_texture_update", CallForm::ClientStreaming, "StreamTextureUpdateForTinRequest"},
    {"stream_texture_upload", CallForm::ClientStreaming, "StreamTextureForTinRequest"},
    {"update_feature2", CallForm::ClientStreaming, "UpdateFeatureStream"},
};
constexpr MethodEntry kBackgroundTaskApiMethods[] = {
    {"DeleteTask", CallForm::Unary, "DeleteTaskRequest"},
    {"ListAllTasks", CallForm::ServerStreaming, "ListAllTasksRequest"},
};
constexpr MethodEntry kStableCommitsApiMethods[] = {
    {"CreateCommit", CallForm::Unary, "CreateCommitRequest"},
    {"ListCommits", CallForm::ServerStreaming, "Void"},
    {"ListCommitsByFeature", CallForm::ServerStreaming, "ListCommitsByFeatureRequest"},
};
constexpr MethodEntry kStableDataTableApiMethods[] = {
    {"DeleteRecord", CallForm::Unary, "DeleteRecordRequest"},
    {"GetTableValues", CallForm::Unary, "GetTableValuesRequest"},
    {"InsertRecord", CallForm::Unary, "InsertRecordRequest"},
    {"UpdateTableValues", CallForm::Unary, "UpdateTableValuesRequest"},
    {"ListAllTables", CallForm::ServerStreaming, "Void"},
};
constexpr MethodEntry kStableFeatureApiMethods[] = {
    {"DeleteFeature", CallForm::Unary, "DeleteFeatureRequest"},
    {"GetFeatureAttributeValues", CallForm::Unary, "GetFeatureAttributeValuesRequest"},
    {"GetFeatureDescription", CallForm::Unary, "GetFeatureDescriptionRequest"},
    {"UpdateFeatureAttributeValues", CallForm::Unary, "UpdateFeatureAttributeValuesRequest"},
    {"DownloadFeatureAsSfs", CallForm::ServerStreaming, "DownloadFeatureAsSfsRequest"},
    {"GetFeatureDescriptionsOfFeatureClass", CallForm::ServerStreaming, "GetFeatureDescriptionsOfFeatureClassRequest"},
    {"GetValuesForAttribute", CallForm::ServerStreaming, "GetConstraintValuesRequest"},
    {"UpdateFeatureFromSfs", CallForm::ClientStreaming, "UpdateFeatureFromSfsRequest"},
    {"UploadNewFeatureFromSfs", CallForm::ClientStreaming, "UploadNewFeatureFromSfsRequest"},
};
constexpr MethodEntry kStableFeatureClassApiMethods[] = {
    {"CreateFeatureClass", CallForm::Unary, "CreateFeatureClassRequest"},
    {"GetFeatureClassDescription", CallForm::Unary, "GetFeatureClassDescriptionRequest"},
    {"RenameFeatureClass", CallForm::Unary, "RenameFeatureClassRequest"},
    {"GetFeatureClassDescriptions", CallForm::ServerStreaming, "Void"},
    {"ResetFullModel", CallForm::ServerStreaming, "ResetFullModelRequest"},
};
constexpr MethodEntry kStableLockApiMethods[] = {
    {"AcquireLock", CallForm::Unary, "AcquireLockRequest"},
    {"GetFeatureDescriptionForLock", CallForm::Unary, "GetFeatureDescriptionForLockRequest"},
    {"ReleaseLock", CallForm::Unary, "ReleaseLockRequest"},
    {"GetLockInfos", CallForm::ServerStreaming, "GetLockInfosRequest"},
};
constexpr MethodEntry kStableMomaApiMethods[] = {
    {"CreateElement", CallForm::Unary, "MomaElementWithoutId"},
    {"CreateLinkAdjacency", CallForm::Unary, "CreateLinkAdjacencyRequest"},
    {"DeleteLinkAdjacency", CallForm::Unary, "DeleteLinkAdjacencyRequest"},
    {"GetAllChildElementInfosForNodeLink", CallForm::Unary, "GetAllChildElementInfosForNodeLinkRequest"},
    {"RenameElement", CallForm::Unary, "RenameElementRequest"},
    {"ListElements", CallForm::ServerStreaming, "ListElementsRequest"},
    {"ListMomaPropertyValues", CallForm::ServerStreaming, "ListMomaRecursivePropertyValuesRequest"},
};
constexpr MethodEntry kStableSrsApiMethods[] = {
    {"CreateSrs", CallForm::Unary, "InsertSrsRequest"},
    {"GetSrsById", CallForm::Unary, "GetSrsRequest"},
    {"ListSrs", CallForm::ServerStreaming, "Void"},
};
constexpr MethodEntry kStableUserApiMethods[] = {
    {"GetUserByName", CallForm::Unary, "GetUserByNameRequest"},
    {"ListAllOwners", CallForm::ServerStreaming, "Void"},
    {"ListOwners", CallForm::ServerStreaming, "Void"},
};
constexpr MethodEntry kStableDynamicColorScalesApiMethods[] = {
    {"CreateColorscale", CallForm::Unary, "CreateColorscaleRequest"},
    {"GetColorscale", CallForm::Unary, "GetColorscaleRequest"},
    {"UpdateColorscale", CallForm::Unary, "UpdateColorscaleRequest"},
    {"ListColorscales", CallForm::ServerStreaming, "ListColorscalesRequest"},
};
constexpr MethodEntry kStableColorMapApiMethods[] = {
    {"CreateColormap", CallForm::Unary, "CreateColormapRequest"},
    {"GetColormap", CallForm::Unary, "GetColormapRequest"},
    {"UpdateColormap", CallForm::Unary, "UpdateColormapRequest"},
    {"ListColormaps", CallForm::ServerStreaming, "ListColormapsRequest"},
};
constexpr MethodEntry kStableFeaturePropertyApiMethods[] = {
    {"AddFeatureProperty", CallForm::Unary, "AddFeaturePropertyRequest"},
    {"CreateUpdatePropertyAlias", CallForm::Unary, "CreateUpdateFeaturePropertyAliasRequest"},
    {"DeleteFeatureProperty", CallForm::Unary, "DeleteFeaturePropertyRequest"},
    {"DeleteFeaturePropertyAlias", CallForm::Unary, "DeleteFeaturePropertyAliasRequest"},
    {"RenameFeatureProperty", CallForm::Unary, "RenameFeaturePropertyRequest"},
};
constexpr MethodEntry kStableFeatureAttributeApiMethods[] = {
    {"AddFeatureAttribute", CallForm::Unary, "AddFeatureAttributeRequest"},
    {"CreateUpdateFeatureAttributeAlias", CallForm::Unary, "CreateUpdateFeatureAttributeAliasRequest"},
    {"DeleteFeatureAttribute", CallForm::Unary, "DeleteFeatureAttributeRequest"},
    {"DeleteFeatureAttributeAlias", CallForm::Unary, "DeleteFeatureAttributeAliasRequest"},
    {"RenameFeatureAttribute", CallForm::Unary, "RenameFeatureAttributeRequest"},
    {"GetFeatureAttributeValuesOfFeatureClass", CallForm::ServerStreaming, "GetFeatureAttributeValuesOfFeatureClassRequest"},
};
constexpr MethodEntry kStableQueryFilterApiMethods[] = {
    {"LoadQueryFilter", CallForm::Unary, "LoadQueryFilterRequest"},
    {"ListQueryFilterSummaries", CallForm::ServerStreaming, "Void"},
};
constexpr MethodEntry kStableNetworkApiMethods[] = {
    {"GetCompressionConfig", CallForm::Unary, "GetCompressionConfigRequest"},
};
constexpr ServiceEntry kRegistry[] = {
    {"WuvUserManagement", false, kUserManagementMethods},
    {"WuvSrsApi", false, kSrsApiMethods},
    {"WuvCommits", false, kCommitsMethods},
    {"WuvLevelOfDetailApi", false, kLevelOfDetailApiMethods},
    {"WuvNetworkApi", false, kNetworkApiMethods},
    {"WuvColormaps", false, kColormapsMethods},
    {"WuvColorSchemeApi", false, kColorSchemeApiMethods},
    {"WuvConstrainedAttributesService", false, kConstrainedAttributesServiceMethods},
    {"WuvAttributesService", false, kAttributesServiceMethods},
    {"WuvDynamicColorScales", false, kDynamicColorScalesMethods},
    {"WuvWeb", false, kWebMethods},
    {"WuvQueryFilterApi", false, kQueryFilterApiMethods},
    {"WuvPropertyApi", false, kPropertyApiMethods},
    {"WuvMoma", false, kMomaMethods},
    {"WuvIntersectionApi", false, kIntersectionApiMethods},
    {"WuvGeometryHullApi", false, kGeometryHullApiMethods},
    {"WuvFeatureClassApi", false, kFeatureClassApiMethods},
    {"WuvFeatureApi", false, kFeatureApiMethods},
    {"WuvBackgroundTaskApi", false, kBackgroundTaskApiMethods},
    {"WuvStableCommitsApi", true, kStableCommitsApiMethods},
    {"WuvStableDataTableApi", true, kStableDataTableApiMethods},
    {"WuvStableFeatureApi", true, kStableFeatureApiMethods},
    {"WuvStableFeatureClassApi", true, kStableFeatureClassApiMethods},
    {"WuvStableLockApi", true, kStableLockApiMethods},
    {"WuvStableMomaApi", true, kStableMomaApiMethods},
    {"WuvStableSrsApi", true, kStableSrsApiMethods},
    {"WuvStableUserApi", true, kStableUserApiMethods},
    {"WuvStableDynamicColorScalesApi", true, kStableDynamicColorScalesApiMethods},
    {"WuvStableColorMapApi", true, kStableColorMapApiMethods},
    {"WuvStableFeaturePropertyApi", true, kStableFeaturePropertyApiMethods},
    {"WuvStableFeatureAttributeApi", true, kStableFeatureAttributeApiMethods},
    {"WuvStableQueryFilterApi", true, kStableQueryFilterApiMethods},
    {"WuvStableNetworkApi", true, kStableNetworkApiMethods},
};

} // namespace

std::span<const ServiceEntry> service_registry() noexcept { return kRegistry; }

const ServiceEntry* find_service(std::string_view name) noexcept {
  for (const ServiceEntry& service : kRegistry) {
    if (service.name == name) return &service;
  }
  return nullptr;
}

const MethodEntry* find_method(std::string_view path) noexcept {
  if (!path.starts_with('/')) return nullptr;
  path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return nullptr;
  const ServiceEntry* service = find_service(path.substr(0, slash));
  if (service == nullptr) return nullptr;
  const std::string_view method = path.substr(slash + 1);
  for (const MethodEntry& entry : service->methods) {
    if (entry.name == method) return &entry;
  }
  return nullptr;
}

bool is_stable_path(std::string_view path) noexcept {
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  for (const ServiceEntry& service : kRegistry) {
    if (service.stable && path.starts_with(service.name)) return true;
  }
  return false;
}

ServiceCompression set_compression(std::optional<config::GrpcCompression> setting) {
  WUV_DEBUG("Set compression").field("compression", wuv::text::to_readable(setting));
  if (setting == config::GrpcCompression::None) return {};
  return ServiceCompression{true, true};
}

ServiceCompression compression_for(const ServiceEntry& service, std::optional<config::GrpcCompression> setting) {
  if (service.name == kUncompressedService) return {};
  return set_compression(setting);
}

} // namespace wuv_server
