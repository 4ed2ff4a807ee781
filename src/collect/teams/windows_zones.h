#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vetrolog::collect::teams {

// A Windows time-zone name as Outlook writes it in TZID parameters, and the
// IANA zone it stands for.
struct WindowsZone {
  std::string_view windowsName;
  std::string_view ianaName;
};

// Every Windows zone name Outlook may publish; the names are matched exactly,
// case included. "UTC" and "Coordinated Universal Time" both give Etc/UTC;
// every other IANA name occurs once.
extern const std::array<WindowsZone, 140> windowsZones;

// The IANA name of a Windows zone name, or none when the table lacks it.
std::optional<std::string_view> ianaNameOfWindowsZone(std::string_view windowsName);

}  // namespace vetrolog::collect::teams
