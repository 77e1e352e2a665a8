#include "core/text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace pallisto {

namespace {

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return *normalizer;
}

}  // namespace

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidUtf8(std::string_view bytes) {
    // Work files are mostly ASCII: many bytes at a time until a byte with its high bit set.
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i < length) {
#ifdef __SSE2__
        if (length - i >= 16 &&
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))) == 0) {
            i += 16;
            continue;
        }
#endif
        if (length - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        // One sequence is at most four bytes; decode it from a window, so that sizes beyond
        // the decoder's 32-bit index work too.
        const auto window = static_cast<std::int32_t>(std::min<std::size_t>(length - i, 4));
        std::int32_t j = 0;
        UChar32 c;
        U8_NEXT(s + i, j, window, c);
        if (c < 0) return false;
        i += static_cast<std::size_t>(j);
    }
    return true;
}

std::string nfc(std::string_view text) {
    if (isAscii(text) || !isValidUtf8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const auto& normalizer = nfcNormalizer();
    if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    const icu::UnicodeString composed = normalizer.normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    return toUtf8(composed);
}

std::string lowerDefault(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    if (!isValidUtf8(text)) return std::string(text);
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    source.toLower(icu::Locale::getRoot());
    return toUtf8(source);
}

std::string nameKey(std::string_view name) {
    return lowerDefault(nfc(name));
}

int textCompare(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order, so byte comparison of the NFC forms is enough.
    if (isAscii(a) && isAscii(b)) return a.compare(b);
    const std::string na = nfc(a);
    const std::string nb = nfc(b);
    if (const int c = na.compare(nb); c != 0) return c;
    return a.compare(b);
}

void sortTextOrder(std::vector<std::string>& texts) {
    // Precompute the NFC forms once; sorting calls the comparison n log n times.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(texts.size());
    for (auto& t : texts) {
        std::string key = nfc(t);
        keyed.emplace_back(std::move(key), std::move(t));
    }
    std::sort(keyed.begin(), keyed.end());
    texts.clear();
    for (auto& [key, t] : keyed) texts.push_back(std::move(t));
}

namespace {

// One collator per thread: ICU collators are not meant to be shared between threads.
icu::Collator* fileManagerCollator() {
    thread_local const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C and POSIX locales map to en_US_POSIX, whose order is ASCII's (every capital
        // before every small letter); names are then ordered by the root locale's rules.
        const icu::Locale& locale =
            std::string_view(icu::Locale::getDefault().getName()) == "en_US_POSIX"
                ? icu::Locale::getRoot()
                : icu::Locale::getDefault();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made) return std::unique_ptr<icu::Collator>();
        made->setStrength(icu::Collator::SECONDARY);  // letter case does not count
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        return made;
    }();
    return collator.get();
}

}  // namespace

std::string fileManagerSortKey(std::string_view name) {
    icu::Collator* collator = fileManagerCollator();
    // Without a collator (no ICU data), the name key keeps the order case-insensitive.
    if (collator == nullptr) return nameKey(name);
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    std::string key(64, '\0');
    auto bytes = [&key] { return reinterpret_cast<std::uint8_t*>(key.data()); };
    auto length = collator->getSortKey(text, bytes(), static_cast<std::int32_t>(key.size()));
    if (length > static_cast<std::int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = collator->getSortKey(text, bytes(), length);
    }
    // The key ends in a zero byte, which is left out so that keys compare as plain bytes.
    key.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return key;
}

int fileManagerCompare(std::string_view a, std::string_view b) {
    return fileManagerSortKey(a).compare(fileManagerSortKey(b));
}

std::string searchKey(std::string_view text) {
    std::string key = nameKey(text);
    if (isAscii(key)) return key;
    constexpr std::string_view dotless = "\xC4\xB1";   // U+0131
    constexpr std::string_view dotAbove = "\xCC\x87";  // U+0307, combining
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size();) {
        const std::string_view rest = std::string_view(key).substr(i);
        if (rest.starts_with(dotless)) {
            out += 'i';
            i += dotless.size();
        } else if (rest.starts_with(dotAbove) && !out.empty() && out.back() == 'i') {
            i += dotAbove.size();
        } else {
            out += key[i++];
        }
    }
    return out;
}

bool nameContains(std::string_view name, std::string_view query) {
    if (query.empty()) return true;
    return searchKey(name).find(searchKey(query)) != std::string::npos;
}

std::size_t characterCount(std::string_view text) {
    if (isAscii(text) && text.find('\r') == std::string_view::npos) return text.size();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text.size();
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    it->setText(source);
    std::size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::string_view nameExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string_view nameBase(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string escapeInvalidUtf8(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            for (std::int32_t j = start; j < i; ++j) {
                out += "\\x";
                out += hex[s[j] >> 4];
                out += hex[s[j] & 0xF];
            }
        } else {
            out.append(
                bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

namespace {

// The length of the escaped character that starts at `i`, or 0 when it is shown as it is.
std::size_t hiddenLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const unsigned b0 = byte(i);
    if (b0 < 0x20 || b0 == 0x7f) return 1;
    // U+0080 to U+009F: some terminals act on these as they do on ESC sequences.
    if (b0 == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) return 2;
    if (b0 == 0xe2) {
        const unsigned b1 = byte(i + 1);
        const unsigned b2 = byte(i + 2);
        // U+200B..U+200F are E2 80 8B..8F, U+202A..U+202E are E2 80 AA..AE, U+2066..U+2069
        // are E2 81 A6..A9.
        if (b1 == 0x80 && ((b2 >= 0x8b && b2 <= 0x8f) || (b2 >= 0xaa && b2 <= 0xae))) return 3;
        if (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9) return 3;
    }
    return 0;
}

}  // namespace

std::string escapeForDisplay(std::string_view text, KeepLineFeeds lineFeeds) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n' && lineFeeds == KeepLineFeeds::yes) {
            out += '\n';
            ++i;
            continue;
        }
        const std::size_t hidden = hiddenLength(text, i);
        if (hidden == 0) {
            out += text[i++];
            continue;
        }
        for (std::size_t end = i + hidden; i < end; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}

bool hasHiddenCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hiddenLength(text, i) != 0) return true;
    }
    return false;
}

}  // namespace pallisto
