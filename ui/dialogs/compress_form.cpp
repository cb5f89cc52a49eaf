/*
 * Collects a source image, a target path and an optional password, then hands them to a
 * UifCompressJob through the base form's StartRun. Each edit of a field goes through
 * SrcFileEditChange, which decides whether the start button is usable; the click handler makes the
 * checks that need a message or a question. While a job runs, ShowProgress moves the gauge and the
 * title, and JobEnded turns the job's result into the title, an error box and the values
 * LastOutcome and LastCancelled report. The password widgets follow both the check box and the
 * running state.
 */
#include "ui/dialogs/compress_form.h"

#include <string.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "document/uif_save.h"
#include "ui/dialogs/convert_form.h"
#include "ui/dialogs/make_from_cdrom_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/multi_language.h"

namespace {

QLineEdit* Password(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(static_cast<int>(kUifPasswordMaxLength));
    return edit;
}

// Only asked for when a run neither succeeded nor was cancelled, so the default branch serves as
// the general message for every outcome without a text of its own.
const char* OutcomeText(int outcome) {
    switch (outcome) {
    case UifCompressJob::kNoSource: return "Can't open source file!";
    case UifCompressJob::kNoTarget: return "Can't create target file!";
    case UifCompressJob::kReadFailed: return "Occur error when reading source file.";
    case UifCompressJob::kDigestFailed: return "Occur error when generating MD5 checksum.";
    default: return "Occur error when compressing file.";
    }
}

}  // namespace

TQuarnellCompressForm::TQuarnellCompressForm(QWidget* parent, const CorvinMultiLanguage& language)
    : UifFileJobForm(parent, "QuarnellCompressForm", "Compress") {
    setWindowTitle("Compress CD/DVD image ...");
    PwdCheckBox = new QCheckBox("Enable Password Protection", this);
    PwdCheckBox->setObjectName("PwdCheckBox");
    PwdLabel = new QLabel("Password: (Max 31 characters):", this);
    PwdLabel->setObjectName("Label1");
    PwdEdit = Password(this, "PwdEdit");
    CPwdLabel = new QLabel("Confirm Password: ", this);
    CPwdLabel->setObjectName("Label2");
    CPwdEdit = Password(this, "CPwdEdit");

    auto* passwords = new QGridLayout;
    passwords->addWidget(PwdCheckBox, 0, 0, 1, 2);
    passwords->addWidget(PwdLabel, 1, 0);
    passwords->addWidget(PwdEdit, 1, 1);
    passwords->addWidget(CPwdLabel, 2, 0);
    passwords->addWidget(CPwdEdit, 2, 1);
    LayOut(passwords);

    // All four text fields share one handler, since the start button depends on all of them
    // together; these signals also fire when code sets the text, as ChooseSource does.
    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TQuarnellCompressForm::SrcFileEditChange);
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TQuarnellCompressForm::SrcFileEditChange);
    connect(PwdEdit, &QLineEdit::textChanged, this, &TQuarnellCompressForm::SrcFileEditChange);
    connect(CPwdEdit, &QLineEdit::textChanged, this, &TQuarnellCompressForm::SrcFileEditChange);
    connect(PwdCheckBox, &QCheckBox::clicked, this, &TQuarnellCompressForm::PwdCheckBoxClick);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] {
        const QString path = ChooseFile(this, false,
                                        {"CD/DVD image file(*.ISO,*.CUE,*.MDS,*.NRG,*.CCD)|*.ISO;*.CUE;*.MDS;*.NRG;"
                                         "*.CCD|All Files(*.*)|*.*",
                                         "ISO"});
        if (!path.isEmpty()) ChooseSource(path);
    });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] {
        const QString path =
            ChooseFile(this, true, {"Universal Image Format(*.uif)|*.uif|All files(*.*)|*.*", "UIF"});
        if (!path.isEmpty()) DstFileEdit->setEditText(path);
    });
    connect(CompressBitBtn, &QPushButton::clicked, this, &TQuarnellCompressForm::CompressBitBtnClick);
    language.TranslateForm(this);
    // The clicked signal comes from the user only, so the first state is set by hand: with the box
    // unticked this greys the password fields and, through SrcFileEditChange, the start button.
    PwdCheckBoxClick();
}

TQuarnellCompressForm::~TQuarnellCompressForm() = default;

// Whether the two passwords are equal is not tested here; a mismatch leaves the button enabled and
// is reported on the click.
void TQuarnellCompressForm::SrcFileEditChange() {
    bool ready = !SrcFileEdit->text().isEmpty() && !DstFileEdit->currentText().isEmpty();
    if (PwdCheckBox->isChecked()) ready = ready && !PwdEdit->text().isEmpty() && !CPwdEdit->text().isEmpty();
    CompressBitBtn->setEnabled(ready && !Running());
}

