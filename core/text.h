// Unicode helpers for names: keys, text order, character counts, extensions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pallisto {

bool isValidUtf8(std::string_view bytes);
// Whether every byte is below 0x80.
bool isAscii(std::string_view text);

// Unicode canonical composition (NFC). Invalid UTF-8 is returned unchanged.
std::string nfc(std::string_view text);
// Unicode default lower-casing, not locale-sensitive.
std::string lowerDefault(std::string_view text);
// NFC followed by default lower-casing: the key under which names are compared.
std::string nameKey(std::string_view name);

// Text order: code points of the NFC forms, then (for equal NFC forms) of the texts themselves,
// so that every sort is deterministic. Returns <0, 0 or >0.
int textCompare(std::string_view a, std::string_view b);
inline bool textLess(std::string_view a, std::string_view b) {
    return textCompare(a, b) < 0;
}
void sortTextOrder(std::vector<std::string>& texts);

// The order a file manager lists names in: ICU collation for the current locale, ignoring
// letter case, with runs of digits compared by their numeric value ("2" before "10"). The key's
// bytes compare (memcmp, shorter first on a common prefix) in that order; equal keys mean
// names the order does not tell apart. Invalid UTF-8 is keyed as U+FFFD replacements.
std::string fileManagerSortKey(std::string_view name);
// <0, 0 or >0 by fileManagerSortKey's order.
int fileManagerCompare(std::string_view a, std::string_view b);

// Searching and sorting plan rows is done twice, on purpose: the tool folds and orders in the
// process locale with ICU (searchKey, nameContains, fileManagerSortKey), the application in its
// interface language with QCollator and QLocale (app/model/review_types.h, plan_table_model.h),
// each as its users read names. Both fold the four Turkish I letters (I, ı, İ, i) to one, so a
// search finds the same rows in either; tests/core/search_fold_cases.h holds the cases both
// front ends are tested with.
//
// The form searching compares: the name key, with dotless ı and the dot above of İ (lowered to
// i and a combining dot) folded to plain i.
std::string searchKey(std::string_view text);
// Whether `name` contains `query`, both compared under their search keys. An empty query is
// contained in every name.
bool nameContains(std::string_view name, std::string_view query);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

// Name extension and base: split at the last "." unless it is the first character.
std::string_view nameExtension(std::string_view name);
std::string_view nameBase(std::string_view name);

// Writes every byte that is not part of valid UTF-8 as \xHH, so the result is valid UTF-8.
std::string escapeInvalidUtf8(std::string_view bytes);

enum class KeepLineFeeds { no, yes };

// A text made safe to show on one line of a terminal: control characters (C0, DEL, C1) and the
// invisible format characters that reorder or hide text (U+200B to U+200F, U+202A to U+202E,
// U+2066 to U+2069) are written as \xHH, one escape per byte, as escapeInvalidUtf8 writes
// bytes; line feeds too unless kept. Every name a message carries goes through this, so a name
// can neither forge a line nor read backwards.
std::string escapeForDisplay(std::string_view text, KeepLineFeeds lineFeeds = KeepLineFeeds::no);
// Whether a text holds a character escapeForDisplay escapes (a line feed included).
bool hasHiddenCharacters(std::string_view text);

}  // namespace pallisto
