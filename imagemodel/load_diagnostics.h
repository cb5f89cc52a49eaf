// Damage a loader stepped over while it opened an image: each entry names
// the engine code of what was wrong, the sector where it lies and the path of
// the entry it cost. Loaders of every volume format fill one list per opened
// image; programs show it, and a save that would make the loss final checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LoadDiagnostic {
    int code = 0;          // engine code of the damage
    uint32_t sector = 0;   // sector of the record or area that is damaged
    std::string path;      // image path, "\" separated, of the entry that was skipped or cut
    std::string reason;    // what was done about it, in a few words
    // The entry is in the loaded tree all the same (marked there): the loss
    // is a save's, and ends when the entry leaves the tree.
    bool inTree = false;
};

class LoadDiagnostics {
public:
    // A hostile image may be damaged everywhere: beyond this many entries
    // only the count grows.
    static constexpr size_t kMaxKept = 1000;

    void Add(int code, uint32_t sector, std::string path, std::string reason, bool inTree = false);
    void Clear();

    // Every damage seen, kept or not.
    size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    const std::vector<LoadDiagnostic>& Kept() const { return kept_; }

    // Forgets what was added after Count() was `mark`: a loader that gives up
    // a whole folder reports that one folder, not its inside.
    void Truncate(size_t mark);

    // Whether every entry seen has this code (none was dropped).
    bool AllOfCode(int code) const;
    // Whether every entry seen names an entry the loaded tree holds.
    bool AllInTree() const;

    // Whether any damage lies at `folderPath` or inside it ("\" is the root).
    // With `counts`, only entries it accepts are asked about; what was not
    // kept is counted all the same, since nothing can rule it out.
    bool AnyAtOrUnder(const std::string& folderPath,
                      const std::function<bool(const LoadDiagnostic&)>& counts = nullptr) const;

private:
    std::vector<LoadDiagnostic> kept_;
    size_t count_ = 0;
    // Counted but not kept: a folder check cannot rule them out.
    bool dropped_ = false;
};
