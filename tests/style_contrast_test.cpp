// The dark palette's text colours against the dark row tones, read from the
// style sheet itself.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vetrolog {
namespace {

// Custom property -> the dark value of its light-dark() pair.
std::map<std::string, std::string> darkValues() {
  std::ifstream in(std::string(VETROLOG_SOURCE_DIR) + "/assets/style.css");
  const std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const re2::RE2 pair(
      R"((--[a-z0-9-]+):\s*light-dark\(\s*(#[0-9a-fA-F]{3}(?:[0-9a-fA-F]{3})?)\s*,\s*(#[0-9a-fA-F]{3}(?:[0-9a-fA-F]{3})?)\s*\))");
  std::map<std::string, std::string> values;
  re2::StringPiece input(css);
  std::string name;
  std::string light;
  std::string dark;
  while (re2::RE2::FindAndConsume(&input, pair, &name, &light, &dark)) values.emplace(name, dark);
  return values;
}

double luminance(std::string hex) {
  if (hex.size() == 4) hex = {'#', hex[1], hex[1], hex[2], hex[2], hex[3], hex[3]};
  const auto channel = [&](int at) {
    const double c = std::stoi(hex.substr(at, 2), nullptr, 16) / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

double contrast(const std::string& a, const std::string& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(StyleContrast, SourceAndLinkColoursAreReadableOnEveryDarkRow) {
  const std::map<std::string, std::string> dark = darkValues();
  const std::vector<std::string> texts{"--github", "--gitlab", "--jira", "--teams",
                                       "--link",   "--text",   "--muted"};
  const std::vector<std::string> grounds{"--bg",    "--card",  "--row-1", "--row-2",    "--row-3",
                                         "--row-4", "--row-5", "--row-6", "--row-teams"};
  for (const std::string& text : texts) {
    ASSERT_TRUE(dark.contains(text)) << text << " has no dark variant";
    for (const std::string& ground : grounds) {
      ASSERT_TRUE(dark.contains(ground)) << ground;
      EXPECT_GE(contrast(dark.at(text), dark.at(ground)), 4.5)
          << text << " " << dark.at(text) << " on " << ground << " " << dark.at(ground);
    }
  }
}

}  // namespace
}  // namespace vetrolog
