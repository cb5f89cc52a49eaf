/*
 * Words a deleted file's recovery chance and vets an export folder before use. CheckExportFolder
 * goes from cheap to costly: the path text, then the question about the shown partition, then the
 * folder itself, so nothing is created on disk before the user has agreed. Warn carries each
 * message to the manager's prompt handler.
 */
#include "marlow/devices/export_check.h"

#include <cerrno>
#include <exception>

#include "marlow/devices/device_manager.h"
#include "marlow/devices/mount_paths.h"
#include "marlow/base/file_names.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr int kMsgFolderMissing = 25;
constexpr int kMsgCannotCreate = 26;
constexpr int kMsgEnterPath = 27;
constexpr int kMsgSamePartition = 28;
constexpr int kMsgPoor = 97;
constexpr int kMsgAverage = 98;
constexpr int kMsgExcellent = 119;

int Warn(TDeviceManager& manager, const std::string& text, TPromptButtons buttons) {
    return manager.Ask({buttons, "Warning", text, buttons == kPromptOkCancel ? kAnswerCancel : kAnswerOk});
}

// The volume's type text serves as its mount path. When the current partition is no TVolume the
// answer is false, and no question is asked.
bool OnShownPartition(TDeviceManager& manager, const std::string& path) {
    auto* volume = dynamic_cast<TVolume*>(manager.CurrentPartition());
    if (volume == nullptr) return false;
    std::string mount;
    volume->GetTypeText(mount);
    return MountPrefixLength(mount, path) != std::string::npos;
}

}  // namespace

// The percent counts damage, so the wording worsens as it grows: 59 is still average, 60 is poor.
void RecoveryStateText(int percent, std::string& text) {
    if (percent == -1 || percent == 0) text = GetMessageText(kMsgExcellent);
    else if (percent >= 1 && percent <= 59) text = GetMessageText(kMsgAverage);
    else if (percent >= 60 && percent <= 100) text = GetMessageText(kMsgPoor);
}

bool CheckExportFolder(TDeviceManager& manager, const std::string& path) {
    if (path.empty() || path == "\\") {
        Warn(manager, FormatStr(GetMessageText(kMsgEnterPath).c_str(), path.c_str()), kPromptOk);
        return false;
    }
    if (OnShownPartition(manager, path) &&
        Warn(manager, FormatStr(GetMessageText(kMsgSamePartition).c_str(), path.c_str()), kPromptOkCancel) !=
            kAnswerOk)
        return false;
    const std::u16string wide = Utf8ToWide(path);
    if (!DirectoryExistsW(wide)) {
        // Cleared so that a failure which sets no errno does not show the text of an older error.
        errno = 0;
        if (!ForceDirectoriesW(wide)) {
            // Saved at once, since the calls that build the message may change errno.
            const int error = errno;
            std::string text = GetMessageText(kMsgCannotCreate) + " \"" + path + "\"";
            if (error != 0) text += "\n\r" + OsErrorText(error);
            Warn(manager, text, kPromptOk);
            return false;
        }
    }
    // Checked again after the creation, so true is answered only for a folder that was seen to
    // exist.
    if (!DirectoryExistsW(wide)) {
        Warn(manager, FormatStr(GetMessageText(kMsgFolderMissing).c_str(), path.c_str()), kPromptOk);
        return false;
    }
    return true;
}
