#include "marlow/devices/common_places.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

fs::path Under(const fs::path& root, const std::string& path) {
    if (root.empty() || root == "/") return path;
    return root / fs::path(path).relative_path();
}

std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string UserDirValue(const std::string& fileText, const std::string& key, const std::string& home) {
    std::istringstream in(fileText);
    std::string value;
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
        std::string v = line.substr(start + key.size() + 1);
        if (v.size() < 2 || v.front() != '"') continue;
        const size_t close = v.find('"', 1);
        if (close == std::string::npos) continue;
        v = v.substr(1, close - 1);
        // The file allows only "$HOME/..." and absolute paths.
        if (v == "$HOME") v = home;
        else if (v.rfind("$HOME/", 0) == 0) v = home + v.substr(5);
        else if (v.empty() || v.front() != '/') continue;
        value = Trimmed(v);
    }
    return value;
}

std::vector<TCommonPlace> UserCommonPlaces(const fs::path& root, const std::string& home,
                                           const std::string& configHome) {
    std::vector<TCommonPlace> places;
    if (home.empty() || home.front() != '/') return places;
    const std::string myHome = Trimmed(home);
    const auto isFolder = [&root](const std::string& path) {
        std::error_code ec;
        return fs::is_directory(Under(root, path), ec);
    };
    if (!isFolder(myHome)) return places;
    places.push_back({"Home", myHome, "user-home"});
    std::string text;
    {
        const std::string config = configHome.empty() ? myHome + "/.config" : configHome;
        std::ifstream in(Under(root, config + "/user-dirs.dirs"));
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    const struct {
        const char* key;
        const char* caption;
        const char* fallback;
        const char* icon;
    } dirs[] = {{"XDG_DESKTOP_DIR", "Desktop", "/Desktop", "user-desktop"},
                {"XDG_DOCUMENTS_DIR", "Documents", "/Documents", "folder-documents"}};
    for (const auto& d : dirs) {
        std::string path = UserDirValue(text, d.key, myHome);
        if (path.empty()) path = myHome + d.fallback;
        if (path == myHome || !isFolder(path)) continue;
        places.push_back({d.caption, path, d.icon});
    }
    return places;
}
