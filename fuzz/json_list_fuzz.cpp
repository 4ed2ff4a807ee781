// Any JSON text: the text found for each element of an array, and for each
// member of an object, reads back as the value the parser gave it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_helpers.h"
#include "core/json_text.h"

namespace {

using vetrolog::core::Json;

void requireReadsAs(std::string_view text, const Json& value) {
  const auto parsed = vetrolog::core::tryParseJson(text);
  if (!parsed || *parsed != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> document = vetrolog::core::tryParseJson(text);
  if (!document) return 0;
  if (document->is_array()) {
    for (const auto& element : vetrolog::core::listElements(*document, text))
      requireReadsAs(element.text, element.value);
  } else if (document->is_object()) {
    for (const auto& [key, value] : document->items()) {
      const auto member = vetrolog::core::jsonTextAt(text, std::string_view(key));
      if (!member) std::abort();
      requireReadsAs(*member, value);
    }
  }
  return 0;
}
