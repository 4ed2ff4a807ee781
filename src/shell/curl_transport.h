#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/http_transport.h"

namespace vetrolog::shell {

inline constexpr std::string_view kDefaultUserAgent = "Vetrolog/2.4.0";

// The program's HTTP transport over libcurl. Only http and https addresses are
// requested, also behind a redirect; redirects are followed and the final
// address reported. An "Origin" header with an empty value is left out and no
// Origin is added; without a User-Agent header `userAgent` is sent. A stop
// request ends a transfer at once with core::RequestCancelled. Connections are
// kept for reuse between exchanges.
core::Transport curlTransport(std::string userAgent = std::string(kDefaultUserAgent));

// One exchange with the default user agent.
core::TransportResponse curlExchange(const core::TransportRequest& request, std::stop_token stop,
                                     std::string_view userAgent = kDefaultUserAgent);

}  // namespace vetrolog::shell
