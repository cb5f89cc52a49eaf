/*
 * Burns or erases a disc from one dialog that is either idle or busy. While it is idle, a change
 * in the drive panel asks for a fresh look at the drive, and the verdict that comes back enables
 * the buttons. A click hands a job factory to the runner; progress events then move the gauge, and
 * the end handler reports the result, releases the job and asks the drive again. The idle flag
 * guards these paths, so a late verdict or a second click does nothing during a job. Derived
 * dialogs bring their own captions, source and progress text.
 */
#include "ui/dialogs/audio_burn_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "document/audio_document.h"
#include "document/burner_look.h"
#include "document/settings.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"

namespace {

constexpr int kGaugeMaximum = 100;
constexpr int kEraseTick = 500;  // ms: the erase gauge fills in 50 s whatever the drive does

}  // namespace

// The captions stand in the order running, success, cancel, failure. The closing false keeps the
// caption of the failure box in English.
TAudioBurnForm::TAudioBurnForm(QWidget* parent, const CorvinMultiLanguage& language, AudioCdDocument& document)
    : TAudioBurnForm(parent, language, "AudioBurnForm", "Burn Audio CD",
                     {{"210", "Burn Audio CD!"},
                      {"213", "Burn Audio CD! (Success)"},
                      {"212", "Burn Audio CD! (Cancel)"},
                      {"211", "Burn Audio CD! (Failure)"},
                      false}) {
    // Kept as a pointer and passed on to the burn, so the document must outlive this dialog's
    // jobs.
    audio_ = &document;
    FillDrives();
}

// Keeps the language by reference and copies only the pointers within the captions, so the
// language and the caption strings must outlive the dialog. ShowProgress is virtual and is called
// through the lambda, so a derived dialog's version gets the events.
TAudioBurnForm::TAudioBurnForm(QWidget* parent, const CorvinMultiLanguage& language, const char* formName,
                               const char* title, const Captions& captions)
    : QDialog(parent), language_(language), captions_(captions),
      runner_([this](const JobProgress& event) { ShowProgress(event); },
              [this](EngineErrorCode code) { JobEnded(code); }) {
    Build(formName, title);
}

TAudioBurnForm::~TAudioBurnForm() = default;

QString TAudioBurnForm::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_.GetString(id, english));
}

// Runs before the body of a derived constructor, so widgets added there come after the translation
// at the end of this method.
void TAudioBurnForm::Build(const char* formName, const char* title) {
    setObjectName(formName);
    setWindowTitle(title);
    DrivePanel = new BurnDrivePanel(this, language_);
    DrivePanel->GroupBox1->setTitle("Destination CD-R/RW Driver");
    DrivePanel->GroupBox3->setTitle("CD-R/RW Write Speed");
    if (auto* label1 = DrivePanel->GroupBox1->findChild<QLabel*>("Label1")) label1->setText("Choose your CD-R/RW");
    Label2 = new QLabel("1x Speed  equal to  150KB", DrivePanel->GroupBox3);
    Label2->setObjectName("Label2");
    DrivePanel->GroupBox3->layout()->addWidget(Label2);
    TestWriteCheckBox = new QCheckBox("Test writing", this);
    TestWriteCheckBox->setObjectName("TestWriteCheckBox");
    // Read and unused: the audio write parameters always ask for underrun
    // protection, a Video CD's never do.
    ProofCheckBox = new QCheckBox("Burn Proof", this);
    ProofCheckBox->setObjectName("ProofCheckBox");
    EraseBitBtn = new QPushButton("Erase", this);
    EraseBitBtn->setObjectName("EraseBitBtn");
    // Erase and Burn start disabled; only a verdict on the drive enables them.
    EraseBitBtn->setEnabled(false);
    BurnBitBtn = new QPushButton("Burn it !", this);
    BurnBitBtn->setObjectName("BurnBitBtn");
    BurnBitBtn->setEnabled(false);
    BurnBitBtn->setDefault(true);
    CloseBitBtn = new QPushButton("&Close", this);
    CloseBitBtn->setObjectName("CloseBitBtn");
    // Otherwise Close would become the default button while it has the focus, and Enter would
    // press it instead of Burn.
    CloseBitBtn->setAutoDefault(false);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->hide();
    ExtractProgressBar = new QProgressBar(this);
    ExtractProgressBar->setObjectName("ExtractProgressBar");
    ExtractProgressBar->setRange(0, kGaugeMaximum);
    ExtractProgressBar->setValue(0);
    ExtractProgressBar->hide();
    EraseTimer = new QTimer(this);
    EraseTimer->setObjectName("EraseTimer");
    EraseTimer->setInterval(kEraseTick);

    auto* checks = new QHBoxLayout;
    checks->addWidget(TestWriteCheckBox);
    checks->addWidget(ProofCheckBox);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(EraseBitBtn);
    buttons->addWidget(BurnBitBtn);
    buttons->addWidget(CloseBitBtn);
    layout_ = new QVBoxLayout(this);
    // Adding the panel's parts to this layout makes them children of the dialog, so they stay
    // visible when the panel itself is hidden.
    layout_->addWidget(DrivePanel->discLabel);
    layout_->addWidget(DrivePanel->GroupBox1);
    layout_->addWidget(DrivePanel->GroupBox3);
    layout_->addLayout(checks);
    layout_->addLayout(buttons);
    layout_->addWidget(StatusLabel);
    layout_->addWidget(ExtractProgressBar);
    DrivePanel->hide();  // its parts sit in this dialog's own layout
    setMinimumWidth(309);

    connect(DrivePanel, &BurnDrivePanel::selectionChanged, this, &TAudioBurnForm::DriverComboBoxChange);
    connect(BurnBitBtn, &QPushButton::clicked, this, &TAudioBurnForm::BurnBitBtnClick);
    connect(EraseBitBtn, &QPushButton::clicked, this, &TAudioBurnForm::EraseBitBtnClick);
    connect(CloseBitBtn, &QPushButton::clicked, this, &TAudioBurnForm::CloseBitBtnClick);
    connect(EraseTimer, &QTimer::timeout, this, [this] {
        // Stops at the maximum: an erase that takes longer than 50 s leaves the gauge full until
        // the job ends.
        if (ExtractProgressBar->value() < ExtractProgressBar->maximum())
            ExtractProgressBar->setValue(ExtractProgressBar->value() + 1);
    });
    language_.TranslateForm(this);
}

