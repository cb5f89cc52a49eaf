// Places under the folder the user exports into. Every name read from a
// volume is made safe as one component, folders are made and opened one
// component at a time without following links, and files are created only
// where nothing stands yet, so nothing a volume names can reach outside the
// chosen folder, and nothing planted in it is written through.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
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
// The same path's parts as the volume names them.
std::vector<std::u16string> TreePathParts(std::u16string_view relative);
// The parts joined by "\" again.
std::u16string JoinedTreePath(const std::vector<std::u16string>& parts);
// The last "\"-separated part of a tree path (the whole text without one).
std::u16string TreePathLastPart(std::u16string_view path);
// "stem[n].ext", the stem cut as FitHostName cuts it; a name without an
// extension (or only a leading dot) gets the number at its end.
std::string NumberedName(const std::string& name, int n);

// An open folder descriptor, closed with the object.
using TFolderFd = platform::OwnedFd;

// Opens the chosen folder itself (the user's path, links allowed).
int OpenBaseFolder(const std::string& path, TFolderFd& out);
// Walks the parts below `base`, creating what is missing and opening the
// folders that stand: the way back to folders already given out (see
// TExportPlaces). A part that exists as anything but a real folder (a file,
// a link) is passed by with the next numbered name, which is made or reused
// as a folder. Answers 0 or the errno of the failing step; `shown` gets the
// path as made.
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

// A source folder's identity on its volume, as a walk tells folders apart;
// an Id below 0 is none.
struct TSourceFolder {
    const void* Volume = nullptr;
    int64_t Id = -1;
    bool Known() const { return Id >= 0; }
    auto operator<=>(const TSourceFolder&) const = default;
};

// The folders of the destination one export gives to the source folders it
// saves, each a place: every source folder gets one of its own, so two whose
// names meet on the host (cut to the same 255 bytes, or made safe to the
// same text) are never merged into one. A place is its safe name in the
// place of its parent, or the first numbered form of it that is free or
// names a folder no place holds yet: a folder the destination held before
// the export goes, as it is, to the first source folder of its name. Which
// folder is numbered follows the order the places are asked for (a walk asks
// in the order of ExportOrder, whatever order a reader lists them in). A
// place is kept as its path below the destination, and so is found again
// under a new destination chosen on a retry. A place given with its source
// folder's identity is found again by it, so two source folders of one name
// in one parent (names a reader made safe alike) are never taken for one.
// Not locked: the export gives places on the thread that walks the volume
// only; its writers make files in the folders they are handed.
class TExportPlaces {
public:
    // The destination itself.
    static constexpr int32_t kBase = 0;

    TExportPlaces() { Clear(); }
    void Clear();
    // The place given to the source folder of this name (as the volume
    // names it) in the place `parent`: the one given to that folder when its
    // identity is known, else the one last given to the name, if that one
    // was given without an identity (a path named only by its text). -1 for
    // none.
    int32_t Known(int32_t parent, const std::u16string& name, const TSourceFolder& source = {}) const;
    // Takes note that a place given without an identity is the source
    // folder's: no other folder of that name is led to it any more.
    void Claim(int32_t place, const TSourceFolder& source);
    // Whether the walk entered the place's source folder, or only met its
    // name on the path of what it was given.
    bool Entered(int32_t place) const;
    void SetEntered(int32_t place);
    // Gives the source folder `name` a place in `parent`, whose folder is
    // open as `parentFd`. Answers 0, with the new place, its folder open and
    // its name in that folder, or the errno of the failing step.
    int Give(int32_t parent, const std::u16string& name, const TSourceFolder& source, bool entered,
             const TFolderFd& parentFd, int32_t& place, TFolderFd& out, std::string& used);
    // Takes note that a place's folder is the one open as `folder` (made
    // again under a new destination, or after it went away).
    void Hold(const TFolderFd& folder);
    // The place's path below the destination, one folder a part.
    std::vector<std::string> Parts(int32_t place) const;

private:
    struct TPlace {
        int32_t Parent = -1;
        std::string Name;
        bool Entered = false;
        std::u16string Source;  // the name the place was given for
        bool Identified = false;
    };
    std::vector<TPlace> places_;
    std::map<std::pair<int32_t, std::u16string>, int32_t> known_;
    std::map<std::tuple<int32_t, std::u16string, TSourceFolder>, int32_t> byIdentity_;
    // The host folders some place holds, by their identity: a name that
    // reaches one of them is taken.
    std::set<std::pair<dev_t, ino_t>> held_;
};
