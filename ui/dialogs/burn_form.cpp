/*
 * Drives the burn dialog: verdicts from the drive panel switch its buttons, and a burn or an erase
 * runs as a job in runner_, which reports back through ShowProgress and JobEnded. idle_ separates
 * the two states; while it is false, drive and path changes are ignored and the window refuses to
 * close. SetRunning enters the running state, and JobEnded leaves it with a fresh look at the
 * drive, because the job may have changed the disc. With compilation_ set the open image is burned
 * and the path field stays locked; otherwise the typed path is the source.
 */
#include "ui/dialogs/burn_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/burner_look.h"
#include "document/image_document.h"
#include "document/settings.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/convert_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/ui_thread_call.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"

namespace {

constexpr int kGaugeMaximum = 100;
constexpr int kEraseTick = 500;  // ms: the erase gauge fills in 50 s whatever the drive does

// Labels and pattern lists alternate, parted by a bar, so a new file type needs an entry in both
// halves of its pair.
constexpr const char* kImageFilter =
    "ISO Files(*.iso;*.uif;*.bin;*.IMG;*.nrg;*.cif;*.ccd;*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;*.vcd;"
    "*.lcd;*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;*.MD1;*.xa;*.C2D;*.pdi;*.ima)|*.uif;*.iso;*.bin;*.IMG;*.nrg;"
    "*.cif;*.ccd;*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;*.vcd;*.lcd;*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;"
    "*.MD1;*.xa;*.C2D;*.pdi;*.ima;*.cue;*.daa;*.gbi|VCD/SVCD image files(*.cue)|*.cue|Audio CD Image(*.cue)|*.cue|"
    "All Files(*.*)|*.*";

}  // namespace

// The window's prompts for the image, and the write-once warning asked here.
class TISOBurnCDForm::BurnPrompts : public DocumentPrompts {
public:
    // window may be null. The session prompt then agrees and leaves session as the caller set it,
    // while a missing part or a password counts as not given.
    BurnPrompts(TISOBurnCDForm& form, DocumentPrompts* window) : form_(form), window_(window) {}
    bool ChooseSession(uint32_t& session) override { return window_ ? window_->ChooseSession(session) : true; }
    bool LocateMissingPart(std::string& path) override { return window_ ? window_->LocateMissingPart(path) : false; }
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override {
        return window_ ? window_->AskPassword(attempt, buffer, bytes) : false;
    }
    bool ConfirmWriteOnceSession() override {
        // The question comes from the running job, while a message box may only be opened on the
        // window's thread, so the call is handed over and its answer waited for.
        const bool go = AskOnUiThread([this] {
            const QString text = form_.Text(
                "175", "As you are about to create an new session onto multisession write once DVD disc, Session no .2 "
                       "and above will not be readable with some DVD-ROM drivers and operating systems prior to "
                       "Windows XP.\nClick Ok to burn it anyway, or click Cancel.");
            const bool ok = ShowMessageBox(&form_, QMessageBox::Warning, form_.Text("176", "Warning"), text,
                                           QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
            // Lets JobEnded show a cancelled burn rather than an error box, whichever failure code
            // the job then returns. It is set inside the handed-over call, on the thread where the
            // form reads it.
            if (!ok) form_.cancelled_ = true;
            return ok;
        });
        return go;
    }

private:
    TISOBurnCDForm& form_;
    DocumentPrompts* window_;
};

TISOBurnCDForm::TISOBurnCDForm(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts)
    : TISOBurnCDForm(parent, language, prompts, nullptr) {}

// A null compilation is what marks an image file burn, so this is the way to get the other kind.
// The form keeps only a pointer, so compilation must outlive it; the form itself belongs to
// parent, or to the caller if parent is null.
TISOBurnCDForm* TISOBurnCDForm::CreateForCompilation(QWidget* parent, const CorvinMultiLanguage& language,
                                                     DocumentPrompts* prompts, ImageDocument& compilation) {
    return new TISOBurnCDForm(parent, language, prompts, &compilation);
}

TISOBurnCDForm::TISOBurnCDForm(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts,
                               ImageDocument* compilation)
    : QDialog(parent), language_(language), prompts_(std::make_unique<BurnPrompts>(*this, prompts)),
      compilation_(compilation),
      runner_([this](const JobProgress& event) { ShowProgress(event); },
              [this](EngineErrorCode code) { JobEnded(code); }) {
    Build();
    // Needs Build first: it uses the drive panel, and the verdicts it leads to switch the buttons
    // made there.
    FillDrives();
}

TISOBurnCDForm::~TISOBurnCDForm() = default;

QString TISOBurnCDForm::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_.GetString(id, english));
}

