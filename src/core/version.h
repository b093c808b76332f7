/*
 * Holds the program's version and name as compile-time constants.
 */
#pragma once

namespace talvo {

inline constexpr const char* VERSION = "2.4.0";
inline constexpr const char* APP_NAME = "Talvo";

}  // namespace talvo
