/*
 * Exports dragged records into a fresh temporary folder and remembers that folder for removal.
 * RenderDraggedRecords adds each folder to one process-wide list under its lock;
 * RemoveDragFolders, or the list's destructor at exit, deletes them all.
 */
#include "marlow/devices/export_drag.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "marlow/devices/export_stream.h"
#include "marlow/base/text_format.h"

namespace {

struct TDragFolders {
    std::mutex lock;
    std::vector<std::string> folders;
    ~TDragFolders() { RemoveAll(); }
    void RemoveAll() {
        std::lock_guard guard(lock);
        for (const std::string& folder : folders) {
            // The error code overload keeps a folder that cannot be removed from throwing, which
            // would end the program when called from the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        folders.clear();
    }
};

TDragFolders& DragFolders() {
    static TDragFolders folders;
    return folders;
}

}  // namespace

std::vector<std::string> RenderDraggedRecords(TDeviceManager& manager, const std::vector<TFileRecord>& records,
                                              std::string& folder) {
    std::vector<std::string> written;
    std::string pattern = GetTempDir();
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += "marlow-drag-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        folder.clear();
        return written;
    }
    folder = pattern;
    {
        std::lock_guard guard(DragFolders().lock);
        // Listed before the export starts, so a failed or partial export is removed too.
        DragFolders().folders.push_back(folder);
    }
    const auto skip = [](int32_t, const std::u16string&, int32_t, const std::string&, std::string&) -> uint8_t {
        return kExportSkip;
    };
    TExportFile exporter(skip, nullptr, manager);
    if (exporter.Open({folder, true, true, {}}) != 0) return written;
    for (const TFileRecord& record : records) {
        // A folder that reports an error may still have been written in part, so it is named all
        // the same; a failed file is not.
        if (exporter.ExportItem(record) != 0 && !(record.Attributes & kAttrDirectory)) continue;
        if (!exporter.LastTopName().empty()) written.push_back(folder + "/" + exporter.LastTopName());
    }
    return written;
}

void RemoveDragFolders() { DragFolders().RemoveAll(); }
