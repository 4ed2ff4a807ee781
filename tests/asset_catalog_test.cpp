#include "shell/asset_catalog.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vetrolog::shell {
namespace {

std::string sourceFile(const std::string& name) {
  std::ifstream in(std::string(VETROLOG_SOURCE_DIR) + "/assets/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The one served path that matches a hashed-name pattern.
std::string hashedPath(const std::string& pattern) {
  std::vector<std::string> found;
  for (const std::string& path : assetPaths()) {
    if (RE2::FullMatch(path, pattern)) found.push_back(path);
  }
  EXPECT_EQ(found.size(), 1U) << pattern;
  return found.empty() ? "" : found.front();
}

TEST(AssetCatalog, ServesExactlyTheListedPathsInflatedWithTheirTypes) {
  const std::string runtime = hashedPath(R"(/assets/runtime-[0-9a-f]{16}\.js)");
  const std::string style = hashedPath(R"(/assets/style-[0-9a-f]{16}\.css)");
  struct Case {
    std::string path, type, source;
  };
  const std::vector<Case> cases{
      {"/theme.js", "text/javascript; charset=utf-8", "theme.js"},
      {runtime, "text/javascript; charset=utf-8", "runtime.js"},
      {style, "text/css; charset=utf-8", "style.css"},
      {"/logo.png", "image/png", "logo.png"},
      {"/favicon.ico", "image/x-icon", "favicon.ico"},
      {"/favicon-32x32.png", "image/png", "favicon-32x32.png"},
      {"/favicon-16x16.png", "image/png", "favicon-16x16.png"},
  };
  std::vector<std::string> expected{"/index.html"};
  for (const Case& c : cases) {
    const AssetResponse response = serveAsset(c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.contentType, c.type) << c.path;
    EXPECT_EQ(response.body, sourceFile(c.source)) << c.path;
    EXPECT_TRUE(response.headers.empty()) << c.path;
    expected.push_back(c.path);
  }
  std::vector<std::string> served = assetPaths();
  std::sort(served.begin(), served.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(served, expected);
}

TEST(AssetCatalog, IndexCarriesThePolicyAndReferencesTheHashedNames) {
  const AssetResponse index = serveAsset("/index.html");
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.contentType, "text/html; charset=utf-8");
  ASSERT_EQ(index.headers.size(), 1U);
  EXPECT_EQ(index.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(index.headers[0].second,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'");

  const std::string runtime = hashedPath(R"(/assets/runtime-[0-9a-f]{16}\.js)");
  const std::string style = hashedPath(R"(/assets/style-[0-9a-f]{16}\.css)");
  const std::string& html = index.body;
  const auto theme = html.find(R"(<script src="/theme.js"></script>)");
  const auto module = html.find(R"(<script type="module" src=")" + runtime + R"("></script>)");
  const auto sheet = html.find(R"(<link rel="stylesheet" href=")" + style + R"(">)");
  ASSERT_NE(theme, std::string::npos);
  ASSERT_NE(module, std::string::npos);
  ASSERT_NE(sheet, std::string::npos);
  EXPECT_LT(theme, module);
  EXPECT_LT(module, sheet);
  EXPECT_LT(sheet, html.find("<body>"));
  EXPECT_EQ(html.find("/assets/runtime.js"), std::string::npos);
  EXPECT_EQ(html.find("/assets/style.css"), std::string::npos);
  // Every script is a file of its own: the policy would refuse inline code.
  EXPECT_FALSE(RE2::PartialMatch(html, R"(<script(?:\s[^>]*)?>[^<])"));
  EXPECT_FALSE(RE2::PartialMatch(html, R"(\son[a-z]+\s*=)"));
}

TEST(AssetCatalog, EverythingElseIsNotFound) {
  for (const char* path :
       {"/", "", "/index.htm", "/INDEX.HTML", "/assets/runtime.js", "/assets/style.css", "/assets/",
        "/runtime.js", "/../index.html", "/index.html/", "//index.html", "/favicon.svg"}) {
    const AssetResponse response = serveAsset(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_TRUE(response.headers.empty()) << path;
  }
}

TEST(AssetCatalog, ServesOnlyTheAppOrigin) {
  EXPECT_EQ(serveUri("vetrolog://app/index.html").status, 200);
  EXPECT_EQ(serveUri("vetrolog://app/index.html?x=1#/settings").status, 200);
  EXPECT_EQ(serveUri("VETROLOG://APP/theme.js").status, 200);
  for (const char* uri : {"vetrolog://other/index.html", "vetrolog://app.evil/index.html",
                          "vetrolog://app", "vetrolog:index.html", "http://app/index.html",
                          "file:///index.html", "vetrolog://app/nothing"}) {
    EXPECT_EQ(serveUri(uri).status, 404) << uri;
  }
}

TEST(AssetCatalog, OnlyAppAddressesAreNavigable) {
  EXPECT_TRUE(isAppUri("vetrolog://app/index.html"));
  EXPECT_TRUE(isAppUri("vetrolog://app/index.html#/?date=2025-10-03"));
  EXPECT_TRUE(isAppUri("Vetrolog://App/index.html"));
  for (const char* uri : {"https://example.com/", "http://app/index.html", "file:///etc/passwd",
                          "ftp://example.com/x", "about:blank", "vetrolog://app.evil/",
                          "vetrolog://app@evil/", "javascript:alert(1)", "data:text/html,x", ""}) {
    EXPECT_FALSE(isAppUri(uri)) << uri;
  }
}

}  // namespace
}  // namespace vetrolog::shell