void TISOBurnCDForm::Build() {
    setObjectName("ISOBurnCDForm");
    setWindowTitle("Burn CD/DVD!");
    DrivePanel = new BurnDrivePanel(this, language_);
    ISONameEdit = new QLineEdit(this);
    ISONameEdit->setObjectName("ISONameEdit");
    BrowserBtn = MakeBrowseButton(this, "BrowserBtn");
    GroupBox2 = MakePathGroup(this, "GroupBox2", "CD/DVD Image File", ISONameEdit, BrowserBtn);
    GroupBox4 = new QGroupBox("Format ", this);
    GroupBox4->setObjectName("GroupBox4");
    Mode1Btn = new QRadioButton("Mode 1", GroupBox4);
    Mode1Btn->setObjectName("Mode1Btn");
    Mode1Btn->setChecked(true);
    Mode2Btn = new QRadioButton("Mode 2 / XA", GroupBox4);
    Mode2Btn->setObjectName("Mode2Btn");
    auto* modes = new QVBoxLayout(GroupBox4);
    modes->addWidget(Mode1Btn);
    modes->addWidget(Mode2Btn);
    TestWriteCheckBox = new QCheckBox("Test writing", this);
    TestWriteCheckBox->setObjectName("TestWriteCheckBox");
    // Shown as the dialog always had it; no drive command carries it.
    ProofCheckBox = new QCheckBox("Burn Proof", this);
    ProofCheckBox->setObjectName("ProofCheckBox");
    FCDCheckBox = new QCheckBox("Finalize CD", this);
    FCDCheckBox->setObjectName("FCDCheckBox");
    FCDCheckBox->setToolTip("No further writing possible!");
    EraseBitBtn = new QPushButton("Erase", this);
    EraseBitBtn->setObjectName("EraseBitBtn");
    // Erase and Burn start greyed and are enabled only by a verdict, so neither can be clicked
    // before a drive has answered.
    EraseBitBtn->setEnabled(false);
    BurnBitBtn = new QPushButton("Burn it !", this);
    BurnBitBtn->setObjectName("BurnBitBtn");
    BurnBitBtn->setEnabled(false);
    BurnBitBtn->setDefault(true);
    CloseBitBtn = new QPushButton("&Close", this);
    CloseBitBtn->setObjectName("CloseBitBtn");
    // An auto-default button becomes the dialog's default when it gets the focus, and Enter would
    // then close the form.
    CloseBitBtn->setAutoDefault(false);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    ExtractProgressBar = new QProgressBar(this);
    ExtractProgressBar->setObjectName("ExtractProgressBar");
    ExtractProgressBar->setRange(0, kGaugeMaximum);
    ExtractProgressBar->setValue(0);
    ExtractProgressBar->hide();
    EraseTimer = new QTimer(this);
    EraseTimer->setObjectName("EraseTimer");
    EraseTimer->setInterval(kEraseTick);

    auto* middle = new QHBoxLayout;
    middle->addWidget(DrivePanel->GroupBox3, 1);
    middle->addWidget(GroupBox4);
    auto* checks = new QHBoxLayout;
    checks->addWidget(TestWriteCheckBox);
    checks->addWidget(ProofCheckBox);
    checks->addWidget(FCDCheckBox);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(EraseBitBtn);
    buttons->addWidget(BurnBitBtn);
    buttons->addWidget(CloseBitBtn);
    auto* layout = new QVBoxLayout(this);
    // Adding the panel's parts to this layout makes them children of the dialog, so they stay
    // visible when the panel itself is hidden below.
    layout->addWidget(DrivePanel->GroupBox1);
    layout->addWidget(GroupBox2);
    layout->addLayout(middle);
    layout->addLayout(checks);
    layout->addWidget(DrivePanel->discLabel);
    layout->addLayout(buttons);
    layout->addWidget(StatusLabel);
    layout->addWidget(ExtractProgressBar);
    DrivePanel->hide();  // its parts sit in this dialog's own layout
    setMinimumWidth(300);

    connect(DrivePanel, &BurnDrivePanel::selectionChanged, this, &TISOBurnCDForm::DriverComboBoxChange);
    connect(ISONameEdit, &QLineEdit::textChanged, this, &TISOBurnCDForm::SourceChange);
    connect(BrowserBtn, &QToolButton::clicked, this, [this] {
        const QString path = ChooseFile(this, false, {kImageFilter, "iso"});
        if (!path.isEmpty()) ISONameEdit->setText(path);
    });
    connect(BurnBitBtn, &QPushButton::clicked, this, &TISOBurnCDForm::BurnBitBtnClick);
    connect(EraseBitBtn, &QPushButton::clicked, this, &TISOBurnCDForm::EraseBitBtnClick);
    connect(CloseBitBtn, &QPushButton::clicked, this, &TISOBurnCDForm::CloseBitBtnClick);
    // Counts time, not work, as ShowProgress ignores the events of an erase. If the drive needs
    // longer, the gauge waits at its maximum until JobEnded.
    connect(EraseTimer, &QTimer::timeout, this, [this] {
        if (ExtractProgressBar->value() < ExtractProgressBar->maximum())
            ExtractProgressBar->setValue(ExtractProgressBar->value() + 1);
    });
    language_.TranslateForm(this);
    if (compilation_ != nullptr) {
        // Set after TranslateForm, and it fires SourceChange. No look has been made yet, so
        // Rejudge has nothing to judge and can only store the source.
        ISONameEdit->setText(Text("161", "The current opening CD/DVD image."));
        ISONameEdit->setEnabled(false);
        BrowserBtn->setEnabled(false);
    }
}

