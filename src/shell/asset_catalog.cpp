/*
 * Turns an address of the page's origin into a complete response held in memory. An address must
 * pass the origin check, loses its query and fragment, and is then matched exactly against the
 * embedded table, whose Brotli data is inflated anew for each request. A path without an entry
 * gives a 404 and data that does not inflate a 500, both with a plain-text body.
 */
#include "shell/asset_catalog.h"

#include <brotli/decode.h>

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "shell/embedded_assets.h"

namespace vetrolog::shell {
namespace {

// The origin with the slash that starts every path.
constexpr std::string_view kOriginPrefix = "vetrolog://app/";
static_assert(kOriginPrefix.substr(0, kOriginPrefix.size() - 1) == APP_ORIGIN);

std::string contentTypeOf(std::string_view path) {
  const auto dot = path.rfind('.');
  // The dot stays part of the extension and case counts, so "/logo.PNG" falls through to
  // application/octet-stream.
  const std::string_view extension = dot == std::string_view::npos ? "" : path.substr(dot);
  // Module scripts must come as JavaScript or the page refuses them.
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".png") return "image/png";
  if (extension == ".ico") return "image/x-icon";
  return "application/octet-stream";
}

AssetResponse notFound(std::string_view path) {
  return {404, "text/plain; charset=utf-8", {}, "Not found: " + std::string(path)};
}

}  // namespace

AssetResponse serveAsset(std::string_view path) {
  const auto assets = embeddedAssets();
  const auto found = std::find_if(assets.begin(), assets.end(),
                                  [&](const EmbeddedAsset& asset) { return asset.path == path; });
  if (found == assets.end()) return notFound(path);

  // `size` goes in as the room in the buffer and comes back as the bytes written. Data longer than
  // recorded fails to decode, and shorter data is caught by comparing the sizes.
  std::string body(found->originalSize, '\0');
  std::size_t size = body.size();
  const auto result = BrotliDecoderDecompress(found->size, found->data, &size,
                                              reinterpret_cast<uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != found->originalSize) {
    core::logError("The embedded asset " + std::string(path) + " is damaged");
    return {500, "text/plain; charset=utf-8", {}, "Damaged asset: " + std::string(path)};
  }

  AssetResponse response{200, contentTypeOf(path), {}, std::move(body)};
  if (path == "/index.html") {
    response.headers.emplace_back("Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY));
  }
  return response;
}

AssetResponse serveUri(std::string_view uri) {
  if (!isAppUri(uri)) return notFound(uri);
  std::string_view path = uri.substr(kOriginPrefix.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  return serveAsset(path);
}

bool isAppUri(std::string_view uri) {
  // Schemes and host names are case-insensitive.
  return core::startsWithIgnoringCase(uri, kOriginPrefix);
}

std::vector<std::string> assetPaths() {
  std::vector<std::string> paths;
  for (const EmbeddedAsset& asset : embeddedAssets()) paths.emplace_back(asset.path);
  return paths;
}

}  // namespace vetrolog::shell
