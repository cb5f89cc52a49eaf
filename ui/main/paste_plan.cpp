/*
 * Turns the clipboard's files into a list of copy or move jobs and runs them off the window's
 * thread. All questions are asked first, on the caller's thread, so the worker needs no dialog.
 * Failure lines from the planning and from the worker gather in one shared list, which the finish
 * handler reads once the thread has ended.
 */
#include "ui/main/paste_plan.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QThread>
#include <QWidget>

#include <memory>

#include "ui/dialogs/overwrite_query.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"

namespace fs = std::filesystem;

namespace {

// Compares whole path components without asking the disk: /a/bc is not inside /a/b, while /a/b
// counts as inside itself.
bool IsInside(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

int AskOverwrite(QWidget* owner, const CorvinMultiLanguage* language, const fs::path& target) {
    const char* english = "'%s' has already been existed. Do you want to overwrite it?";
    const std::string text = language ? language->GetString("82", english) : english;
    TISOOWQueryForm query(owner, language);
    query.SetMessage(QString::fromStdString(FormatText(text, english, {target.filename().string()})));
    return query.exec();
}

}  // namespace

bool PlanPaste(QWidget* owner, const CorvinMultiLanguage* language, const QStringList& sources,
               const fs::path& target, std::vector<PasteItem>& items, QStringList& failures) {
    int all = 0;  // 0 ask, TISOOWQueryForm::kYesToAll or kNoToAll for the rest of the paste
    for (const QString& source : sources) {
        const fs::path from = fs::path(source.toStdString()).lexically_normal();
        PasteItem item{from, target / from.filename(), false};
        std::error_code error;
        // This must come before the folder test: /a/b pasted into /a is skipped silently, not
        // reported as a failure.
        if (item.target == from) continue;  // already here
        // The link itself is examined, so a link to a folder is not refused here. Without this
        // test, /a pasted into /a/b would copy into its own source.
        if (fs::is_directory(fs::symlink_status(from, error)) && IsInside(target, from)) {
            failures << source + ": a folder cannot be pasted into itself";
            continue;
        }
        // A link whose target is gone still occupies the name and is asked about.
        if (fs::exists(fs::symlink_status(item.target, error))) {
            const int answer = all != 0 ? all : AskOverwrite(owner, language, item.target);
            if (answer == TISOOWQueryForm::kCancel) return false;
            if (answer == TISOOWQueryForm::kYesToAll || answer == TISOOWQueryForm::kNoToAll) all = answer;
            if (answer == TISOOWQueryForm::kNo || answer == TISOOWQueryForm::kNoToAll) continue;
            item.replace = true;
        }
        items.push_back(std::move(item));
    }
    return true;
}

QThread* StartClipboardPaste(QWidget* owner, const CorvinMultiLanguage* language, const QString& folder,
                             std::function<void(const QStringList& failures)> done) {
    bool cut = false;
    const QStringList sources = ClipboardFiles(QApplication::clipboard()->mimeData(), &cut);
    if (sources.isEmpty() || folder.isEmpty()) return nullptr;
    std::vector<PasteItem> items;
    QStringList failures;
    if (!PlanPaste(owner, language, sources, fs::path(folder.toStdString()).lexically_normal(), items, failures))
        return nullptr;
    // Seeding the list with the planning failures means that a refused source also keeps a cut
    // clipboard from being cleared.
    auto result = std::make_shared<QStringList>(failures);
    // The thread runs even with no items, so that planning failures still reach done.
    QThread* worker = QThread::create([items, cut, result] { *result += PasteItems(items, cut); });
    worker->setParent(owner);
    QObject::connect(worker, &QThread::finished, owner, [worker, result, cut, done = std::move(done)] {
        worker->deleteLater();
        if (cut && result->isEmpty()) QApplication::clipboard()->clear();
        if (done) done(*result);
    });
    worker->start();
    return worker;
}
