#include "core/credential_content.h"

#include <algorithm>

#include "core/sys.h"
#include "core/text.h"

namespace pallisto {

namespace {

// Length of the UTF-8 encoding of a White_Space code point starting at `at`, or 0. These are
// exactly the characters a regular expression's \s matches. Only ASCII bytes and complete
// sequences of lead and continuation bytes are compared, so replacing invalid sequences first
// would give the same answer.
std::size_t whitespaceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) -> unsigned {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0x100U;
    };
    const unsigned b0 = byte(0);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && byte(1) == 0x80) {
        const unsigned b2 = byte(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::size_t skipWhitespace(std::string_view text, std::size_t at) {
    while (const std::size_t n = whitespaceAt(text, at)) at += n;
    return at;
}

// "type"\s*:\s*"service_account", case-sensitive, anywhere in the text.
bool hasServiceAccountType(std::string_view text) {
    constexpr std::string_view key = "\"type\"";
    constexpr std::string_view value = "\"service_account\"";
    for (std::size_t at = text.find(key); at != std::string_view::npos;
         at = text.find(key, at + 1)) {
        std::size_t i = skipWhitespace(text, at + key.size());
        if (i >= text.size() || text[i] != ':') continue;
        i = skipWhitespace(text, i + 1);
        if (text.substr(i, value.size()) == value) return true;
    }
    return false;
}

}  // namespace

bool Rules::isContentTestCandidate(std::string_view name, std::optional<std::int64_t> size) {
    if (!size || *size > contentTestSizeLimit) return false;
    const std::string_view extension = nameExtension(name);
    if (extension.empty()) return false;
    const std::string lowered = lowerDefault(extension);
    return std::find(contentTestExtensions.begin(), contentTestExtensions.end(), lowered) !=
           contentTestExtensions.end();
}

std::string Rules::contentFlagFor(std::string_view name, std::optional<std::int64_t> size,
                                  const std::string& location) {
    if (isContentTestCandidate(name, size) && hasCredentialMarkers(location))
        return std::string(contentFlag);
    return {};
}

bool Rules::hasCredentialMarkersInText(std::string_view bytes) {
    // The markers are ASCII, and decoding maps ASCII bytes to themselves, so the bytes can be
    // searched as they are.
    if (bytes.find("-----BEGIN") != std::string_view::npos &&
        bytes.find("PRIVATE KEY") != std::string_view::npos)
        return true;
    return hasServiceAccountType(bytes);
}

bool hasCredentialMarkers(const std::string& location) {
    UniqueFd fd(sys().open(location.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd.valid()) return false;
    std::string head(Rules::contentTestReadLimit, '\0');
    const ssize_t n = sys().read(fd.get(), head.data(), head.size());
    if (n < 0) return false;
    head.resize(static_cast<std::size_t>(n));
    return Rules::hasCredentialMarkersInText(head);
}

}  // namespace pallisto
