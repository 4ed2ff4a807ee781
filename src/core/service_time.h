#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/instant.h"

namespace vetrolog::core {

// A timestamp that cannot be read: `Unreadable date "{text}".` A collector
// that meets one in a single record may skip that record alone.
class UnreadableDate : public std::runtime_error {
 public:
  explicit UnreadableDate(std::string_view text);
};

// Every instant in the database is UTC text in this form, 19 characters, so
// that text order is time order.
inline constexpr std::string_view STORED_TIME_FORMAT = "yyyy-MM-dd HH:mm:ss";

// The instant in UTC as stored time; milliseconds are dropped, not rounded.
std::string toStoredTime(const Instant& instant);
std::optional<std::string> toStoredTimeOrNull(const std::optional<Instant>& instant);

// Reads stored time ("yyyy-MM-dd HH:mm:ss", a fraction is tolerated) as UTC;
// the result is in UTC. Throws UnreadableDate.
Instant fromStoredTime(std::string_view text);
// None for none or empty text; otherwise as fromStoredTime.
std::optional<Instant> fromStoredTimeOrNull(std::optional<std::string_view> text);

// Reads a timestamp received from a service. Attempts, first match wins:
//  1. ISO 8601: "2024-03-05T07:08:09.1234567+01:00", a fraction of any length,
//     offsets "Z", "+01", "+0100", "+01:00"; also the basic form
//     "20240305T070809Z" and a bare date "2024-03-05".
//  2. SQL style: "2024-03-05 07:08:09", optionally ".123" and an offset, with
//     or without a blank before it.
//  3. Lenient, names in any case:
//     - RFC 2822 / RFC 1123 (mail, HTTP): "Tue, 05 Mar 2024 07:08:09 +0100",
//       "5 Mar 24 07:08 GMT", a trailing "(CET)" comment;
//     - RFC 850: "Tuesday, 05-Mar-24 07:08:09 GMT";
//     - asctime: "Tue Mar  5 07:08:09 2024";
//     - month first: "Mar 5, 2024", "March 5 2024 07:08:09 GMT+0100";
//     - slashes: "2024/03/05 07:08", "2024/3/5".
//     Zones in these forms: an offset, GMT, UT, UTC, Z, and the North American
//     EST, EDT, CST, CDT, MST, MDT, PST, PDT.
// Surrounding blanks are ignored. Without an offset in the text the wall time is read in `zone`. An
// ISO or SQL offset becomes the result's zone; a lenient result is given in `zone`. Throws
// UnreadableDate with the text as given.
Instant parseServiceTime(std::string_view text, Zone zone = Zone::utc());

}  // namespace vetrolog::core
