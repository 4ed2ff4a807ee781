#include "shell/link_opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "core/text.h"
#include "shell/glib_ptr.h"
#include "shell/rendering_mode.h"

namespace vetrolog::shell {

bool isInLinkScope(std::string_view url) {
  static constexpr std::array<std::string_view, 4> prefixes{"mailto:", "tel:", "http://",
                                                            "https://"};
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) {
    return url.size() > prefix.size() && core::startsWithIgnoringCase(url, prefix);
  });
}

void openUrl(const std::string& url) {
  if (!isInLinkScope(url)) {
    throw std::runtime_error("Refused to open \"" + url +
                             "\": only mailto:, tel:, http: and https: links can be opened");
  }
  // Schemes are case-insensitive, handlers are registered in lower case.
  std::string normalized = url;
  for (char& c : normalized) {
    if (c == ':') break;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(normalized.c_str(), launchContextForOthers().get(),
                                         error.out())) {
    throw std::runtime_error("Could not open " + url + ": " + error.message());
  }
}

}  // namespace vetrolog::shell
