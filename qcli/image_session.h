// The image one qcli run edits: the image control, the working folder and
// the settings the options change. The option loop reaches the engine only
// through this class, so the loop itself stays independent of the engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_edit.h"
#include "qcli/password_prompt.h"

class QuarnellControl;
class QuarnellNodeTree;

enum class FileSystemSwitch { Iso9660, Joliet, Udf, RockRidge, Hfs, HfsPlus };

class ImageSession {
public:
    ImageSession();
    ~ImageSession();
    ImageSession(const ImageSession&) = delete;
    ImageSession& operator=(const ImageSession&) = delete;

    // Opens the image at path when a file of that name exists, else starts a
    // new image. On a failed open a new image is started and the open's code
    // returned.
    EngineErrorCode Load(const std::string& path);
    // errno of the write that made the last save fail, or 0.
    int LastSystemError() const;
    // The undo journal a failed save names: the file left unused at its path
    // when one was found, else where the update keeps it.
    std::string JournalPath() const;

    bool IsModified() const;
    void MarkModified();
    bool IsNewImage() const;

    void SetVolumeLabel(const std::string& label);
    // False when this build cannot write that file system (nothing changes).
    bool SetFileSystem(FileSystemSwitch which, bool on);
    void SetIsoLevel(uint32_t level);
    void SetNameCase(uint32_t nameCase);
    EngineErrorCode SetBootImage(const std::string& path, uint32_t emulation, uint32_t sectorCount);
    void RemoveBootImage();

    // -f: the folder at an image path, taken from the root; false when the
    // path names no folder (the working folder stays).
    bool SelectFolder(const std::string& path);

    // The edits of the working folder (imagemodel/node_edit.h); the opened
    // image file is never added to itself.
    std::vector<NodeEditResult> AddHostFiles(const std::string& path, const OverwriteCallback& askOverwrite,
                                             const NodeEditProgress& progress);
    std::vector<NodeEditResult> ExtractNodes(const std::string& target, const std::string& pattern,
                                             const NodeEditProgress& progress);
    NodeEditResult CreateFolderPath(const std::string& path);
    std::vector<NodeEditResult> HideNodes(const std::string& pattern, bool hide);
    std::vector<NodeEditResult> DeleteNodes(const std::string& pattern);
    // Whether the open left damaged entries out of the working folder or
    // anything under it.
    bool FolderLostEntries() const;

    // Writes a new image to path or updates the opened one, reporting
    // progress through PrintSaveProgress.
    EngineErrorCode Save(const std::string& path);

private:
    std::unique_ptr<QuarnellControl> control_;
    // The password a protected UIF image is opened with: the opened image
    // keeps pointing at it, so it lives as long as the session.
    std::array<char, kPasswordBufferBytes> password_{};
    QuarnellNodeTree* folder_ = nullptr;
};
