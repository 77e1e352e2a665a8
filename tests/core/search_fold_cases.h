// Names and queries that searching the plan rows must treat alike in the tool and in the
// application, whatever the interface language: the four Turkish I letters (I, ı, İ, i) fold to
// one, and nothing else loses its marks.
#pragma once

#include <array>
#include <string_view>

namespace pallisto::testing {

struct SearchFoldCase {
    std::string_view name;
    std::string_view query;
    bool found;
};

inline constexpr std::array<SearchFoldCase, 12> searchFoldCases{{
    {"ISTANBUL.txt", "istanbul", true},
    {"\xC4\xB0stanbul.txt", "istanbul", true},  // İstanbul
    {"istanbul.txt", "\xC4\xB0STANBUL", true},  // İSTANBUL
    {"Istanbul.txt", "\xC4\xB1stanbul", true},  // ıstanbul
    {"\xC4\xB1rmak.pdf", "IRMAK", true},        // ırmak
    {"\xC4\xB1rmak.pdf", "irmak", true},
    {"KITAP.pdf", "k\xC4\xB1tap", true},   // kıtap
    {"I\xCC\x87zmir.doc", "izmir", true},  // I + combining dot above, decomposed
    {"Diyarbak\xC4\xB1r.txt", "D\xC4\xB0YARBAKIR", true},
    {"\xC3\x9C"
     "ber.txt",
     "uber", false},  // Über: other marks are kept
    {"istanbul.txt", "istanbulx", false},
    {"irmak.pdf", "\xC4\xB1rmaklar", false},
}};

}  // namespace pallisto::testing
