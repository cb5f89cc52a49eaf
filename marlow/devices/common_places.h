// The user's common folders (home, Desktop, Documents) as paths of the
// machine, where xdg-user-dirs puts them: the drive list shows each as a
// folder of the partition it lies on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TCommonPlace {
    std::string Caption;
    std::string Path;      // absolute, as the machine sees it
    std::string IconName;  // the desktop theme's name for its picture
};

// root is "/" on a live system or a made-up tree that every path is read
// under; configHome is where user-dirs.dirs lies ("" for home/.config).
// Only folders that exist are given; a place xdg-user-dirs turned off (set to
// the home itself) is left out.
std::vector<TCommonPlace> UserCommonPlaces(const std::filesystem::path& root, const std::string& home,
                                           const std::string& configHome);

// The value of one XDG_*_DIR line of user-dirs.dirs with $HOME expanded;
// empty when the file does not set it or sets it to a relative path.
std::string UserDirValue(const std::string& fileText, const std::string& key, const std::string& home);
