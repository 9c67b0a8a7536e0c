#include "proto/network.pb.h"

#include <string>

#include <gtest/gtest.h>

namespace wuv_network {
namespace {

using namespace std::string_literals;

TEST(NetworkMessagesTest, VersionResponseCarriesTheNumberInFieldOneAndTheTextInFieldTwo) {
  GetVersionResponse response;
  response.set_version_number(1);
  response.set_version("3.18.1");
  EXPECT_EQ(response.SerializeAsString(), "\x08\x01\x12\x06"s "3.18.1");
}

TEST(NetworkMessagesTest, BuildInfoResponseCarriesTheVersionInFieldOne) {
  GetBuildInfoResponse response;
  response.set_version("3.18.1");
  response.set_revision("064032d42b2a");
  EXPECT_EQ(response.SerializeAsString(), "\x0a\x06"s "3.18.1" "\x12\x0c" "064032d42b2a");
}

TEST(NetworkMessagesTest, CompressionResponseLeavesZeroOffTheWire) {
  GetCompressionConfigResponse response;
  EXPECT_EQ(response.SerializeAsString(), "");
  response.set_compression(1);
  EXPECT_EQ(response.SerializeAsString(), "\x08\x01"s);
}

TEST(NetworkMessagesTest, EmptyRequestsSkipFieldsTheyDoNotDeclare) {
  GetVersionRequest request;
  // field 1 varint 7, field 2 text "x"
  ASSERT_TRUE(request.ParseFromString("\x08\x07\x12\x01x"s));
  GetCompressionConfigRequest compression;
  ASSERT_TRUE(compression.ParseFromString(""s));
  EXPECT_FALSE(request.ParseFromString("\x08"s)); // truncated varint
}

TEST(NetworkMessagesTest, ServicesHaveNoPackagePrefix) {
  const auto* file = GetVersionResponse::descriptor()->file();
  ASSERT_EQ(file->service_count(), 2);
  EXPECT_EQ(file->service(0)->full_name(), "WuvNetworkApi");
  EXPECT_EQ(file->service(0)->method(0)->name(), "get_version");
  EXPECT_EQ(file->service(0)->method(1)->name(), "get_build_info");
  EXPECT_EQ(file->service(1)->full_name(), "WuvStableNetworkApi");
  EXPECT_EQ(file->service(1)->method(0)->name(), "GetCompressionConfig");
}

} // namespace
} // namespace wuv_network
