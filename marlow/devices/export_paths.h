// Places under the folder the user exports into. Every name read from a
// volume is made safe as one component, folders are made and opened one
// component at a time without following links, and files are created only
// where nothing stands yet, so nothing a volume names can reach outside the
// chosen folder, and nothing planted in it is written through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_fd.h"

// `name` with `suffix` put before its extension, cut on a character
// boundary to what a host folder entry holds (255 bytes); an extension of
// up to 16 bytes, its dot included, is kept whole.
std::string FitHostName(std::string_view name, std::string_view suffix = {});
// `name`, cut as FitHostName cuts it, followed by a short `ending` that is
// to stay whole (".partial", ".efs_ntfs").
std::string WithEnding(std::string_view name, std::string_view ending);
// One safe host name: "/", "\" and the characters hosts refuse become "_",
// "." becomes "_", ".." becomes "__" and an empty name "_"; a longer name
// than a host folder entry holds is cut, its extension kept.
std::string SafeExportName(std::u16string_view name);
// A relative path of the export tree, split at "\", each part made safe;
// empty parts are dropped.
std::vector<std::string> SafeExportPath(std::u16string_view relative);
// The last "\"-separated part of a tree path (the whole text without one).
std::u16string TreePathLastPart(std::u16string_view path);
// "stem[n].ext", the stem cut as FitHostName cuts it; a name without an
// extension (or only a leading dot) gets the number at its end.
std::string NumberedName(const std::string& name, int n);

// An open folder descriptor, closed with the object.
using TFolderFd = platform::OwnedFd;

// Opens the chosen folder itself (the user's path, links allowed).
int OpenBaseFolder(const std::string& path, TFolderFd& out);
// Walks the parts below `base`, creating what is missing. A part that
// exists as anything but a real folder (a file, a link) is passed by with
// the next numbered name, which is made or reused as a folder. Answers 0 or
// the errno of the failing step; `shown` gets the path as made.
int OpenExportFolder(const TFolderFd& base, const std::vector<std::string>& parts, TFolderFd& out,
                     std::string& shown);
// Creates a new file in the folder: the name, or its first free numbered
// form; never opens what already stands there. Answers 0 or an errno; the
// created name comes back in `created`.
int CreateExportFile(const TFolderFd& folder, const std::string& name, int& fd, std::string& created);
// Renames a file of the folder to the name, or its first free numbered
// form; never replaces what already stands there. Answers 0 or an errno;
// the new name comes back in `made`.
int RenameExportFile(const TFolderFd& folder, const std::string& from, const std::string& to, std::string& made);
