// The one way a name read from an image (ISO 9660, Joliet, Rock Ridge, UDF,
// HFS, Xbox ...) becomes a host file or folder name: a single path component
// that always stays inside the folder it is created in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A copy of `name` in which every '/' and NUL byte becomes '_' ('\' is an
// ordinary character of Linux names and stays), cut to the 255 bytes a
// Linux name holds with its extension kept; an empty name becomes "_",
// and "." and ".." become "_." and "_..", so the result can never name the
// folder itself, its parent, or a path below it.
std::string MakeHostFileName(std::string_view name);

// A key under which names meet that a file system matching names without
// regard to case (FAT, exFAT, NTFS, a Mac volume) takes for one: the name
// fully case folded as Unicode defines it, its accents decomposed alike.
// Bytes that are no UTF-8 character meet only themselves.
std::string CaseFoldKey(std::string_view name);

// Host names for the entries of one folder, in order: MakeHostFileName of
// each, except that an entry whose host name an earlier entry already has
// gets a unique one ("name~2.ext", "name~3.ext" ...) that no entry of the
// list takes, so no entry lands in another's place. `renamed[i]` tells which.
// With caseInsensitive, names whose CaseFoldKey is the same count as the
// same name too, so the entries stay apart on a FAT, exFAT, NTFS or Mac
// destination.
std::vector<std::string> MakeHostFileNames(const std::vector<std::string_view>& names, std::vector<bool>* renamed,
                                           bool caseInsensitive = false);