void TAudioBurnForm::FillDrives() {
    // Set before the scan, because the end of the scan asks for a verdict.
    DrivePanel->onVerdict = [this](const BurnDrivePanel::Verdict& verdict) { ShowVerdict(verdict); };
    DrivePanel->ScanDrives([this](int listed) {
        DriverComboBoxChange();
        if (listed == 0)
            ShowMessageBox(this, QMessageBox::Information, Text("35", "Information"),
                           Text("204", "Not found CD-R/RW Driver!"), QMessageBox::Ok);
    });
}

void TAudioBurnForm::DriverComboBoxChange() {
    // During a job the drive is not asked; JobEnded calls this again once the dialog is idle.
    if (!idle_) return;
    BurnDrivePanel::Source source;
    source.sourceGiven = true;
    source.cdOnly = true;  // and only a blank one
    DrivePanel->Refresh(source);
}

void TAudioBurnForm::ShowVerdict(const BurnDrivePanel::Verdict& verdict) {
    // An answer asked for before a job began may arrive while it runs. Using it would enable the
    // controls that SetRunning has just disabled.
    if (!idle_) return;
    BurnBitBtn->setEnabled(verdict.burn);
    EraseBitBtn->setEnabled(verdict.erase);
    TestWriteCheckBox->setEnabled(verdict.driveUsable && verdict.testWrite);
    ProofCheckBox->setEnabled(verdict.driveUsable);
}

// audio_ stays null in a dialog made through the protected constructor, so such a dialog needs its
// own version to name a source.
void TAudioBurnForm::ChooseSource(DiscBurnOptions& options) { options.audioCd = audio_; }

void TAudioBurnForm::SetRunning() {
    idle_ = false;
    cancelled_ = false;
    // The list type is spelled out because the pointers are of different classes and no common
    // type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{EraseBitBtn, BurnBitBtn, TestWriteCheckBox, ProofCheckBox,
                                                       DrivePanel->DriverComboBox, DrivePanel->SpeedComboBox})
        w->setEnabled(false);
    CloseBitBtn->setText(Text("198", "&Cancel"));
    // A burn can be cancelled, an erase cannot: its button reads Cancel but stays disabled.
    CloseBitBtn->setEnabled(!erasing_);
    setWindowTitle(Text(captions_.running.id, captions_.running.english));
    ExtractProgressBar->setRange(0, kGaugeMaximum);
    ExtractProgressBar->setValue(0);
    StatusLabel->show();
    ExtractProgressBar->show();
}

// The order matters: SetRunning reads erasing_, and the dialog must count as busy before the
// runner can report anything. The factories passed in hold references to locals of the click
// handlers, so they must not be called after the handler returns.
void TAudioBurnForm::StartJob(const DialogJobRunner::JobFactory& makeJob, bool erase) {
    erasing_ = erase;
    SetRunning();
    runner_.Start(makeJob);
}

void TAudioBurnForm::ShowGauge(uint64_t done, uint64_t total) {
    if (total == 0) return;
    // done is capped at total, so the gauge never passes 100, and the product is taken first
    // because dividing first would give only 0 or 1. 150 of 600 gives 25, and 700 of 600 gives
    // 100.
    ExtractProgressBar->setValue(static_cast<int>(std::min(done, total) * kGaugeMaximum / total));
}

void TAudioBurnForm::ShowProgress(const JobProgress& event) {
    if (event.total == 0) return;
    ShowGauge(event.done, event.total);
    // Reaching the total does not end the run; this text stays until JobEnded.
    if (event.done >= event.total) StatusLabel->setText(Text("43", "Close Session ..."));
    else StatusLabel->setText(QString("%1 / %2").arg(event.done).arg(event.total));
}

