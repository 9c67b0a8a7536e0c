#include "wuv_grpc/headers.hpp"

#include <gtest/gtest.h>

namespace wuv_grpc {
namespace {

Metadata with(std::string name, std::optional<std::string> value) {
  Metadata md;
  if (value) md.add(std::move(name), *value);
  return md;
}

TEST(Negotiation, ReplyEncodingFollowsTheClientsAcceptList) {
  struct Case {
    bool send_zstd;
    std::optional<std::string> accept;
    Encoding expected;
  };
  const std::vector<Case> cases{
      {true, std::nullopt, Encoding::Identity},
      {true, "zstd", Encoding::Zstd},
      {true, "gzip, zstd", Encoding::Zstd},
      {true, "identity,zstd ", Encoding::Zstd},
      {true, "\tzstd", Encoding::Zstd},
      {true, "gzip", Encoding::Identity},
      {true, "identity", Encoding::Identity},
      {true, "zstdx", Encoding::Identity},
      {true, "zs td", Encoding::Identity},
      {true, std::string("zstd\x01", 5), Encoding::Identity},
      {true, "gzip,\xc3\xa9,zstd", Encoding::Identity},
      {false, "zstd", Encoding::Identity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept.value_or("<absent>"));
    EXPECT_EQ(negotiate_reply_encoding(with("grpc-accept-encoding", c.accept), c.send_zstd), c.expected);
  }
}

TEST(Negotiation, RequestEncodingIsCheckedAgainstTheAcceptedOnes) {
  struct Case {
    bool accept_zstd;
    std::optional<std::string> encoding;
    std::optional<Encoding> expected;
    std::string text;
    std::string accept_field;
  };
  const std::vector<Case> cases{
      {true, std::nullopt, Encoding::Identity, "", ""},
      {false, std::nullopt, Encoding::Identity, "", ""},
      {true, "identity", Encoding::Identity, "", ""},
      {false, "identity", Encoding::Identity, "", ""},
      {true, "zstd", Encoding::Zstd, "", ""},
      {false, "zstd", std::nullopt, "Content is compressed with `zstd` which isn't supported", "identity"},
      {true, "gzip", std::nullopt, "Content is compressed with `gzip` which isn't supported",
       "zstd,identity"},
      {true, "\xff\x01", std::nullopt, "Content is compressed with `[255, 1]` which isn't supported",
       "zstd,identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding.value_or("<absent>"));
    const auto got = negotiate_request_encoding(with("grpc-encoding", c.encoding), c.accept_zstd);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error().code, StatusCode::Unimplemented);
      EXPECT_EQ(got.error().message, c.text);
      EXPECT_EQ(got.error().metadata.get("grpc-accept-encoding"), c.accept_field);
    }
  }
}

TEST(PercentEncoding, EncodesControlNonAsciiAndPercent) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain text ~!", "plain text ~!"},
      {"50%", "50%25"},
      {"a\nb\tc", "a%0Ab%09c"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(percent_encode(plain), encoded);
    EXPECT_EQ(percent_decode(encoded), plain);
  }
}

TEST(PercentEncoding, DecodesLeniently) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"%41%4a%4A", "AJJ"}, {"%zz", "%zz"}, {"%4", "%4"}, {"100%", "100%"}, {"%%41", "%A"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
}

TEST(Base64, WritesUnpaddedAndReadsBothForms) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "+/8"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes);
  }
  EXPECT_EQ(base64_decode("Zg=="), "f");
  EXPECT_EQ(base64_decode("Zm8="), "fo");
  EXPECT_EQ(base64_decode("Z"), std::nullopt);
  EXPECT_EQ(base64_decode("Zm9v!"), std::nullopt);
  EXPECT_EQ(base64_decode("Zm-_"), std::nullopt);

  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(StatusFields, WritesFieldsInOrderAndReadsThemBack) {
  Status status;
  status.code = StatusCode::PermissionDenied;
  status.message = "no right: 100%";
  status.details = std::string("\"Internal\"");
  status.metadata.add("x-extra-bin", std::string("\x00\x01", 2));
  status.metadata.add("grpc-accept-encoding", "identity");
  const std::vector<Metadata::Entry> expected{
      {"grpc-status", "7"},
      {"grpc-message", "no right: 100%25"},
      {"grpc-status-details-bin", "IkludGVybmFsIg"},
      {"x-extra-bin", "AAE"},
      {"grpc-accept-encoding", "identity"},
  };
  EXPECT_EQ(status_fields(status), expected);

  Metadata received;
  for (const auto& [name, value] : expected) received.add(name, received_value(name, value));
  const Status back = status_from_fields(received);
  EXPECT_EQ(back.code, status.code);
  EXPECT_EQ(back.message, status.message);
  EXPECT_EQ(back.details, status.details);
  EXPECT_EQ(back.metadata.get("x-extra-bin"), std::string("\x00\x01", 2));

  Status ok;
  EXPECT_EQ(status_fields(ok), (std::vector<Metadata::Entry>{{"grpc-status", "0"}}));
  EXPECT_EQ(status_from_fields(Metadata{}).code, StatusCode::Internal);
  EXPECT_EQ(status_from_fields(with("grpc-status", "x1")).code, StatusCode::Internal);
}

} // namespace
} // namespace wuv_grpc
