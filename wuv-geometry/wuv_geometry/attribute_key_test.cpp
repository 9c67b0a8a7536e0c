#include "wuv_geometry/attribute_key.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace wuv_geometry::attribute_key;
namespace purpose = wuv_geometry::buffered_geometry::purpose;
namespace segy = wuv_geometry::buffered_geometry::segy_setting;

struct KeyCase {
  std::string text;
  AttributeKey key;
};

// Every kind once, with the exact text that is written for it.
const KeyCase kCanonical[] = {
    {"Color", purpose::Color{}},
    {"m_coc", purpose::ConstrainedColor{}},
    {"m_gid", purpose::Id{}},
    {"oname", purpose::Oname{}},
    {"m_captured_version", purpose::CapturedVersion{}},
    {"m_subfeature_kind", purpose::SubfeatureKind{}},
    {"m_subfeature_image_metadata", purpose::SubfeatureImageMetadata{}},
    {"m_sample_interval", purpose::Segy{segy::SampleInterval{}}},
    {"m_trace_max_length", purpose::Segy{segy::MaxTraceLength{}}},
    {"m_text_header", purpose::Segy{segy::TextHeader{}}},
    {"m_binary_header", purpose::Segy{segy::BinaryHeader{}}},
    {"m_volume_label", purpose::Segy{segy::VolumeLabel{}}},
    {"m_segy_settings", purpose::Segy{segy::SegySettings{}}},
    {"m_extended_header_0", purpose::Segy{segy::ExtraTextHeader{0}}},
    {"m_extended_header_65535", purpose::Segy{segy::ExtraTextHeader{65535}}},
    {"shapestyle", purpose::ShapeStyle{}},
    {"shapetype", purpose::ShapeType{}},
    {"m_additional_download", purpose::AdditionalDownload{false, std::nullopt}},
    {"m_additional_download_las", purpose::AdditionalDownload{false, "las"}},
    {"m_replace_download", purpose::AdditionalDownload{true, std::nullopt}},
    {"m_replace_download_x_y", purpose::AdditionalDownload{true, "x_y"}},
    {"m_replace_download_", purpose::AdditionalDownload{true, ""}},
    {"m_relative_surface_section_height", purpose::RelativeSurfaceSectionHeight{}},
    {"m_do_not_use_web_pop_tiling_limit_for_testing_do_not_use", purpose::WebPopTilingLimit{}},
    {"porosity", purpose::Custom{"porosity"}},
    {"", purpose::Custom{""}},
};

TEST(AttributeKeyTest, ParsesAndWritesEveryKindBothWays) {
  for (const auto& c : kCanonical) {
    EXPECT_EQ(parse(c.text), c.key) << c.text;
    EXPECT_EQ(key_text(c.key), c.text) << c.text;
  }
}

TEST(AttributeKeyTest, NonCanonicalOrUnreservedTextsParseAsExpected) {
  const KeyCase cases[] = {
      {"m_extended_header_+12", purpose::Segy{segy::ExtraTextHeader{12}}},
      {"m_extended_header_012", purpose::Segy{segy::ExtraTextHeader{12}}},
      {"m_extended_header_", purpose::Custom{"m_extended_header_"}},
      {"m_extended_header_+", purpose::Custom{"m_extended_header_+"}},
      {"m_extended_header_-1", purpose::Custom{"m_extended_header_-1"}},
      {"m_extended_header_65536", purpose::Custom{"m_extended_header_65536"}},
      {"m_extended_header_99999999999999999999", purpose::Custom{"m_extended_header_99999999999999999999"}},
      {"m_extended_header_1a", purpose::Custom{"m_extended_header_1a"}},
      {"m_extended_header_ 1", purpose::Custom{"m_extended_header_ 1"}},
      {"m_extended_header", purpose::Custom{"m_extended_header"}},
      {"color", purpose::Custom{"color"}},
      {"Color ", purpose::Custom{"Color "}},
      {"m_replace_downloads", purpose::Custom{"m_replace_downloads"}},
      {"m_additional_downloadX", purpose::Custom{"m_additional_downloadX"}},
      {"M_GID", purpose::Custom{"M_GID"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.key) << c.text;
  EXPECT_EQ(key_text(parse("m_extended_header_+12")), "m_extended_header_12");
  EXPECT_EQ(key_text(parse("m_extended_header_012")), "m_extended_header_12");
}

TEST(AttributeKeyTest, SplitKeySuffixNeedsTheGivenPrefix) {
  EXPECT_EQ(split_key_suffix("m_replace_download_a", "m_replace_download", false),
            AttributeKey(purpose::AdditionalDownload{false, "a"}));
  EXPECT_EQ(split_key_suffix("other", "m_replace_download", true), AttributeKey(purpose::Custom{"other"}));
}

TEST(AttributeKeyTest, AppendsToAnExistingBuffer) {
  fmt::memory_buffer out;
  out.append(std::string_view("key="));
  write_key_text(out, purpose::Segy{segy::ExtraTextHeader{7}});
  EXPECT_EQ(fmt::to_string(out), "key=m_extended_header_7");
}

} // namespace
