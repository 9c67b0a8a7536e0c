#include "wuv_grpc/framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wuv_grpc {
namespace {

std::string frame(unsigned char flag, std::string_view payload, std::uint32_t declared) {
  std::string out;
  out.push_back(static_cast<char>(flag));
  out.push_back(static_cast<char>(declared >> 24));
  out.push_back(static_cast<char>(declared >> 16));
  out.push_back(static_cast<char>(declared >> 8));
  out.push_back(static_cast<char>(declared));
  out.append(payload);
  return out;
}
std::string frame(unsigned char flag, std::string_view payload) {
  return frame(flag, payload, static_cast<std::uint32_t>(payload.size()));
}

struct Decoded {
  std::vector<std::string> messages;
  std::optional<Status> fault; // the first fault, from next() or at the end
};

// Feeds `chunks` one after the other and drains the decoder after each.
Decoded decode(const std::vector<std::string>& chunks, Encoding encoding, std::size_t limit) {
  FrameDecoder decoder(encoding, limit);
  Decoded out;
  for (const auto& chunk : chunks) {
    decoder.feed(chunk);
    for (;;) {
      auto next = decoder.next();
      if (!next) {
        out.fault = next.error();
        return out;
      }
      if (!*next) break;
      auto message = open_frame(std::move(**next), encoding, limit);
      if (!message) {
        out.fault = message.error();
        return out;
      }
      out.messages.push_back(*message);
    }
  }
  out.fault = decoder.at_end();
  return out;
}

struct DecodeCase {
  const char* name;
  std::string body;
  Encoding encoding;
  std::size_t limit;
  std::vector<std::string> messages;
  std::optional<StatusCode> code;
  std::string text;
};

TEST(FrameDecoder, DecodesBodiesAndReportsFaultsWithTheirTexts) {
  const std::vector<DecodeCase> cases{
      {"one message", frame(0, "hello"), Encoding::Identity, 100, {"hello"}, {}, ""},
      {"two messages", frame(0, "a") + frame(0, "bc"), Encoding::Identity, 100, {"a", "bc"}, {}, ""},
      {"empty message", frame(0, ""), Encoding::Identity, 100, {""}, {}, ""},
      {"empty body", "", Encoding::Identity, 100, {}, {}, ""},
      {"exactly at the limit", frame(0, std::string(10, 'x')), Encoding::Identity, 10,
       {std::string(10, 'x')}, {}, ""},
      {"declared length over the limit, payload absent", frame(0, "", 11), Encoding::Identity, 10, {},
       StatusCode::OutOfRange,
       "Error, decoded message length too large: found 11 bytes, the limit is: 10 bytes"},
      {"default limit plus one", frame(0, "", 4194305), Encoding::Identity,
       kDefaultMaxRequestMessageSize, {}, StatusCode::OutOfRange,
       "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes"},
      {"compressed flag without an encoding", frame(1, "zz"), Encoding::Identity, 100, {},
       StatusCode::Internal,
       "protocol error: received message with compressed-flag but no grpc-encoding was specified"},
      {"invalid flag", frame(0, "ok") + frame(7, "x"), Encoding::Zstd, 100, {"ok"}, StatusCode::Internal,
       "protocol error: received message with invalid compression flag: 7 (valid flags are 0 and "
       "1), while sending request"},
      {"flag 255", frame(255, ""), Encoding::Identity, 100, {}, StatusCode::Internal,
       "protocol error: received message with invalid compression flag: 255 (valid flags are 0 and "
       "1), while sending request"},
      {"body ends inside the header", std::string("\0\0\0", 3), Encoding::Identity, 100, {},
       StatusCode::Internal, "Unexpected EOF decoding stream."},
      {"body ends inside the payload", frame(0, "abc", 5), Encoding::Identity, 100, {},
       StatusCode::Internal, "Unexpected EOF decoding stream."},
      {"garbage in a compressed frame", frame(1, "not zstd"), Encoding::Zstd, 100, {}, StatusCode::Internal,
       "Error decompressing: Unknown frame descriptor, while sending request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode({c.body}, c.encoding, c.limit);
    EXPECT_EQ(got.messages, c.messages);
    ASSERT_EQ(got.fault.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(got.fault->code, *c.code);
      EXPECT_EQ(got.fault->message, c.text);
    }
  }
}

TEST(FrameDecoder, GivesTheSameMessagesWhateverTheChunking) {
  const std::string body = frame(0, "first") + frame(0, "") + frame(0, std::string(300, 'q')) +
                           frame(1, zstd_compress("compressed one"));
  const std::vector<std::string> expected{"first", "", std::string(300, 'q'), "compressed one"};
  for (std::size_t split = 0; split <= body.size(); ++split) {
    SCOPED_TRACE(split);
    const auto got = decode({body.substr(0, split), body.substr(split)}, Encoding::Zstd, 1000);
    EXPECT_FALSE(got.fault.has_value());
    EXPECT_EQ(got.messages, expected);
  }
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  const auto got = decode(bytes, Encoding::Zstd, 1000);
  EXPECT_FALSE(got.fault.has_value());
  EXPECT_EQ(got.messages, expected);
}

TEST(FrameDecoder, StaysFailedAfterAFault) {
  FrameDecoder decoder(Encoding::Identity, 4);
  decoder.feed(frame(0, "", 5));
  ASSERT_FALSE(decoder.next().has_value());
  decoder.feed(frame(0, "ok"));
  EXPECT_FALSE(decoder.next().has_value());
  EXPECT_TRUE(decoder.at_end().has_value());
}

TEST(Zstd, RoundTripsAndEnforcesTheOutputLimit) {
  const std::string plain(1001, 'a');
  const std::string packed = zstd_compress(plain);
  EXPECT_LT(packed.size(), plain.size());

  auto ok = zstd_decompress(packed, 1001);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, plain);

  auto over = zstd_decompress(packed, 1000);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code, StatusCode::ResourceExhausted);
  EXPECT_EQ(over.error().message,
            "Error decompressing: size limit, of 1000 bytes, exceeded while decompressing message");

