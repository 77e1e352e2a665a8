// The credential content test: small text files whose first bytes look like a private key or a
// cloud service-account key are flagged in the manifest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"

namespace pallisto {

namespace Rules {

// Lower-cased name extensions whose files are content-tested.
inline constexpr std::array<std::string_view, 6> contentTestExtensions = {
    "json", "txt", "yml", "yaml", "env", "properties"};
// Larger files are never content-tested.
inline constexpr std::int64_t contentTestSizeLimit = 1'048'576;
// Bytes read from the start of a tested file.
inline constexpr std::size_t contentTestReadLimit = 65'536;

// Whether a file of this name and size is content-tested at all (the size must be known).
bool isContentTestCandidate(std::string_view name, std::optional<std::int64_t> size);

// The flags text of a regular file whose digest was computed: contentFlag when the file is a
// candidate and hasCredentialMarkers(location) holds, else empty. The content is read only for
// candidates.
std::string contentFlagFor(std::string_view name, std::optional<std::int64_t> size,
                           const std::string& location);

// Whether bytes (decoded as UTF-8, invalid sequences replaced) hold a PEM private key armour or
// the service-account key type.
bool hasCredentialMarkersInText(std::string_view bytes);

}  // namespace Rules

// Reads once up to contentTestReadLimit bytes from the start of the file and tests them with
// Rules::hasCredentialMarkersInText. False when the file cannot be opened or read; never fails.
bool hasCredentialMarkers(const std::string& location);

}  // namespace pallisto
