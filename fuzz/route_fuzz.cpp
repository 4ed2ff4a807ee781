// Location fragments typed or pasted into the address: any text gives a
// route, and every value it carries on is valid UTF-8.
#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/route.h"

namespace {

void requireUtf8(const std::optional<std::string>& value) {
  if (!value) return;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(value->data());
  for (std::size_t at = 0; at < value->size();) {
    utf8proc_int32_t codePoint = 0;
    const auto length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(value->size() - at), &codePoint);
    if (length <= 0) std::abort();
    at += static_cast<std::size_t>(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view fragment(reinterpret_cast<const char*>(data), size);
  const vetrolog::app::Route route = vetrolog::app::parseRoute(fragment);
  requireUtf8(route.day.date);
  requireUtf8(route.day.month);
  for (const auto& [name, value] : vetrolog::app::readSearchParams(fragment)) {
    requireUtf8(name);
    requireUtf8(value);
  }
  return 0;
}
