// Plans edited by hand, in a text editor or a spreadsheet: each is read as the plan format
// says, or refused with the detail that names the row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/plan_file.h"

namespace pallisto {
namespace {

const std::string header = "source,destination,rule,size,sha256,note\n";
const std::string rowA = "/s/a.pdf,/d/doc/a.pdf,extension,3,,\n";
const std::string rowB = "/s/b b.txt,/d/doc/b b.txt,extension,,,renamed: name clash\n";

std::string crlf(std::string text) {
    for (std::size_t i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2)
        text.replace(i, 1, "\r\n");
    return text;
}

std::string quoteEveryField(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == ',')
            out += "\",\"";
        else if (c == '\n')
            out += "\"\n\"";
        else
            out += c;
    }
    out.resize(out.size() - 1);  // the quote opened after the last line feed
    return out;
}

TEST(HandEditedPlan, ReadAsTheFormatSays) {
    const std::vector<PlanEntry> want = PlanFile::decode(header + rowA + rowB);
    ASSERT_EQ(want.size(), 2u);
    struct Case {
        const char* what;
        std::string text;
        std::size_t rows;
    };
    const Case cases[] = {
        {"CRLF line ends", crlf(header + rowA + rowB), 2},
        {"every field quoted", quoteEveryField(header + rowA + rowB), 2},
        {"CRLF and quoted", crlf(quoteEveryField(header + rowA + rowB)), 2},
        {"no final line feed", header + rowA + rowB.substr(0, rowB.size() - 1), 2},
        {"old Mac line ends",
         [] {
             std::string t = header + rowA + rowB;
             for (char& c : t)
                 if (c == '\n') c = '\r';
             return t;
         }(),
         2},
        {"a deleted row", header + rowA, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto entries = PlanFile::decode(c.text);
        ASSERT_EQ(entries.size(), c.rows);
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], want[i]);
    }
    // A duplicated row reads as two equal rows; validation, not the reader, refuses it.
    const auto twice = PlanFile::decode(header + rowA + rowA);
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0], twice[1]);
}

TEST(HandEditedPlan, RefusedWithTheDetailNamingTheRow) {
    struct Case {
        const char* what;
        std::string text;
        std::string detail;
    };
    const Case cases[] = {
        // A byte-order mark becomes part of the first header name.
        {"byte-order mark", "\xEF\xBB\xBF" + header + rowA, "unexpected header"},
        {"extra column in the header", "source,destination,rule,size,sha256,note,x\n" + rowA,
         "unexpected header"},
        {"header in capitals", "Source,Destination,Rule,Size,Sha256,Note\n" + rowA,
         "unexpected header"},
        {"extra column on the second row", header + rowA + "/s/c,/d/doc/c,extension,,,,\n",
         "bad row 3"},
        {"spreadsheet padding a short row", header + rowA + "/s/c,/d/doc/c,extension\n",
         "bad row 3"},
        {"blank line at the end", header + rowA + "\n", "bad row 3"},
        {"CRLF then a blank line", crlf(header + rowA) + "\r\n", "bad row 3"},
        {"rule in another case", header + "/s/a,/d/doc/a,Extension,,,\n", "bad row 2"},
        {"quote left open", header + "/s/a,\"/d/doc/a,extension,,,\n", "unterminated quoted field"},
        {"empty file", "", "unexpected header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            PlanFile::decode(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const PallistoError& e) {
            EXPECT_EQ(e.errorCase(), PallistoError::Case::planInvalid);
            EXPECT_EQ(e.payload(), std::vector<std::string>{c.detail});
        }
    }
}

}  // namespace
}  // namespace pallisto
