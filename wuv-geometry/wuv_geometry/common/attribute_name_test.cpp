#include "wuv_geometry/common/attribute_name.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_geometry::common::attribute_name {
namespace {

struct Case {
  std::string text;
  AttributeName expected;
};

TEST(AttributeNameTest, ClassifiesReservedAndNearMissNames) {
  const std::vector<Case> cases = {
      {"m_subfeature_kind", name::SubfeatureKind{}},
      {"M_subfeature_kind", name::Custom{"M_subfeature_kind"}},
      {"m_subfeature_kind ", name::Custom{"m_subfeature_kind "}},
      {"oname", name::Oname{}},
      {"Oname", name::Custom{"Oname"}},
      {"Color", name::Color{}},
      {"color", name::Custom{"color"}},
      {"m_extended_header_3", name::Segy{segy::ExtraTextHeader{3}}},
      {"m_extended_header_+3", name::Segy{segy::ExtraTextHeader{3}}},
      {"m_extended_header_003", name::Segy{segy::ExtraTextHeader{3}}},
      {"m_extended_header_", name::Custom{"m_extended_header_"}},
      {"m_extended_header_a", name::Custom{"m_extended_header_a"}},
      {"m_extended_header_65535", name::Segy{segy::ExtraTextHeader{65535}}},
      {"m_extended_header_65536", name::Custom{"m_extended_header_65536"}},
      {"m_extended_header_-1", name::Custom{"m_extended_header_-1"}},
      {"m_additional_download", name::AdditionalDownload{false, std::nullopt}},
      {"m_additional_download_", name::AdditionalDownload{false, ""}},
      {"m_additional_downloadx", name::Custom{"m_additional_downloadx"}},
      {"m_replace_download_a_b_c", name::AdditionalDownload{true, "a_b_c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.text), c.expected) << c.text;
  }
}

TEST(AttributeNameTest, TextFormClassifiesBackToTheSameName) {
  for (const std::string text : {"m_replace_download_a_b_c", "m_extended_header_7", "oname",
                                 "m_segy_settings", "porosity"}) {
    const AttributeName n = classify(text);
    EXPECT_EQ(text_form(n), text);
    EXPECT_EQ(classify(text_form(n)), n);
  }
  // The leading sign and zeros are not written back.
  EXPECT_EQ(text_form(classify("m_extended_header_+007")), "m_extended_header_7");
  // A Custom name that happens to be reserved reads back as the reserved name.
  EXPECT_EQ(classify(text_form(name::Custom{"m_captured_version"})),
            AttributeName(name::CapturedVersion{}));
}

TEST(AttributeNameTest, DiagnosticTextNamesTheVariantAndPayload) {
  EXPECT_EQ(diagnostic_text(name::Oname{}), "Oname");
  EXPECT_EQ(diagnostic_text(name::Custom{"depth"}), "Custom(\"depth\")");
  EXPECT_EQ(diagnostic_text(name::Segy{segy::ExtraTextHeader{3}}), "Segy(ExtraTextHeader(3))");
  EXPECT_EQ(diagnostic_text(name::AdditionalDownload{true, "las"}),
            "AdditionalDownload { replace: true, suffix: Some(\"las\") }");
}

} // namespace
} // namespace wuv_geometry::common::attribute_name
