#include "wuv_network_helper/read_certificate.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using wuv_network_helper::read_certificate;

class ReadCertificate : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("wuv-cert-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
};

TEST_F(ReadCertificate, RefusesPathsWithoutKnownExtensionBeforeTouchingTheFile) {
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/etc/.pem", "No extension"},       {"certificate", "No extension"},
      {"some/dir/..", "No extension"},     {"ca.", "Unknown extension"},
      {"ca.pem.bak", "Unknown extension"}, {"missing/ca.txt", "Unknown extension"},
  };
  for (const auto& c : cases) {
    auto result = read_certificate(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().display(), c.message) << c.path;
  }
}

TEST_F(ReadCertificate, ReturnsPemAndCrtUnchangedInAnyLetterCase) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  for (const char* name : {"ca.PeM", "ca.pem", "ca.CRT"}) {
    auto result = read_certificate(write(name, pem));
    ASSERT_TRUE(result) << name << ": " << result.error().display();
    EXPECT_EQ(*result, pem);
  }
}

TEST_F(ReadCertificate, WrapsDerInOnePemBlock) {
  struct Case {
    std::string der;
    std::string base64;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      // one line, however long
      {std::string(100, '\xff'), std::string(132, '/') + "/w=="},
  };
  for (const auto& c : cases) {
    auto result = read_certificate(write("ca.der", c.der));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result,
              "-----BEGIN CERTIFICATE-----\n" + c.base64 + "\n-----END CERTIFICATE-----\n");
  }
}

TEST_F(ReadCertificate, MissingFileNamesThePathWithTheSystemErrorAsRoot) {
  const auto path = (dir_ / "ca.crt").string();
  auto result = read_certificate(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Could not read certificate: " + path);
  ASSERT_TRUE(result.error().root_is<wuv::OsError>());
  EXPECT_EQ(result.error().root_as<wuv::OsError>()->code,
            std::errc::no_such_file_or_directory);
}

} // namespace