void TISOBurnCDForm::FillDrives() {
    DrivePanel->onVerdict = [this](const BurnDrivePanel::Verdict& verdict) { ShowVerdict(verdict); };
    DrivePanel->ScanDrives([this](int listed) {
        // The panel fills its list without a signal, so the first look is asked for here. It comes
        // before the message, so the form already shows its state for no drive when the box opens.
        DriverComboBoxChange();
        if (listed == 0)
            ShowMessageBox(this, QMessageBox::Information, Text("35", "Information"),
                           Text("34", "Not found CD-R/RW Driver!"), QMessageBox::Ok);
    });
}

// sourceGiven says only that some text is there, not that the file exists. cdOnly stays false, so
// a CUE sheet that needs a CD is found out by the job and reported in ShowFailure.
BurnDrivePanel::Source TISOBurnCDForm::CurrentSource() const {
    BurnDrivePanel::Source source;
    source.compilation = compilation_ != nullptr;
    source.compilationFromDisc = compilation_ != nullptr && IsDiscImagePath(compilation_->Path());
    source.sourceGiven = !ISONameEdit->text().isEmpty();
    return source;
}

// Runs for a new speed as well as a new drive, since the panel has one signal for both. During a
// job no look is started, as the job is using the drive.
void TISOBurnCDForm::DriverComboBoxChange() {
    if (idle_) DrivePanel->Refresh(CurrentSource());
}

void TISOBurnCDForm::SourceChange() {
    if (idle_) DrivePanel->Rejudge(CurrentSource());
}

void TISOBurnCDForm::ShowVerdict(const BurnDrivePanel::Verdict& verdict) {
    // A verdict during a job would switch on buttons that SetRunning has greyed; JobEnded asks for
    // a new one.
    if (!idle_) return;
    // Kept for the Burn click, so that the job appends exactly when the disc line promised a
    // further session.
    appendSession_ = verdict.appendSession;
    BurnBitBtn->setEnabled(verdict.burn);
    EraseBitBtn->setEnabled(verdict.erase);
    TestWriteCheckBox->setEnabled(verdict.driveUsable && verdict.testWrite);
    FCDCheckBox->setEnabled(verdict.driveUsable);
    ProofCheckBox->setEnabled(verdict.driveUsable);
}

