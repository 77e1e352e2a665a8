// SPDX-License-Identifier: GPL-3.0-or-later
// The credential content test, as the inventory applies it and on its own.
#include "core/credential_content.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory_support.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::entryAt;
using testing::scanOf;
using testing::TempDir;
using testing::writeFile;

// The content flag: size and extension limits, the 64 KiB window and the two kinds of marker.
TEST(CredentialContentTest, FlagDecisionByScanAndByLocationAgree) {
    const std::string pem =
        "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n";
    const std::string account =
        "{\n  \"type\" :\n\t\"service_account\",\n  \"project_id\": \"x\"\n}";
    struct Case {
        std::string name;
        std::string content;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"key.txt", std::string(2000, ' ') + pem, true},
        {"KEY.TXT", pem, true},
        {"creds.JSON", account, true},
        {"a.yml", pem, true},
        {"a.yaml", pem, true},
        {".env.env", pem, true},
        {"app.properties", pem, true},
        {".env", pem, false},  // no extension
        {"key.pem", pem, false},
        {"key.txt.bak", pem, false},
        {"big.txt", pem + std::string(1'048'576 - pem.size(), 'x'), true},  // exactly 1 MiB
        {"bigger.txt", pem + std::string(1'048'577 - pem.size(), 'x'), false},
        {"late.txt", std::string(65'536, 'x') + pem, false},  // beyond the first 64 KiB
        {"edge.txt", std::string(65'536 - pem.size(), 'x') + pem, true},
        {"split.txt", "-----BEGIN" + std::string(60'000, '\n') + "PRIVATE KEY", true},
        {"cert.txt", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", false},
        {"privkey.txt", "PRIVATE KEY without armour", false},
        {"Type.json", "{\"Type\": \"service_account\"}", false},
        {"value.json", "{\"type\": \"Service_account\"}", false},
        {"tight.json", "{\"type\":\"service_account\"}", true},
        {"invalid.json", "\xFF\xFE{\"type\":\"service_account\"}\xC3", true},
    };
    TempDir dir;
    for (const auto& c : cases) writeFile(dir / ("src/" + c.name), c.content);
    const auto entries = scanOf(dir / "src");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string location = dir / ("src/" + c.name);
        const std::string expected = c.flagged ? "credential-content" : "";
        EXPECT_EQ(entryAt(entries, c.name).flags, expected);
        EXPECT_EQ(
            Rules::contentFlagFor(c.name, static_cast<std::int64_t>(c.content.size()), location),
            expected);
    }
    // An unknown size is never content-tested.
    EXPECT_EQ(Rules::contentFlagFor("key.txt", std::nullopt, dir / "src/key.txt"), "");
    EXPECT_FALSE(hasCredentialMarkers(dir / "src/missing.txt"));
}

TEST(CredentialContentTest, ServiceAccountMarkerAllowsAnyWhitespaceAroundTheColon) {
    struct Case {
        std::string text;
        bool found;
    };
    const std::vector<Case> cases = {
        {"\"type\":\"service_account\"", true},
        {"x\"type\"  :  \"service_account\"y", true},
        {"\"type\"\r\n:\v\f\"service_account\"", true},
        {"\"type\"\xC2\xA0:\xE3\x80\x80\"service_account\"", true},  // no-break and ideographic
        {"\"type\"\xE2\x80\xA8:\xC2\x85\"service_account\"", true},  // line separator, NEL
        {"\"type\"\xE2\x80\x8B:\"service_account\"", false},  // zero-width space is not space
        {"\"type\" x: \"service_account\"", false},
        {"\"type\": \"service_account", false},
        {"type: \"service_account\"", false},
        {"\"type\" \"type\": \"service_account\"", true},  // a later "type" matches
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Rules::hasCredentialMarkersInText(c.text), c.found);
    }
}

TEST(CredentialContentTest, CloudKeysAndAccessTokens) {
    const std::string token36(36, 'a');
    struct Case {
        std::string text;
        bool found;
    };
    const std::vector<Case> cases = {
        {"aws_secret_access_key = abc", true},
        {"AWS_SECRET_ACCESS_KEY=abc", true},
        {"  Aws_Secret_Access_Key:abc", true},
        {"{\"aws_secret_access_key\": \"abc\"}", true},
        {"aws_secret_access_key_id = abc", false},  // a longer name
        {"my_aws_secret_access_key = abc", false},
        {"aws_secret_access_key is described below", false},
        {"snake_case_words, then aws_secret_access_key: abc", true},  // earlier underscores
        {"aws_secret_access_ke", false},                              // cut short at the end
        {"__", false},
        {"token ghp_" + token36, true},
        {"ghp_" + token36 + "\n", true},
        {"ghp_" + std::string(35, 'a'), false},
        {"ghp_" + token36 + "b", false},  // 37 letters: a longer word
        {"xghp_" + token36, false},
        {"ghp_" + std::string(35, 'a') + "_", false},
        {"github_pat_" + std::string(22, 'Z'), true},
        {"github_pat_11AB_" + std::string(30, '9'), true},
        {"github_pat_" + std::string(21, 'Z'), false},
        {"my_github_pat_" + std::string(30, 'Z'), false},
        {"ghp_short, then ghp_" + token36, true},  // a later token after one that is not
        {"aws_secret_access_key, ghp_x, github_pat_" + std::string(22, '_'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Rules::hasCredentialMarkersInText(c.text), c.found);
    }
}

// The text is searched many bytes at a time: a marker is found, and a near miss is not, at
// every place relative to those blocks and to the end, among bytes that resemble the markers.
TEST(CredentialContentTest, MarkersAtEveryOffsetAmongLookalikes) {
    const std::string token36(36, 'a');
    struct Case {
        std::string marker;
        std::string nearMiss;
    };
    const std::vector<Case> cases = {
        {"-----BEGIN EC PRIVATE KEY-----", "-----BEGIN EC PUBLIC KEY-----"},
        {"\"type\": \"service_account\"", "\"type\": \"service_accoun\""},
        {"AWS_SECRET_ACCESS_KEY = x", "AWS_SECRET_ACCESS_KEX = x"},
        {"ghp_" + token36, "ghp_" + token36.substr(1)},
        {"github_pat_" + std::string(22, 'Z'), "github_pat_" + std::string(21, 'Z')},
    };
    const std::string lookalikes = "s_p_b_S_--\"t-_\"type\"-----BEGIN ";
    for (const auto& c : cases) {
        for (std::size_t before = 0; before <= 40; ++before) {
            for (const std::size_t after : {0, 1, 7, 15, 16, 17, 33}) {
                std::string filler;
                while (filler.size() < before) filler += lookalikes;
                filler.resize(before);
                if (before > 0) filler.back() = ' ';
                const std::string tail(after, '\n');
                SCOPED_TRACE(c.marker + " after " + std::to_string(before) + " bytes, then " +
                             std::to_string(after));
                EXPECT_TRUE(Rules::hasCredentialMarkersInText(filler + c.marker + tail));
                EXPECT_FALSE(Rules::hasCredentialMarkersInText(filler + c.nearMiss + tail));
            }
        }
    }
}

}  // namespace
}  // namespace pallisto
