/*
 * Keeps damage entries up to a fixed limit while counting every one, and answers questions about
 * the list as a whole. Once an entry has been dropped, the answers turn cautious: damage may lie
 * under any folder, and no property is held to be true of all entries.
 */
#include "imagemodel/load_diagnostics.h"

#include <algorithm>
#include <utility>

void LoadDiagnostics::Add(int code, uint32_t sector, std::string path, std::string reason, bool inTree) {
    ++count_;
    if (kept_.size() >= kMaxKept) {
        dropped_ = true;
        return;
    }
    kept_.push_back(LoadDiagnostic{code, sector, std::move(path), std::move(reason), inTree});
}

void LoadDiagnostics::Clear() {
    kept_.clear();
    count_ = 0;
    dropped_ = false;
}

void LoadDiagnostics::Truncate(size_t mark) {
    if (mark >= count_) return;
    count_ = mark;
    if (kept_.size() > mark) kept_.resize(mark);
    // Exact answers return once every counted entry is also kept. With 1200 seen and 1000 kept, a
    // mark of 1100 leaves the flag set; a mark of 900 clears it.
    if (kept_.size() == count_) dropped_ = false;
}

bool LoadDiagnostics::AnyAtOrUnder(const std::string& folderPath,
                                   const std::function<bool(const LoadDiagnostic&)>& counts) const {
    if (dropped_) return true;
    std::string prefix = folderPath;
    const bool root = prefix.empty() || prefix == "\\";
    if (root && (!counts || count_ != kept_.size())) return count_ != 0;
    if (!root && prefix.back() != '\\') prefix += '\\';
    for (const LoadDiagnostic& d : kept_) {
        if (counts && !counts(d)) continue;
        if (root) return true;
        // The folder's own entry lacks the prefix's final separator. For prefix "\A\" the path
        // "\A" matches here, while "\AB" fails both tests.
        if (d.path.size() + 1 == prefix.size() && prefix.compare(0, d.path.size(), d.path) == 0) return true;
        if (d.path.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

bool LoadDiagnostics::AllOfCode(int code) const {
    return !dropped_ && kept_.size() == count_ &&
           std::all_of(kept_.begin(), kept_.end(), [code](const LoadDiagnostic& d) { return d.code == code; });
}

bool LoadDiagnostics::AllInTree() const {
    return !dropped_ && kept_.size() == count_ &&
           std::all_of(kept_.begin(), kept_.end(), [](const LoadDiagnostic& d) { return d.inTree; });
}
