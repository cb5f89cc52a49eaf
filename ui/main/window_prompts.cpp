/*
 * Puts the questions an image job can raise into modal dialogs and carries the answers back
 * through reference parameters. Apart from ChooseSession, which asks nothing, the questions run as
 * lambdas inside AskOnUiThread; these capture the caller's variables by reference, so they depend
 * on the calling job waiting for the answer. True means go on and false means stop, and output
 * parameters are written only on the way to true. The two copy confirmations share ConfirmListed.
 */
#include "ui/main/window_prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string.h>

#include "ui/dialogs/input_password_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/multi_sel_form.h"
#include "ui/dialogs/sel_session_form.h"
#include "ui/dialogs/ui_thread_call.h"
#include "ui/language/multi_language.h"

// Without a language object the built-in English text is used as it stands.
QString WindowPrompts::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_ ? language_->GetString(id, english) : std::string(english));
}

bool WindowPrompts::ChooseSession(uint32_t& session) {
    (void)session;
    // The caller's value is left untouched, so whatever session it preset is the one used.
    return true;
}

bool WindowPrompts::ChooseTrackSession(const TrackTable& table, uint32_t& session) {
    return AskOnUiThread([&] {
        TISOMultiSelForm form(owner_, table, language_);
        // The caller's session goes in as the initial selection and is replaced only when the
        // dialog is accepted.
        form.Selection = session;
        if (form.exec() != QDialog::Accepted) return false;
        session = form.Selection;
        return true;
    });
}

bool WindowPrompts::ChooseDiscTrack(const std::vector<DiscTrackEntry>& toc, uint32_t lastBlock, uint32_t& index) {
    return AskOnUiThread([&] {
        ShowMessageBox(owner_, QMessageBox::Information, Text("35", "Information"),
                       Text("160", "This is a multi-session disc, please select tract you want to export!"),
                       QMessageBox::Ok);
        TISOSelSessionForm form(owner_, language_);
        // The entries and the end of the last track are set before FillTrackList, so that it has
        // them to work from.
        form.TocEntries = toc;
        form.LeadOutLba = lastBlock;
        form.FillTrackList();
        if (form.exec() != QDialog::Accepted) return false;
        index = form.SelectedTrack;
        return true;
    });
}

bool WindowPrompts::LocateMissingPart(std::string& path) {
    return AskOnUiThread([&] {
        const QString text = QString("Can't open the volume '%1' daa file or the file isn't a valid daa file.\n\n"
                                     "Click 'Yes' to open an other file.\nClick 'No' to retry.\nClick 'Cancel' to "
                                     "abort.")
                                 .arg(QString::fromStdString(path));
        const auto button = ShowMessageBox(owner_, QMessageBox::Warning, "Warning", text,
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // No returns true with the path unchanged, so the caller goes on with the same file;
        // Cancel or a closed box returns false.
        if (button == QMessageBox::No) return true;
        if (button != QMessageBox::Yes) return false;
        QFileDialog dialog(owner_, QString(), QString::fromStdString(path));
        dialog.setObjectName("ISOOpenDialog");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        path = dialog.selectedFiles().first().toStdString();
        return true;
    });
}

bool WindowPrompts::AskPassword(uint32_t attempt, char* buffer, size_t bytes) {
    if (!buffer || bytes == 0) return false;
    return AskOnUiThread([&] {
        TCorvinInputPasswordForm form(owner_, language_);
        if (attempt) form.setWindowTitle(Text("97", "Password is invalid, Please re-enter password!"));
        if (form.exec() != QDialog::Accepted) return false;
        std::string typed = form.TakePassword();
        // One byte is kept for the terminator: with a 16-byte buffer, 20 typed bytes are cut to
        // 15.
        const size_t length = std::min(typed.size(), bytes - 1);
        std::memcpy(buffer, typed.data(), length);
        buffer[length] = '\0';
        // A plain memset just before the string is destroyed could be optimised away;
        // explicit_bzero is not. The caller still holds the copy in its buffer.
        explicit_bzero(typed.data(), typed.size());
        return true;
    });
}

bool WindowPrompts::ConfirmListed(const char* id, const char* english, const std::vector<std::string>& items) {
    QString list;
    for (const std::string& item : items) list += "\n    " + QString::fromStdString(item);
    return AskOnUiThread([&] {
        // Items "a" and "b" become two indented lines at the placeholder. Inserted text is not
        // scanned again, so a file name that itself contains "%s" is shown unchanged.
        const QString text = Text(id, english).replace("%s", list);
        return ShowMessageBox(owner_, QMessageBox::Warning, Text("176", "Warning"), text,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
}

bool WindowPrompts::ConfirmCopyLacksBootEntries(const std::vector<std::string>& entries) {
    return ConfirmListed("1243",
                         "The image's boot catalog lists boot images whose size cannot be told, so the new image "
                         "will lack these entries (the other boot entries are kept):%s\n\nClick Yes to save "
                         "without them, or No to stop.",
                         entries);
}

// Each Form 2 sector loses 2,324 - 2,048 = 276 bytes, so a file of 10 such sectors loses 2,760.
bool WindowPrompts::ConfirmCopyCutsForm2Files(const std::vector<std::string>& files) {
    return ConfirmListed("1253",
                         "The new image holds 2,048 bytes in each sector, so these Mode 2 Form 2 files (video, sound) "
                         "keep only the first 2,048 of the 2,324 bytes of each of their sectors, and their records "
                         "no longer say Form 2:%s\n\nClick Yes to save them so, or No to stop.",
                         files);
}