void TQuarnellCompressForm::PwdCheckBoxClick() {
    const bool on = PwdCheckBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{PwdEdit, CPwdEdit, PwdLabel, CPwdLabel}) w->setEnabled(on);
    SrcFileEditChange();
}

// Replaces any target already entered with one derived from the new source.
void TQuarnellCompressForm::ChooseSource(const QString& path) {
    SrcFileEdit->setText(path);
    DstFileEdit->setEditText(ReplaceFileExtension(path, ".uif"));
    SrcFileEditChange();
}

// When a run ends the password fields come back only if protection is still ticked, so the base
// form's state alone is not enough.
void TQuarnellCompressForm::SetRunning(bool running) {
    UifFileJobForm::SetRunning(running);
    PwdCheckBox->setEnabled(!running);
    const bool passwords = !running && PwdCheckBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{PwdEdit, CPwdEdit, PwdLabel, CPwdLabel}) w->setEnabled(passwords);
}

void TQuarnellCompressForm::CompressBitBtnClick() {
    if (Running()) return;
    const bool protect = PwdCheckBox->isChecked();
    if (protect && PwdEdit->text() != CPwdEdit->text()) {
        ShowMessageBox(this, QMessageBox::Critical, "Error", "Can not match \"Password\" and \"Confirm Password\"",
                       QMessageBox::Ok);
        return;
    }
    const QString target = DstFileEdit->currentText();
    lastCancelled_ = false;
    // The question is put only for an existing target that is not a directory; a directory's path
    // goes on to the job unasked.
    if (QFileInfo(target).exists() && !QFileInfo(target).isDir() &&
        ShowMessageBox(this, QMessageBox::Question, "Query",
                       QString("'%1'\n\nThe file already exists, Do you want to overwrite it?\n").arg(target),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        // Nothing was touched: the run ends as cancelled.
        lastCancelled_ = true;
        setWindowTitle("Compressing image ...(Cancelled by user) ");
        return;
    }
    // The factory captures the locals target and protect by reference, so it has to be called
    // before this method returns.
    StartRun([&](JobProgressSink sink) {
        auto job = std::make_unique<UifCompressJob>(SrcFileEdit->text().toStdString(), target.toStdString(),
                                                    std::move(sink));
        if (protect) {
            // The job receives the password as UTF-8 bytes with an explicit length; this buffer is
            // then overwritten with zeros.
            QByteArray typed = PwdEdit->text().toUtf8();
            job->SetPassword(std::string(typed.constData(), static_cast<size_t>(typed.size())));
            typed.fill('\0');
        }
        return job;
    });
}

void TQuarnellCompressForm::ShowProgress(const JobProgress& event) {
    // A total of zero would divide by zero below, so the gauge stays where it was.
    if (event.total == 0) return;
    // Capping done at total keeps the gauge within its maximum. With 50 of 200 done the result is
    // a quarter of kGaugeMaximum, rounded down.
    const int percent = static_cast<int>(std::min(event.done, event.total) * kGaugeMaximum / event.total);
    // Many events fall on the same step; only a new value touches the gauge and the title.
    if (percent == CompressGauge->value()) return;
    CompressGauge->setValue(percent);
    setWindowTitle(QString("Compressing image ... (%1%)").arg(percent));
}

// The cast relies on CompressBitBtnClick being the place that starts runs here, with a
// UifCompressJob.
void TQuarnellCompressForm::JobEnded(EngineErrorCode code) {
    // The job's own outcome, not the engine code: it picks the message.
    const int outcome = static_cast<const UifCompressJob*>(Job())->Result();
    SetRunning(false);
    // TakeCancelRequest stands first so that it is called after every run, even when the code
    // alone already says cancelled.
    lastCancelled_ = TakeCancelRequest() || code == kErrCancelled;
    // A cancelled run reports -1, the same value as before any run, so LastCancelled is what tells
    // the two apart.
    lastOutcome_ = lastCancelled_ ? -1 : outcome;
    setWindowTitle("Compressing image ... ");
    if (lastCancelled_) {
        setWindowTitle("Compressing image ...(Cancelled by user) ");
    } else if (code == kErrSuccess) {
        setWindowTitle("Compressing image ...(Success) ");
    } else {
        // A link refused on the target's way is named.
        const QString text = code == kErrTargetLink && !Job()->Diagnostics().empty()
                                 ? QString::fromStdString(Job()->Diagnostics().front())
                                 : QString(OutcomeText(outcome));
        ShowMessageBox(this, QMessageBox::Critical, "ERROR", text, QMessageBox::Ok);
    }
    // SetRunning does not look at the path and password texts, so the start button is worked out
    // again from them.
    SrcFileEditChange();
}
