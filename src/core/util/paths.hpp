#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::Paths {

// Standardises like the platform's path standardisation: expands a leading "~" (when a home is
// given), folds "//" and "/./", resolves ".." textually and drops a trailing "/".
std::string standardize(std::string_view path, std::optional<std::string_view> home = std::nullopt);

// An absolute path without NUL that its standardisation leaves as it is: tests of its place (below
// the home folder, inside a folder) then say where it really is.
bool isStandard(std::string_view path);

// True when path equals folder or lies below it ("folder/…"); "/a/bc" is not below "/a/b".
bool isWithin(std::string_view path, std::string_view folder);

// "~" for the home folder itself, "~/rest" below it, the path unchanged otherwise.
std::string homeForm(std::string_view path, std::string_view home);

std::string join(std::string_view folder, std::string_view name);
std::string_view lastComponent(std::string_view path);
std::string_view parent(std::string_view path);  // "/" for "/x"; "" for a name without "/"
// The extension after the last "." of the last component, without the dot; "" when none.
std::string_view extension(std::string_view path);

}  // namespace brimvale::Paths
