/*
 * Answers WebKit's requests for the program's own scheme from the embedded assets. Once registered
 * on a context, the handler looks up each address in the catalog and finishes the request at once
 * with a stream over the whole body.
 */
#include "shell/asset_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "shell/asset_catalog.h"
#include "shell/glib_ptr.h"

namespace vetrolog::shell {
namespace {

void handleRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null address becomes an empty one, which fails the origin check and so gets the 404.
  AssetResponse asset = serveUri(uri ? uri : "");

  // The stream owns a copy of the body, released by g_free, because `asset` is gone when this
  // function returns and WebKit may read the stream later.
  const GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(g_memdup2(asset.body.data(), asset.body.size()),
                                          static_cast<gssize>(asset.body.size()), g_free));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(asset.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), asset.contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.contentType.c_str());
  for (const auto& [name, value] : asset.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void registerAssetScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(APP_SCHEME).c_str(), handleRequest,
                                         nullptr, nullptr);
}

}  // namespace vetrolog::shell
