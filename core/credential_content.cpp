#include "core/credential_content.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isAlphanumeric(char c) {
    return c != '_' && isWordByte(c);
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the lower-case ASCII `word` starts at `at`, in any letter case, and is not the end of a
// longer word.
bool wordAt(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size() || (at > 0 && isWordByte(text[at - 1]))) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowerAscii(text[at + i]) != word[i]) return false;
    return true;
}

// An AWS secret key assignment at `at`: the name in any case, an optional closing quote (as in
// JSON or YAML), white space, then "=" or ":".
bool awsSecretAssignmentAt(std::string_view text, std::size_t at) {
    constexpr std::string_view name = "aws_secret_access_key";
    if (!wordAt(text, at, name)) return false;
    std::size_t i = at + name.size();
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
    i = skipWhitespace(text, i);
    return i < text.size() && (text[i] == '=' || text[i] == ':');
}

// A GitHub access token at `at`, not inside a longer word: "ghp_" and exactly 36 letters and
// digits, or "github_pat_" and 22 or more letters, digits or underscores.
bool githubTokenAt(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.substr(at, prefix.size()) != prefix || (at > 0 && isWordByte(text[at - 1])))
        return false;
    const std::size_t from = at + prefix.size();
    std::size_t end = from;
    if (prefix == "ghp_") {
        while (end < text.size() && isAlphanumeric(text[end])) ++end;
        return end - from == 36 && (end == text.size() || !isWordByte(text[end]));
    }
    while (end < text.size() && isWordByte(text[end])) ++end;
    return end - from >= 22;
}

// "type"\s*:\s*"service_account" (case-sensitive) at `at`.
bool serviceAccountTypeAt(std::string_view text, std::size_t at) {
    constexpr std::string_view key = "\"type\"";
    constexpr std::string_view value = "\"service_account\"";
    if (text.substr(at, key.size()) != key) return false;
    std::size_t i = skipWhitespace(text, at + key.size());
    if (i >= text.size() || text[i] != ':') return false;
    i = skipWhitespace(text, i + 1);
    return text.substr(i, value.size()) == value;
}

// The search in one pass. Every occurrence of a marker holds, at a fixed place, one of a few
// byte pairs that are rare in most content: "--" begins the PEM armour, "\"t" the service
// account's key, and the byte before the first underscore of the others ("s_" or "S_" in
// "aws_secret_access_key", "p_" in "ghp_", "b_" in "github_pat_"). The pairs are found
// sixteen positions at a time, and the markers are compared only where one is; searching for
// each marker on its own cost a pass of its own, with a comparison at every occurrence of its
// first byte.
class MarkerSearch {
  public:
    explicit MarkerSearch(std::string_view text) : text_(text) {}

    bool found() {
        if (scan()) return true;
        return pemBegin_ && text_.find("PRIVATE KEY") != std::string_view::npos;
    }

  private:
    static bool isCandidate(char first, char second) {
        return (first == '-' && second == '-') || (first == '"' && second == 't') ||
               (second == '_' && ((first | 0x20) == 's' || first == 'p' || first == 'b'));
    }

    bool scan() {
        const char* p = text_.data();
        const std::size_t n = text_.size();
        std::size_t i = 0;
#ifdef __SSE2__
        const __m128i dash = _mm_set1_epi8('-');
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i lowT = _mm_set1_epi8('t');
        const __m128i underscore = _mm_set1_epi8('_');
        const __m128i lowS = _mm_set1_epi8('s');
        const __m128i lowP = _mm_set1_epi8('p');
        const __m128i lowB = _mm_set1_epi8('b');
        const __m128i caseBit = _mm_set1_epi8(0x20);
        // The pairs starting at i..i+15; the second bytes reach i+16.
        for (; i + 17 <= n; i += 16) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(first, dash), _mm_cmpeq_epi8(second, dash));
            hit = _mm_or_si128(
                hit, _mm_and_si128(_mm_cmpeq_epi8(first, quote), _mm_cmpeq_epi8(second, lowT)));
            const __m128i beforeUnderscore = _mm_or_si128(
                _mm_cmpeq_epi8(_mm_or_si128(first, caseBit), lowS),
                _mm_or_si128(_mm_cmpeq_epi8(first, lowP), _mm_cmpeq_epi8(first, lowB)));
            hit = _mm_or_si128(hit,
                               _mm_and_si128(_mm_cmpeq_epi8(second, underscore), beforeUnderscore));
            for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0;
                 bits &= bits - 1)
                if (markerAt(i + static_cast<unsigned>(__builtin_ctz(bits)))) return true;
        }
#endif
        for (; i + 1 < n; ++i)
            if (isCandidate(p[i], p[i + 1]) && markerAt(i)) return true;
        return false;
    }

    // The markers that may hold the pair at `at`; true for one that decides the search. The
    // PEM armour's start is only noted: its key type may come anywhere.
    bool markerAt(std::size_t at) {
        switch (text_[at + 1]) {
            case '-':
                if (!pemBegin_ && text_.substr(at, 10) == "-----BEGIN") pemBegin_ = true;
                return false;
            case 't':
                return serviceAccountTypeAt(text_, at);
            default: {
                const std::size_t mark = at + 1;  // the underscore
                if (mark >= 3 && (awsSecretAssignmentAt(text_, mark - 3) ||
                                  githubTokenAt(text_, mark - 3, "ghp_")))
                    return true;
                return mark >= 6 && githubTokenAt(text_, mark - 6, "github_pat_");
            }
        }
    }

    std::string_view text_;
    bool pemBegin_ = false;
};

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
    return MarkerSearch(bytes).found();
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
