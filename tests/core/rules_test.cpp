/*
 * Checks two decisions made from a name alone: whether it looks like a credential, and which
 * category its extension gives. Both ignore ASCII case, and the tables set near misses beside the
 * matches to mark where each rule ends.
 */
#include "core/rules.h"

#include <gtest/gtest.h>

namespace pallisto {
namespace {

TEST(RulesTest, CredentialNames) {
    struct Case {
        const char* name;
        bool credential;
    };
    // Names such as .env, .env.production and prod.env match, while .envrc and environment do not.
    // An extension must come last, so cert.pem.bak is no match, and recovery has to stand before
    // codes.
    const Case cases[] = {
        {"key.properties", true},
        {"KEY.Properties", true},
        {".env", true},
        {".ENV", true},
        {".env.production", true},
        {".envrc", false},
        {"ID_RSA.pub", true},
        {"id_ed25519", true},
        {"Server.PEM", true},
        {"a.p8", true},
        {"signing.key", true},
        {"store.jks", true},
        {"cert.p12", true},
        {"cert.pfx", true},
        {"cert.pem.bak", false},
        {"prod.env", true},
        {"Staging.ENV", true},
        {"environment", false},
        {"Passwords.kdbx", true},
        {"passwords.kdbx.bak", false},
        {"firebase-adminsdk-abc.json", true},
        {"adminsdk.txt", false},
        {"my-recovery-codes.txt", true},
        {"RecoveryCodes", true},
        {"recovery.txt", false},
        {"codes-recovery.txt", false},
        {"notes.txt", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::isCredentialLike(c.name), c.credential) << c.name;
}

TEST(RulesTest, CategoryByLastExtension) {
    struct Case {
        const char* name;
        std::optional<Category> category;
    };
    // The part after the last dot decides: backup.tar.gz is judged by gz, tool.tar.gz.deb by deb.
    // A leading dot starts no extension, so .profile has none, and file. has an empty one. A name
    // without a match gives nullopt, not Category::other, so the caller has to choose the
    // fallback.
    const Case cases[] = {
        {"Report.PDF", Category::doc},
        {"report.pdf", Category::doc},
        {"backup.tar.gz", Category::zip},
        {"photo.jpg.zip", Category::zip},
        {"notes.txt.bak", std::nullopt},
        {"README", std::nullopt},
        {".profile", std::nullopt},
        {"file.", std::nullopt},
        {"Tool.app", Category::app},
        {"disk.ISO", Category::dmg},
        {"setup.mpkg", Category::pkg},
        {"song.flac", Category::media},
        {"book.azw3", Category::doc},
        {"x.other", std::nullopt},
        {"tool_1.0_amd64.deb", Category::pkg},
        {"Tool.AppImage", Category::app},
        {"tool.tar.gz.deb", Category::pkg},
        {"deb", std::nullopt},
        {"x.\xC3\x89PUB", std::nullopt},  // non-ASCII letters never match the ASCII table
        // Folder names follow the same rule.
        {"Photos.v2", std::nullopt},
        {"Archive.7z", Category::zip},
        {"..", std::nullopt},
        {"a.b.c.MD", Category::doc},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::category(c.name), c.category) << c.name;
}

}  // namespace
}  // namespace pallisto
