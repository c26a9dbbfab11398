#pragma once

#include <optional>
#include <string_view>

namespace mirevo::host {

// Compares two versions of the form MAJOR.MINOR.PATCH with an optional "-prerelease" (which sorts
// before the release). Returns nullopt when either text is not a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

}  // namespace mirevo::host
