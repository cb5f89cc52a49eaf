// The user pages ship as HTML in share/doc/quarnell under the folder that
// holds the programs' own folder (bin/), as an installed tree lays them out;
// the Help items open them there.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The folder of the user pages beside the running program, or the one set.
std::filesystem::path UserPageFolder();
// Tests point the pages elsewhere; an empty path goes back to the program's.
void SetUserPageFolder(const std::filesystem::path& folder);
// NAME.html of that folder when it is a file there, else empty.
std::filesystem::path UserPagePath(std::string_view name);

}  // namespace platform
