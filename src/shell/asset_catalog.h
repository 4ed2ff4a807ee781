#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vetrolog::shell {

// The page's origin: the only place the window may load from.
inline constexpr std::string_view APP_SCHEME = "vetrolog";
inline constexpr std::string_view APP_ORIGIN = "vetrolog://app";
inline constexpr std::string_view START_URI = "vetrolog://app/index.html";

// Scripts and styles only from the page's own origin, no inline script. The
// bridge is a WebKit script message handler, which needs no endpoint here.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

struct AssetResponse {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The response for a request path of the page's origin ("/index.html"):
// the inflated asset, or a 404 for every path the program does not embed.
AssetResponse serveAsset(std::string_view path);

// The response for a whole address: only addresses of the page's origin are
// served, everything else is a 404.
AssetResponse serveUri(std::string_view uri);

// Whether a navigation to `uri` stays inside the page's origin.
bool isAppUri(std::string_view uri);

// The paths of every embedded asset.
std::vector<std::string> assetPaths();

}  // namespace vetrolog::shell
