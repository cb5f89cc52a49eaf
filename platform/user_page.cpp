/*
 * Finds the HTML pages from the running executable's location unless a folder was set, and turns
 * every failure into an empty path instead of an exception.
 */
#include "platform/user_page.h"

#include <string>

namespace platform {

namespace {

std::filesystem::path g_folder;

}  // namespace

std::filesystem::path UserPageFolder() {
    if (!g_folder.empty()) return g_folder;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // The first parent drops the program's name, the second its folder: /opt/q/bin/qcli gives
    // /opt/q/share/doc/quarnell.
    return self.parent_path().parent_path() / "share" / "doc" / "quarnell";
}

void SetUserPageFolder(const std::filesystem::path& folder) { g_folder = folder; }

std::filesystem::path UserPagePath(std::string_view name) {
    const std::filesystem::path folder = UserPageFolder();
    if (folder.empty()) return {};
    const std::filesystem::path page = folder / (std::string(name) + ".html");
    std::error_code ec;
    return std::filesystem::is_regular_file(page, ec) ? page : std::filesystem::path();
}

}  // namespace platform
