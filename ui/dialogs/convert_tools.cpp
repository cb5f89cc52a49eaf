/*
 * Pairs the Tools menu's conversion and floppy commands with their dialogs and jobs. The small
 * converters and the floppy tools first get their paths from a chooser, then hand a job factory to
 * RunProgress, which shows the progress dialog and reports a failure. RunConvertDialog goes
 * another way: its own form feeds a progress dialog whose result is not looked at here. Nothing is
 * kept between calls, and each call blocks in modal dialogs until its command is over.
 */
#include "ui/dialogs/convert_tools.h"

#include <QFileDialog>

#include "document/floppy_job.h"
#include "ui/dialogs/convert_form.h"
#include "ui/dialogs/convert_image_form.h"
#include "ui/dialogs/convert_progress_form.h"
#include "ui/dialogs/image_process_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"

namespace {

QString Text(const CorvinMultiLanguage& language, const char* id, const char* english) {
    return QString::fromStdString(language.GetString(id, english));
}

// One small converter: its title and which file filters its two choosers get. The flags are read
// in order, so isoSource counts only where anySource is false.
struct ConverterRow {
    SimpleConversion kind;
    const char* captionId;
    const char* caption;
    bool anySource;        // the source filter is the image open dialog's
    bool isoSource;        // else a BIN source
    bool isoTarget;        // else a BIN target
};

// RunSimpleConverter looks its kind up here; a kind without a row shows no dialog at all.
constexpr ConverterRow kConverters[] = {
    {SimpleConversion::IsoToBin, "16", "ISO to BIN Convertor", false, true, false},
    {SimpleConversion::BinToIso, "19", "BIN to ISO Convertor", false, false, true},
    {SimpleConversion::AnyToIso, "24", "Any format to ISO Convertor", true, false, true},
    {SimpleConversion::AnyToBin, "26", "Any format to BIN/CUE Converter", true, false, false},
};

FileDialogSetup IsoFiles(const CorvinMultiLanguage& language) {
    return {Text(language, "17", "CD Image files(*.ISO)|*.ISO|All Files(*.*)|*.*"), "ISO"};
}

FileDialogSetup BinFiles(const CorvinMultiLanguage& language) {
    return {Text(language, "18", "BIN Image files(*.BIN)|*.BIN|All Files(*.*)|*.*"), "BIN"};
}

// Runs a job in the progress dialog and reports a failure; the job's code.
EngineErrorCode RunProgress(QWidget* parent, const CorvinMultiLanguage& language, const QString& caption,
                            const TISOConvertProgressForm::JobFactory& makeJob) {
    // The constructor already starts the job, so the title set below comes after the start, and
    // the job may even end before exec. Leaving this function destroys the dialog, which waits for
    // the worker, so what the job borrows must live until then.
    TISOConvertProgressForm progress(parent, language, makeJob);
    // An empty caption keeps the title the form gave itself, as RunSimpleConversion wants.
    if (!caption.isEmpty()) progress.setWindowTitle(caption);
    const int answer = progress.exec();
    // A cancel also ends the dialog without Accepted, so the flag is what tells it from a failure;
    // the user needs no error box for a stop they asked for.
    if (answer != QDialog::Accepted && !progress.CancelRequested())
        ShowMessageBox(parent, QMessageBox::Critical, Text(language, "2", "ERROR"),
                       QString::fromStdString(ErrorMessageText(language, progress.ResultCode())), QMessageBox::Ok);
    return progress.ResultCode();
}

EngineErrorCode RunFloppy(QWidget* parent, const CorvinMultiLanguage& language, FloppyDirection direction,
                          const QString& image, const QString& caption) {
    // The direction and the path are captured by value, so the factory does not depend on this
    // function's parameters. ReadDisk makes the image file the target, WriteDisk makes it the
    // source.
    return RunProgress(parent, language, caption, [direction, image](JobProgressSink sink) {
        return std::make_unique<FloppyJob>(direction, image.toStdString(), std::string(), std::move(sink));
    });
}

}  // namespace

void RunConvertDialog(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts,
                      const QString& tutorialLink) {
    TCorvinConversionForm form(parent, language, tutorialLink);
    // Leaving the first dialog without OK ends the command before any job exists.
    if (form.exec() != QDialog::Accepted) return;
    // The form is still alive behind the progress dialog, so its paths and format can be read
    // although it is closed.
    TCorvinImageProcessForm progress(parent, language, form.SourcePath(), form.TargetPath(), form.OutputFormat(),
                                     prompts);
    progress.exec();
}

void RunSimpleConverter(QWidget* parent, const CorvinMultiLanguage& language, SimpleConversion kind,
                        DocumentPrompts* prompts, const QString& imageOpenFilter) {
    const ConverterRow* row = nullptr;
    // The loop takes references into the static table, so the pointer stays valid after it;
    // iterating over copies would leave it dangling.
    for (const ConverterRow& r : kConverters)
        if (r.kind == kind) row = &r;
    if (!row) return;
    TISOConvertorForm form(parent, language);
    form.setWindowTitle(Text(language, row->captionId, row->caption));
    // Traced for two kinds: BinToIso has both source flags false and isoTarget true, so it gets
    // the BIN filter for the source and the ISO filter for the target. AnyToIso takes the caller's
    // imageOpenFilter for its source, with no extension beside it.
    form.SrcOpenDialog = row->anySource ? FileDialogSetup{imageOpenFilter, QString()}
                                        : (row->isoSource ? IsoFiles(language) : BinFiles(language));
    form.DstSaveDialog = row->isoTarget ? IsoFiles(language) : BinFiles(language);
    if (form.exec() != QDialog::Accepted) return;
    (void)RunSimpleConversion(parent, language, kind, form.SourcePath(), form.TargetPath(), prompts);
}

EngineErrorCode RunSimpleConversion(QWidget* parent, const CorvinMultiLanguage& language, SimpleConversion kind,
                                    const QString& source, const QString& target, DocumentPrompts* prompts) {
    // The factory copies both paths, but of prompts only the pointer, so the caller's object must
    // outlive this call.
    return RunProgress(parent, language, QString(), [=](JobProgressSink sink) {
        return MakeSimpleConvertJob(kind, source.toStdString(), target.toStdString(), prompts, std::move(sink));
    });
}

void RunMakeBootImage(QWidget* parent, const CorvinMultiLanguage& language) {
    const QString image = QFileDialog::getSaveFileName(parent, QString(), QString(),
                                                       QtFileFilter("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*"));
    // The chooser answers an empty string when the user cancels; the command then ends without a
    // word.
    if (image.isEmpty()) return;
    (void)RunFloppyRead(parent, language, image);
}

void RunWriteFloppyImage(QWidget* parent, const CorvinMultiLanguage& language) {
    const QString image =
        QFileDialog::getOpenFileName(parent, QString(), QString(), QtFileFilter("Boot Image File(*.*)|*.*"));
    if (image.isEmpty()) return;
    (void)RunFloppyWrite(parent, language, image);
}

// Takes a path already chosen, so it can run without the file chooser that RunMakeBootImage puts
// in front.
EngineErrorCode RunFloppyRead(QWidget* parent, const CorvinMultiLanguage& language, const QString& image) {
    return RunFloppy(parent, language, FloppyDirection::ReadDisk, image,
                     Text(language, "20", "Make boot image file from disk ..."));
}

EngineErrorCode RunFloppyWrite(QWidget* parent, const CorvinMultiLanguage& language, const QString& image) {
    return RunFloppy(parent, language, FloppyDirection::WriteDisk, image,
                     Text(language, "133", "Write floppy disk image onto floppy disk ..."));
}
