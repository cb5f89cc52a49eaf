/*
 * Drives one UIF decompression at a time from a dialog that can be used again after each run. The
 * two path fields and the running state decide whether the start button is enabled. A click makes
 * a UifDecompressJob from the fields; its progress comes back through ShowProgress and its end
 * through JobEnded, which turns the outcome into a title, a message and lastOutcome_. The base
 * form supplies the running state and the cancel request that these methods consult.
 */
#include "ui/dialogs/decompress_form.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/dialogs/convert_form.h"
#include "ui/dialogs/make_from_cdrom_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/ui_thread_call.h"
#include "ui/language/multi_language.h"

TQuarnellDecompressForm::TQuarnellDecompressForm(QWidget* parent, const CorvinMultiLanguage& language,
                                                 DocumentPrompts* prompts)
    : UifFileJobForm(parent, "QuarnellDecompressForm", "Decompress"), language_(language), prompts_(prompts) {
    setWindowTitle("Decompress UIF Image ...");
    Label1 = new QLabel("Warning: Please ignore the file extension, It will be automatically appended to the output "
                        "filename.",
                        this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    // Both paths are empty at first; the change handlers connected below enable the button once
    // each field has text.
    CompressBitBtn->setEnabled(false);
    auto* middle = new QVBoxLayout;
    middle->addWidget(Label1);
    LayOut(middle);

    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TQuarnellDecompressForm::SrcFileEditChange);
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TQuarnellDecompressForm::SrcFileEditChange);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] {
        // An empty path means nothing was chosen, and the fields then keep what they had.
        const QString path = ChooseFile(this, false, {"Universal Image Format(*.uif)|*.UIF|All Files(*.*)|*.*", "UIF"});
        if (!path.isEmpty()) ChooseSource(path);
    });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] {
        // Sets the target alone; picking a source afterwards replaces it again through
        // ChooseSource.
        const QString path = ChooseFile(this, true, {"All files(*.*)|*.*", "ISO"});
        if (!path.isEmpty()) DstFileEdit->setEditText(path);
    });
    connect(CompressBitBtn, &QPushButton::clicked, this, &TQuarnellDecompressForm::CompressBitBtnClick);
    // Comes last, when the widgets to translate have been created.
    language_.TranslateForm(this);
}

TQuarnellDecompressForm::~TQuarnellDecompressForm() = default;

QString TQuarnellDecompressForm::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_.GetString(id, english));
}

void TQuarnellDecompressForm::SrcFileEditChange() {
    // Checks only that there is text, not that the paths can be used; a bad path shows up as the
    // job's outcome.
    CompressBitBtn->setEnabled(!Running() && !SrcFileEdit->text().isEmpty() && !DstFileEdit->currentText().isEmpty());
}

// Also overwrites a target the user typed earlier, deriving it from the source's path with .iso as
// its extension.
void TQuarnellDecompressForm::ChooseSource(const QString& path) {
    SrcFileEdit->setText(path);
    DstFileEdit->setEditText(ReplaceFileExtension(path, ".iso"));
}

void TQuarnellDecompressForm::CompressBitBtnClick() {
    // The button's state is not the only guard: this slot is public and can be called directly
    // while a job runs.
    if (Running()) return;
    auto overwrite = [this](const std::string& path) {
        // The job asks from its worker thread, but a message box belongs on the UI thread. The
        // answer is this call's return value, so path can be captured by reference. Anything but
        // Yes, closing the box included, counts as no.
        return AskOnUiThread([this, &path] {
            return ShowMessageBox(
                       this, QMessageBox::Question, "Query",
                       QString("'%1'\n\nThe file already exists, Do you want to overwrite it?\n")
                           .arg(QString::fromStdString(path)),
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        });
    };
    StartRun([&](JobProgressSink sink) {
        // The fields are read when the job is made, so later edits do not reach the run.
        return std::make_unique<UifDecompressJob>(SrcFileEdit->text().toStdString(),
                                                  DstFileEdit->currentText().toStdString(), prompts_, overwrite,
                                                  std::move(sink));
    });
}

void TQuarnellDecompressForm::ShowProgress(const JobProgress& event) {
    // Below 2048 the divisor total / 2048 would be zero.
    if (event.total < 2048) return;
    // Both counts are scaled down to units of 2048 before multiplying, which keeps the product
    // small. With done 1,024,000 and total 4,096,000 this is 500 * kGaugeMaximum / 2000, a quarter
    // of the gauge. The min keeps a done beyond total from passing the gauge's end.
    const int percent =
        static_cast<int>(std::min(event.done, event.total) / 2048 * kGaugeMaximum / (event.total / 2048));
    const QString title = event.phase == JobPhase::Verifying ? Text("218", "Verifying UIF image ... (%d%%)")
                                                             : Text("219", "Decompressing UIF image ... (%d%%)");
    CompressGauge->setValue(percent);
    // The placeholder is replaced as plain text, not by a printf call: at 42 the title's "(%d%%)"
    // becomes "(42%)". A translation lacking that exact text is shown without a number.
    setWindowTitle(QString(title).replace("%d%%", QString::number(percent) + "%"));
}

void TQuarnellDecompressForm::JobEnded(EngineErrorCode code) {
    // The job's own outcome, not the engine code: it picks the message.
    const int outcome = static_cast<const UifDecompressJob*>(Job())->Result();
    SetRunning(false);
    // TakeCancelRequest stands first so that it is called at every end; after the || it would be
    // skipped whenever the code is already kErrCancelled.
    const bool cancelled = TakeCancelRequest() || code == kErrCancelled;
    lastOutcome_ = cancelled ? -1 : outcome;
    setWindowTitle(Text("220", "Decompressing UIF image ... "));
    if (cancelled) {
        setWindowTitle(Text("227", "Decompressing image ...(Cancelled by user) "));
    } else if (code == kErrSuccess) {
        setWindowTitle(Text("226", "Decompressing image ...(Success) "));
    } else {
        QString text = Text("225", "Occurred error when decompressing file.");
        // The general message is already in text, so an outcome without a case keeps it. A refused
        // link is checked after the switch and so replaces whatever was picked here.
        switch (outcome) {
        case UifDecompressJob::kNotUif: text = Text("221", "The source file is not invalidate UIF image!"); break;
        case UifDecompressJob::kVerifyFailed:
            text = Text("222", "Failed to verify UIF image, The UIF image may be corrupt!");
            break;
        case UifDecompressJob::kOpenFailed:
            text = Text("223", "Failed to open UIF image, You may enter the wrong password!");
            break;
        case UifDecompressJob::kNoTarget: text = Text("224", "Can't create target file"); break;
        case UifDecompressJob::kNewerRevision:
            text = "This version doesn't support this UIF file, Please update to the latest version.";
            break;
        default: break;
        }
        // A link refused on the target's way is named.
        if (code == kErrTargetLink && !Job()->Diagnostics().empty())
            text = QString::fromStdString(Job()->Diagnostics().front());
        ShowMessageBox(this, QMessageBox::Critical, Text("2", "ERROR"), text, QMessageBox::Ok);
    }
    // The run is over, so the start button is worked out again from the fields as they now stand.
    SrcFileEditChange();
}