  auto empty = zstd_decompress(zstd_compress(""), 10);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  auto truncated = zstd_decompress(std::string_view(packed).substr(0, packed.size() - 3), 5000);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().code, StatusCode::Internal);
}

TEST(Zstd, LimitHoldsAgainstAForgedContentSize) {
  // A large output from a small input: the cap must stop it, whatever the
  // frame claims.
  const std::string big(8 * 1024 * 1024, '\0');
  const std::string packed = zstd_compress(big);
  auto r = zstd_decompress(packed, 4 * 1024 * 1024);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, StatusCode::ResourceExhausted);
}

TEST(EncodeFrame, WritesFlagLengthAndPayload) {
  auto plain = encode_frame("abc", Encoding::Identity, std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, std::string("\0\0\0\0\3abc", 8));

  auto empty = encode_frame("", Encoding::Identity, std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, std::string(5, '\0'));

  auto packed = encode_frame(std::string(500, 'z'), Encoding::Zstd, std::nullopt);
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ((*packed)[0], '\1');
  const auto got = decode({*packed}, Encoding::Zstd, 500);
  EXPECT_EQ(got.messages, std::vector<std::string>{std::string(500, 'z')});
}

TEST(EncodeFrame, RefusesReplyLengthsOverTheLimits) {
  struct Case {
    std::uint64_t length;
    std::optional<std::size_t> limit;
    std::optional<StatusCode> code;
    std::string text;
  };
  const std::vector<Case> cases{
      {4294967295ull, std::nullopt, std::nullopt, ""},
      {4294967296ull, std::nullopt, StatusCode::ResourceExhausted,
       "Cannot return body with more than 4GB of data but got 4294967296 bytes"},
      {10, 10, std::nullopt, ""},
      {11, 10, StatusCode::OutOfRange,
       "Error, encoded message length too large: found 11 bytes, the limit is: 10 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto fault = check_frame_length(c.length, c.limit);
    ASSERT_EQ(fault.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(fault->code, *c.code);
      EXPECT_EQ(fault->message, c.text);
    }
  }
  auto refused = encode_frame("12345678901", Encoding::Identity, 10);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, StatusCode::OutOfRange);
}

} // namespace
} // namespace wuv_grpc
