// Timestamps as services send them: any text either reads as an instant or
// fails with the "Unreadable date" message, and what reads stores and reads
// back as the same second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "core/service_time.h"

namespace {

using vetrolog::core::Instant;
using vetrolog::core::Zone;

void checkStoredForm(const Instant& instant) {
  // Years outside 0000 to 9999 have no stored form of 19 characters.
  const int year = instant.toUtc().year();
  if (year < 0 || year > 9999) return;
  const std::string stored = vetrolog::core::toStoredTime(instant);
  if (stored.size() != 19) std::abort();
  const Instant back = vetrolog::core::fromStoredTime(stored);
  if (back.epochSeconds() != instant.epochSeconds()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Zone paris("Europe/Paris");
  for (const Zone& zone : {Zone::utc(), paris}) {
    try {
      checkStoredForm(vetrolog::core::parseServiceTime(text, zone));
    } catch (const std::runtime_error& error) {
      if (!std::string_view(error.what()).starts_with("Unreadable date \"")) std::abort();
    }
  }
  return 0;
}
