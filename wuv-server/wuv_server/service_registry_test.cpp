#include "wuv_server/service_registry.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"

namespace wuv_server {
namespace {

using config::GrpcCompression;

TEST(ServiceRegistryTest, HoldsThirtyThreeServicesInRegistrationOrder) {
  const auto registry = service_registry();
  ASSERT_EQ(registry.size(), 33u);
  EXPECT_EQ(registry.front().name, "WuvUserManagement");
  EXPECT_EQ(registry[4].name, "WuvNetworkApi");
  EXPECT_EQ(registry[18].name, "WuvBackgroundTaskApi");
  EXPECT_EQ(registry[19].name, "WuvStableCommitsApi");
  EXPECT_EQ(registry.back().name, "WuvStableNetworkApi");
}

TEST(ServiceRegistryTest, MethodCountsPerServiceAndCallForm) {
  const std::vector<std::size_t> expected_per_service = {18, 3, 3, 3, 2, 1, 5, 2, 1, 1, 7, 6, 2, 33, 10, 6, 16,
                                                         13, 2, 3, 5, 9, 5, 4, 7, 3, 3, 4, 4, 5, 6, 2, 1};
  std::vector<std::size_t> per_service;
  std::size_t unary = 0;
  std::size_t server_streaming = 0;
  std::size_t client_streaming = 0;
  for (const ServiceEntry& service : service_registry()) {
    per_service.push_back(service.methods.size());
    for (const MethodEntry& method : service.methods) {
      switch (method.form) {
        case CallForm::Unary: ++unary; break;
        case CallForm::ServerStreaming: ++server_streaming; break;
        case CallForm::ClientStreaming: ++client_streaming; break;
      }
    }
  }
  EXPECT_EQ(per_service, expected_per_service);
  EXPECT_EQ(unary, 126u);
  EXPECT_EQ(server_streaming, 62u);
  EXPECT_EQ(client_streaming, 7u);
}

TEST(ServiceRegistryTest, StableServicesAreExactlyTheWuvStableOnes) {
  std::size_t stable = 0;
  for (const ServiceEntry& service : service_registry()) {
    EXPECT_EQ(service.stable, service.name.starts_with("WuvStable")) << service.name;
    stable += service.stable ? 1 : 0;
  }
  EXPECT_EQ(stable, 14u);
}

TEST(ServiceRegistryTest, NamesAreUniqueAndPathsResolveToTheirOwnEntry) {
  std::set<std::string_view> services;
  std::set<std::string> paths;
  for (const ServiceEntry& service : service_registry()) {
    EXPECT_TRUE(services.insert(service.name).second) << service.name;
    for (const MethodEntry& method : service.methods) {
      const std::string path = fmt::format("/{}/{}", service.name, method.name);
      EXPECT_TRUE(paths.insert(path).second) << path;
      EXPECT_EQ(find_method(path), &method) << path;
    }
  }
  EXPECT_EQ(paths.size(), 195u);
}

TEST(ServiceRegistryTest, MethodsAreFoundOnlyByTheirExactPath) {
  struct Case {
    std::string_view path;
    bool found;
    CallForm form;
    std::string_view request;
  };
  const Case cases[] = {
      {"/WuvMoma/ChownElement", true, CallForm::Unary, "ChownElementRequest"},
      {"/WuvFeatureApi/load_feature2", true, CallForm::ServerStreaming, "LoadFeatureRequest"},
      {"/WuvIntersectionApi/propertySgridSurfaceSection", true, CallForm::ServerStreaming,
       "PropertySgridSurfaceSectionRequest"},
      {"/WuvMoma/ListMomaPropertyValues", true, CallForm::ServerStreaming, "ListMomaPropertyValuesRequest"},
      {"/WuvStableMomaApi/ListMomaPropertyValues", true, CallForm::ServerStreaming,
       "ListMomaRecursivePropertyValuesRequest"},
      {"/WuvMoma/SetAutoSorting", true, CallForm::Unary, "SortMomaElementsByRequest"},
      {"/WuvMoma/SortMomaElementsBy", true, CallForm::ServerStreaming, "SortMomaElementsByRequest"},
      {"/WuvNetworkApi/get_build_info", true, CallForm::Unary, "GetVersionRequest"},
      {"/WuvStableFeatureApi/UploadNewFeatureFromSfs", true, CallForm::ClientStreaming,
       "UploadNewFeatureFromSfsRequest"},
      {"/WuvGeometryHullApi/upload_hull_for_latest_geometry", true, CallForm::ClientStreaming,
       "UploadHullForGeometryStream"},
      {"/WuvStableNetworkApi/GetCompressionConfig", true, CallForm::Unary, "GetCompressionConfigRequest"},
      {"/WuvMoma/chownElement", false, {}, {}},
      {"/WuvMoma/ChownElement/", false, {}, {}},
      {"/WuvIntersectionApi/property_sgrid_surface_section", false, {}, {}},
      {"/WuvNetworkApi/GetVersion", false, {}, {}},
      {"WuvMoma/ChownElement", false, {}, {}},
      {"/grpc.health.v1.Health/Check", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    const MethodEntry* method = find_method(c.path);
    ASSERT_EQ(method != nullptr, c.found) << c.path;
    if (method == nullptr) continue;
    EXPECT_EQ(method->form, c.form) << c.path;
    EXPECT_EQ(method->request, c.request) << c.path;
  }
}

TEST(ServiceRegistryTest, StablePathsBeginWithAStableServiceName) {
  EXPECT_TRUE(is_stable_path("/WuvStableUserApi/GetUserByName"));
  EXPECT_TRUE(is_stable_path("/WuvStableNetworkApi/anything"));
  EXPECT_FALSE(is_stable_path("/WuvUserManagement/CreateUser"));
  EXPECT_FALSE(is_stable_path("WuvStableUserApi/GetUserByName"));
  EXPECT_FALSE(is_stable_path("/WuvStable"));
}

std::vector<std::string> register_all(std::optional<GrpcCompression> setting,
                                      std::vector<ServiceCompression>& decided) {
  wuv::testing::TraceRecorder recorder("debug");
  for (const ServiceEntry& service : service_registry()) decided.push_back(compression_for(service, setting));
  return recorder.lines();
}

TEST(ServiceCompressionTest, EveryServiceButTheStableNetworkOneFollowsTheSetting) {
  struct Case {
    std::optional<GrpcCompression> setting;
    ServiceCompression expected;
    std::string field;
  };
  const Case cases[] = {
      {GrpcCompression::Zstd, {true, true}, "compression=Some(Zstd)"},
      {std::nullopt, {true, true}, "compression=None"},
      {GrpcCompression::None, {false, false}, "compression=Some(None)"},
  };
  for (const Case& c : cases) {
    std::vector<ServiceCompression> decided;
    const std::vector<std::string> lines = register_all(c.setting, decided);
    ASSERT_EQ(decided.size(), 33u);
    for (std::size_t i = 0; i + 1 < decided.size(); ++i) EXPECT_EQ(decided[i], c.expected) << i;
    EXPECT_EQ(decided.back(), ServiceCompression{}) << "WuvStableNetworkApi";
    EXPECT_EQ(lines, std::vector<std::string>(32, "DEBUG wuv_server: Set compression " + c.field)) << c.field;
  }
}

TEST(ServiceCompressionTest, NoEventAboveDebug) {
  wuv::testing::TraceRecorder recorder("info");
  EXPECT_EQ(set_compression(GrpcCompression::Zstd), (ServiceCompression{true, true}));
  EXPECT_TRUE(recorder.events().empty());
}

} // namespace
} // namespace wuv_server
