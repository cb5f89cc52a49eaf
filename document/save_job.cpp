/*
 * Runs a save on the job's worker: questions about what the copy would lose come first, then the
 * document writes the target. The password lives in the job only until the run ends, and each way
 * out of it wipes the text.
 */
#include "document/save_job.h"

#include <string.h>

#include "document/image_document.h"
#include "document/uif_save.h"

namespace {

void Wipe(std::string& text) {
    // Clearing alone would leave the characters in the buffer; explicit_bzero is not optimized
    // away.
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace

SaveJob::~SaveJob() {
    // The worker may still be using the password, so it must end before the wipe.
    Wait();
    Wipe(password_);
}

bool SaveJob::SetUifPassword(const std::string& password) {
    if (password.size() > kUifPasswordMaxLength) return false;
    Wipe(password_);
    password_ = password;
    return true;
}

void SaveJob::Cancelled() { document_.RequestCancel(); }

EngineErrorCode SaveJob::Execute() {
    // Asked before the save takes the document, so the window can read it
    // while the question is open.
    const std::vector<std::string> lacking = document_.BootEntriesCopyLacks(target_);
    DocumentPrompts* prompts = document_.Prompts();
    // Without prompts nobody can be asked, and the save goes ahead.
    if (!lacking.empty() && prompts && !prompts->ConfirmCopyLacksBootEntries(lacking)) {
        Wipe(password_);
        return kErrCancelled;
    }
    const std::vector<std::string> cut = document_.Form2FilesCopyCuts(target_);
    if (!cut.empty() && prompts && !prompts->ConfirmCopyCutsForm2Files(cut)) {
        Wipe(password_);
        return kErrCancelled;
    }
    const EngineErrorCode result =
        document_.RunSave(target_, path_, [this](const JobProgress& event) { return Report(event); },
                          password_.empty() ? nullptr : password_.c_str());
    Wipe(password_);
    return result;
}
