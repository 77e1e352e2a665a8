// Name rules of the planner: the category extension table and the credential name test.
#pragma once

#include <optional>
#include <string_view>

#include "core/records.h"

namespace pallisto::Rules {

// Whether a file name (never a path) looks like a key, certificate, password store or
// recovery-code file. Compares the default lower-cased name; never fails.
bool isCredentialLike(std::string_view name);

// The category of a name by its last extension (lower-cased); nothing when the name has no
// extension or the extension is not in the table. No name yields Category::other.
std::optional<Category> category(std::string_view forFileName);

}  // namespace pallisto::Rules
