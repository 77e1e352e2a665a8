// The application's identity: its desktop identifier (desktop entry, AppStream, update
// refusals) and version, both given by the build.
#pragma once

namespace pallisto::app {

inline constexpr char appId[] = PALLISTO_APP_ID;
inline constexpr char appVersion[] = PALLISTO_VERSION;

}  // namespace pallisto::app
