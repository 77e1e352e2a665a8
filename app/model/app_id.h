// The application's identity: its desktop identifier (desktop entry, AppStream, update
// refusals) and version.
#pragma once

namespace pallisto::app {

inline constexpr char appId[] = "org.pallisto.Pallisto";
inline constexpr char appVersion[] = PALLISTO_VERSION;

}  // namespace pallisto::app