// Resets the flags of the previous job, greys the inputs and turns Close into Cancel. For an erase
// that button is greyed too, so an erase cannot be stopped from here.
void TISOBurnCDForm::SetRunning(bool erase) {
    idle_ = false;
    erasing_ = erase;
    cancelled_ = false;
    checking_ = false;
    for (QWidget* w : std::initializer_list<QWidget*>{EraseBitBtn, BurnBitBtn, TestWriteCheckBox, FCDCheckBox,
                                                       ProofCheckBox, ISONameEdit, BrowserBtn,
                                                       DrivePanel->DriverComboBox, DrivePanel->SpeedComboBox,
                                                       Mode1Btn, Mode2Btn})
        w->setEnabled(false);
    CloseBitBtn->setText(Text("41", "&Cancel"));
    CloseBitBtn->setEnabled(!erase);
    setWindowTitle(Text("42", "Burn CD/DVD!"));
    ExtractProgressBar->setValue(0);
    ExtractProgressBar->show();
}

void TISOBurnCDForm::StartJob(const DialogJobRunner::JobFactory& makeJob, bool erase) {
    // Must come before Start, so that the job's first events meet the flags of this job and an
    // empty gauge.
    SetRunning(erase);
    runner_.Start(makeJob);
}

void TISOBurnCDForm::ShowProgress(const JobProgress& event) {
    if (erasing_) return;
    // A UIF image is checked before the write and has the gauge first; the
    // write's own gauge then starts again from empty.
    if (event.phase == JobPhase::Preparing && !checking_) {
        checking_ = true;
        StatusLabel->setText(Text("173", "Preparing ..."));
    } else if (event.phase != JobPhase::Preparing && checking_) {
        checking_ = false;
        ExtractProgressBar->setValue(0);
        StatusLabel->setText(Text("49", "Burning ..."));
    }
    // Without a total there is no share to work out, and the division below would be by zero.
    if (event.total == 0) return;
    // 30 of 120 gives 3000 / 120 = 25; a done beyond total is capped at 100. The gauge only moves
    // forward, which is why the end of the check has to set it to 0 by hand.
    const int percent = static_cast<int>(std::min(event.done, event.total) * kGaugeMaximum / event.total);
    if (percent > ExtractProgressBar->value()) ExtractProgressBar->setValue(percent);
}

void TISOBurnCDForm::BurnBitBtnClick() {
    // The button is enabled only by the drive's newest answer; the disc is
    // looked at again within the burn.
    if (!idle_ || !BurnBitBtn->isEnabled()) return;
    DiscBurnOptions options;
    options.drive = DrivePanel->SelectedDrive();
    options.maxTransfer = DrivePanel->SelectedMaxTransfer();
    options.media = kMediaLookFirst;
    options.compilation = compilation_;
    options.append = compilation_ != nullptr && appendSession_;
    if (compilation_ == nullptr) options.imagePath = ISONameEdit->text().toStdString();
    options.testWrite = TestWriteCheckBox->isChecked();
    options.finalize = FCDCheckBox->isChecked();
    options.mode1 = Mode1Btn->isChecked();
    const uint16_t speed = DrivePanel->SelectedSpeed();
    options.writeSpeed = speed != 0 ? speed : 0xFFFF;
    const QuarnellSettings settings = CurrentSettings();
    // The setting is in KiB and the job takes bytes: 4096 becomes 4194304. A disabled cache is
    // passed as 0.
    options.ringBytes = settings.enableCache ? settings.cacheKiB * 1024u : 0;
    options.workFolder = settings.tempLocation;
    StatusLabel->setText(Text("173", "Preparing ..."));
    // The factory refers to the local options, so the runner has to call it before Start returns.
    StartJob([&](JobProgressSink sink) { return std::make_unique<DiscBurnJob>(options, prompts_.get(), sink); },
             false);
    // For an image without a check this text stays. A Preparing event changes it back until the
    // check is over.
    StatusLabel->setText(Text("49", "Burning ..."));
}

void TISOBurnCDForm::EraseBitBtnClick() {
    if (!idle_ || !EraseBitBtn->isEnabled()) return;
    _CDC_HANDLE1* drive = DrivePanel->SelectedDrive();
    StartJob([&](JobProgressSink) { return std::make_unique<DiscEraseJob>(drive, kMediaLookFirst); }, true);
    StatusLabel->setText(Text("44", "Erasing now ..."));
    // Started after StartJob, which has set the gauge to 0; JobEnded stops it.
    EraseTimer->start();
}