void TAudioBurnForm::BurnBitBtnClick() {
    // The button is enabled only by the drive's newest answer; the disc is
    // looked at again within the burn.
    if (!idle_ || !BurnBitBtn->isEnabled()) return;
    DiscBurnOptions options;
    options.drive = DrivePanel->SelectedDrive();
    options.maxTransfer = DrivePanel->SelectedMaxTransfer();
    options.media = kMediaLookFirst;
    options.testWrite = TestWriteCheckBox->isChecked();
    const uint16_t speed = DrivePanel->SelectedSpeed();
    // A selected speed of 0 is passed on as 0xFFFF and other speeds go through unchanged, so the
    // options never carry 0.
    options.writeSpeed = speed != 0 ? speed : 0xFFFF;
    options.workFolder = CurrentSettings().tempLocation;
    // Comes after the common options, so a derived dialog can also change those.
    ChooseSource(options);
    StartJob([&](JobProgressSink sink) { return std::make_unique<DiscBurnJob>(options, nullptr, sink); }, false);
    // SetRunning shows the label with the text of the last run still in it; this replaces it until
    // the first event with a total.
    StatusLabel->setText(QString("0 / 0"));
}

void TAudioBurnForm::EraseBitBtnClick() {
    if (!idle_ || !EraseBitBtn->isEnabled()) return;
    _CDC_HANDLE1* drive = DrivePanel->SelectedDrive();
    // The erase job takes no progress sink, so the timer started below moves the gauge instead.
    StartJob([&](JobProgressSink) { return std::make_unique<DiscEraseJob>(drive, kMediaLookFirst); }, true);
    StatusLabel->setText(Text("209", "Erasing now ..."));
    EraseTimer->start();
}

void TAudioBurnForm::CloseBitBtnClick() {
    if (idle_) {
        accept();
        return;
    }
    // Set before the runner is asked to stop, so that JobEnded takes an error that follows as a
    // cancel. The dialog stays busy until then, and the disabled button prevents a second request.
    cancelled_ = true;
    CloseBitBtn->setEnabled(false);
    runner_.Cancel();
}

// Must run before the runner releases the job, because the problem and the failed command are read
// from it. The missing CD-RW disc comes first, then an unreadable track file, then the general
// text for the code; a failed drive command is added on a line of its own.
void TAudioBurnForm::ShowFailure(EngineErrorCode code) {
    DiscJobProblem problem = DiscJobProblem::None;
    const FailedDriveCommand* command = nullptr;
    // A track's file a burn could not read is named, as a save names it.
    std::string unread;
    if (auto* burn = dynamic_cast<DiscBurnJob*>(runner_.Job())) {
        problem = burn->Problem(), command = &burn->FailedCommand();
        if (audio_) unread = audio_->UnreadFile();
    }
    if (auto* erase = dynamic_cast<DiscEraseJob*>(runner_.Job())) problem = erase->Problem(), command = &erase->FailedCommand();
    QString text = problem == DiscJobProblem::NoErasableDisc ? QString("There is no CD-RW disc to erase.")
                   : !unread.empty() ? QString::fromStdString(UnreadFileText(language_, unread))
                                     : QString::fromStdString(ErrorMessageText(language_, code));
    if (command != nullptr && command->present) text += "\n" + DescribeFailedCommand(*command);
    const QString caption = captions_.translatedErrorCaption ? Text("2", "ERROR") : QString("ERROR");
    ShowMessageBox(this, QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

void TAudioBurnForm::JobEnded(EngineErrorCode code) {
    lastResult_ = code;
    EraseTimer->stop();
    const Caption* caption = &captions_.success;
    // Success is tested first, so a job that finished in spite of a cancel still counts as a
    // success. Another result after a cancel brings no error box.
    if (code == kErrSuccess) {
        ExtractProgressBar->setValue(kGaugeMaximum);
    } else if (cancelled_ || code == kErrCancelled) {
        caption = &captions_.cancel;
    } else {
        ShowFailure(code);
        caption = &captions_.failure;
    }
    setWindowTitle(Text(caption->id, caption->english));
    runner_.Release();
    idle_ = true;
    cancelled_ = false;
    erasing_ = false;
    // The burn and erase buttons and the check boxes are left out, since they wait for the new
    // verdict.
    for (QWidget* w : std::initializer_list<QWidget*>{DrivePanel->DriverComboBox, DrivePanel->SpeedComboBox, CloseBitBtn})
        w->setEnabled(true);
    CloseBitBtn->setText(Text("208", "&Close"));
    // Has to follow the reset of idle_, or it would return at once.
    DriverComboBoxChange();
    StatusLabel->hide();
    ExtractProgressBar->hide();
    ExtractProgressBar->setValue(0);
}

void TAudioBurnForm::closeEvent(QCloseEvent* event) {
    // The window cannot be closed during a job; it must end or be cancelled first.
    if (!idle_) event->ignore();
    else QDialog::closeEvent(event);
}

void TAudioBurnForm::reject() {
    // Escape arrives here and is likewise ignored during a job.
    if (idle_) QDialog::reject();
}
