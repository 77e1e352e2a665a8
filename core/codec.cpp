#include "core/codec.h"

#include <cstring>

namespace pallisto::Codec {

namespace {

bool needsQuotes(std::string_view field) {
    for (char c : field) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

void appendField(std::string& out, std::string_view field) {
    if (!needsQuotes(field)) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

void appendRow(std::string& out, const Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        appendField(out, row[i]);
    }
    out += '\n';
}

std::string encode(const Table& table) {
    if (table.empty()) return "\n";
    std::string out;
    for (const auto& row : table) appendRow(out, row);
    return out;
}

std::optional<Table> decode(std::string_view text) {
    // Every special character is ASCII, so walking bytes is walking code points.
    Table rows;
    Row row;
    std::string field;
    const char* p = text.data();
    const char* const end = p + text.size();
    bool inQuotes = false;
    while (p < end) {
        if (inQuotes) {
            const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
            if (q == nullptr) return std::nullopt;
            field.append(p, q);
            if (q + 1 < end && q[1] == '"') {
                field += '"';
                p = q + 2;
            } else {
                inQuotes = false;
                p = q + 1;
            }
            continue;
        }
        const char* q = p;
        while (q < end && *q != ',' && *q != '"' && *q != '\n' && *q != '\r') ++q;
        field.append(p, q);
        if (q == end) {
            p = q;
            break;
        }
        switch (*q) {
            case '"':
                inQuotes = true;
                p = q + 1;
                break;
            case ',':
                row.push_back(std::move(field));
                field.clear();
                p = q + 1;
                break;
            default:  // line feed, or carriage return (with an optional line feed after it)
                row.push_back(std::move(field));
                field.clear();
                rows.push_back(std::move(row));
                row.clear();
                p = q + 1;
                if (*q == '\r' && p < end && *p == '\n') ++p;
                break;
        }
    }
    if (inQuotes) return std::nullopt;
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace pallisto::Codec