// Closes the form when idle. During a burn it only asks the job to stop and greys itself, so the
// request is made once; the form stays open until JobEnded runs.
void TISOBurnCDForm::CloseBitBtnClick() {
    if (idle_) {
        accept();
        return;
    }
    cancelled_ = true;
    CloseBitBtn->setEnabled(false);
    runner_.Cancel();
}

// Prefers the job's own account of the problem to the general text for code, and adds the failed
// drive command if there is one. It reads the job, so it must run before runner_ releases it. With
// neither kind of job, both casts give null and only the code's text is shown.
void TISOBurnCDForm::ShowFailure(EngineErrorCode code) {
    DocumentJob* job = runner_.Job();
    DiscJobProblem problem = DiscJobProblem::None;
    const FailedDriveCommand* command = nullptr;
    if (auto* burn = dynamic_cast<DiscBurnJob*>(job)) problem = burn->Problem(), command = &burn->FailedCommand();
    if (auto* erase = dynamic_cast<DiscEraseJob*>(job)) problem = erase->Problem(), command = &erase->FailedCommand();
    QString text;
    switch (problem) {
    case DiscJobProblem::CueNeedsCd: text = "A CUE sheet with its BIN burns only onto a CD-R or CD-RW."; break;
    case DiscJobProblem::CueSessions: text = "A CUE sheet of several sessions cannot be burned."; break;
    case DiscJobProblem::NoErasableDisc: text = "There is no CD-RW, DVD-RW or DVD+RW disc to erase."; break;
    default: text = QString::fromStdString(ErrorMessageText(language_, code)); break;
    }
    if (command != nullptr && command->present) text += "\n" + DescribeFailedCommand(*command);
    ShowMessageBox(this, QMessageBox::Critical, Text("2", "ERROR"), text, QMessageBox::Ok);
}

void TISOBurnCDForm::JobEnded(EngineErrorCode code) {
    lastResult_ = code;
    EraseTimer->stop();
    const bool cancelled = cancelled_ || code == kErrCancelled;
    // Success is tested before the cancel flag, so a Cancel that came too late still shows a
    // finished burn.
    if (code == kErrSuccess) {
        setWindowTitle(Text("47", "Burn CD/DVD! (Success)"));
        ExtractProgressBar->setValue(kGaugeMaximum);
    } else if (cancelled) {
        setWindowTitle(Text("46", "Burn CD/DVD! (Cancel)"));
    } else {
        ShowFailure(code);
        setWindowTitle(Text("45", "Burn CD/DVD! (Failure)"));
    }
    // The status line tells the outcome too, not the step that ran last.
    StatusLabel->setText(windowTitle());
    runner_.Release();
    // Must be set before DriverComboBoxChange below, which does nothing while a job is running.
    idle_ = true;
    cancelled_ = false;
    // Burn, Erase and the check boxes are missing from this list on purpose: the look started
    // below brings them back through its verdict, as the disc now allows.
    for (QWidget* w : std::initializer_list<QWidget*>{ISONameEdit, BrowserBtn, DrivePanel->DriverComboBox,
                                                       DrivePanel->SpeedComboBox, Mode1Btn, Mode2Btn, CloseBitBtn})
        w->setEnabled(true);
    CloseBitBtn->setText(Text("48", "&Close"));
    DriverComboBoxChange();
    ExtractProgressBar->hide();
    ExtractProgressBar->setValue(0);
    // The loop above also enabled the path field, which stays locked for a compilation.
    if (compilation_ != nullptr) {
        ISONameEdit->setEnabled(false);
        BrowserBtn->setEnabled(false);
    }
    erasing_ = false;
}

// While a job runs, the window's close button has no effect; a burn is ended with Cancel.
void TISOBurnCDForm::closeEvent(QCloseEvent* event) {
    if (!idle_) event->ignore();
    else QDialog::closeEvent(event);
}

// Escape calls reject without a close event, so it needs a guard of its own.
void TISOBurnCDForm::reject() {
    if (idle_) QDialog::reject();
}
