#include "ui/main/media_page_hooks.h"

#include <QFileDialog>

#include "ui/dialogs/convert_progress_form.h"
#include "ui/main/main_window.h"

namespace {

bool AskFolder(QWidget* parent, bool, MediaExtractChoice& choice) {
    const QString folder = QFileDialog::getExistingDirectory(parent, "Extract to");
    if (folder.isEmpty()) return false;
    choice.folder = folder.toStdString();
    return true;
}

EngineErrorCode RunWithProgress(QWidget* parent, const MediaPageHooks::JobFactory& makeJob) {
    auto* window = qobject_cast<TISOMakerForm*>(parent ? parent->window() : nullptr);
    if (!window) {
        std::unique_ptr<DocumentJob> job = makeJob({});
        return job ? job->Run() : kErrFailed;
    }
    TISOConvertProgressForm form(window, window->Language(), makeJob);
    form.exec();
    return form.ResultCode();
}

}  // namespace

MediaPageHooks& MediaHooks() {
    static MediaPageHooks hooks{AskFolder, RunWithProgress, {}, {}};
    return hooks;
}
