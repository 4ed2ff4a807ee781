#pragma once

namespace vetrolog::shell {

inline constexpr const char* APP_NAME = "Vetrolog";
// Also the name of the program's folders in the user's configuration, data
// and cache directories.
inline constexpr const char* APP_ID = "com.vetrolog.desktop";
inline constexpr int VERSION_MAJOR = 2;
inline constexpr int VERSION_MINOR = 4;
inline constexpr int VERSION_MICRO = 0;
inline constexpr const char* APP_VERSION = "2.4.0";

}  // namespace vetrolog::shell
