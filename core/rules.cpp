/*
 * Classifies items by name alone, without touching the file system. Both tests lower-case their
 * input before comparing, so every literal in the tables must be lower case to match. The
 * credential test tries exact names, suffixes, prefixes and word combinations in turn, while the
 * category test looks up only the extension in a table built once.
 */
#include "core/rules.h"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/text.h"

namespace pallisto::Rules {

namespace {

// ".env" as the end of a longer name too ("prod.env"); ".kdbx" is a password database.
constexpr std::array<std::string_view, 8> credentialSuffixes = {".p8",  ".pem", ".key", ".jks",
                                                                ".p12", ".pfx", ".env", ".kdbx"};
constexpr std::array<std::string_view, 3> credentialPrefixes = {".env.", "id_rsa", "id_ed25519"};

struct TableRow {
    Category category;
    std::initializer_list<std::string_view> extensions;
};

// The map is built on the first call and only read after that. The keys are owned strings, so the
// lower-cased extension can be looked up directly.
const std::unordered_map<std::string, Category>& extensionTable() {
    static const std::unordered_map<std::string, Category> table = [] {
        const TableRow rows[] = {
            {Category::dmg, {"dmg", "iso", "sparseimage"}},
            // Linux and Windows installer packages too.
            {Category::pkg,
             {"pkg", "mpkg", "deb", "rpm", "flatpak", "flatpakref", "snap", "msi", "exe"}},
            {Category::zip, {"zip", "tar", "gz", "tgz", "bz2", "xz", "zst", "7z", "rar"}},
            {Category::doc,
             {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pages", "numbers", "txt",
              "rtf", "md",  "csv",  "tsv", "odt",  "ods", "odp",  "epub",  "mobi",    "azw3"}},
            {Category::media, {"jpg", "jpeg", "png", "gif", "heic", "heif", "webp", "tif", "tiff",
                               "bmp", "svg",  "dng", "mp4", "mov",  "m4v",  "avi",  "mkv", "webm",
                               "mp3", "m4a",  "wav", "aac", "flac", "aiff", "ogg"}},
            {Category::app, {"app", "appimage"}},
        };
        std::unordered_map<std::string, Category> map;
        for (const auto& row : rows) {
            // emplace keeps an existing key, so an extension listed in two rows would stay with
            // the earlier one.
            for (auto extension : row.extensions) map.emplace(extension, row.category);
        }
        return map;
    }();
    return table;
}

}  // namespace

bool isCredentialLike(std::string_view name) {
    const std::string lower = lowerDefault(name);
    const std::string_view n = lower;
    if (n == "key.properties" || n == ".env") return true;
    for (auto suffix : credentialSuffixes) {
        if (n.ends_with(suffix)) return true;
    }
    for (auto prefix : credentialPrefixes) {
        if (n.starts_with(prefix)) return true;
    }
    // Both parts are required: "my-adminsdk-1.json" matches, "settings.json" does not.
    if (n.ends_with(".json") && n.find("adminsdk") != std::string_view::npos) return true;
    constexpr std::string_view recovery = "recovery";
    // "codes" must come after "recovery", with anything between: "recovery-codes.txt" matches,
    // "codes-recovery.txt" does not. Searching from the first "recovery" leaves the longest
    // remainder, so later occurrences need no check.
    if (const auto at = n.find(recovery); at != std::string_view::npos) {
        if (n.substr(at + recovery.size()).find("codes") != std::string_view::npos) return true;
    }
    return false;
}

std::optional<Category> category(std::string_view forFileName) {
    const std::string_view extension = nameExtension(forFileName);
    if (extension.empty()) return std::nullopt;
    const auto& table = extensionTable();
    // For "Backup.tar.GZ" the last extension is looked up as "gz", which gives Category::zip.
    const auto found = table.find(lowerDefault(extension));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

}  // namespace pallisto::Rules
