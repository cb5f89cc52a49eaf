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

namespace {

constexpr int kGaugeMaximum = 100;

}  // namespace

TQuarnellDecompressForm::TQuarnellDecompressForm(QWidget* parent, const CorvinMultiLanguage& language,
                                                 DocumentPrompts* prompts)
    : QDialog(parent), language_(language), prompts_(prompts) {
    setObjectName("QuarnellDecompressForm");
    setWindowTitle("Decompress UIF Image ...");
    SrcFileEdit = new QLineEdit(this);
    SrcFileEdit->setObjectName("SrcFileEdit");
    SpeedButton1 = MakeBrowseButton(this, "SpeedButton1");
    DstFileEdit = new QComboBox(this);
    DstFileEdit->setObjectName("DstFileEdit");
    DstFileEdit->setEditable(true);
    SpeedButton2 = MakeBrowseButton(this, "SpeedButton2");
    GroupBox1 = MakePathGroup(this, "GroupBox1", "Choose source file: ", SrcFileEdit, SpeedButton1);
    GroupBox2 = MakePathGroup(this, "GroupBox2", "Choose output file: ", DstFileEdit, SpeedButton2);
    Label1 = new QLabel("Warning: Please ignore the file extension, It will be automatically appended to the output "
                        "filename.",
                        this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    CompressBitBtn = new QPushButton("Decompress", this);
    CompressBitBtn->setObjectName("CompressBitBtn");
    CompressBitBtn->setEnabled(false);
    CompressBitBtn->setDefault(true);
    CloseBitBtn = new QPushButton("&Close", this);
    CloseBitBtn->setObjectName("CloseBitBtn");
    CloseBitBtn->setAutoDefault(false);
    CompressGauge = new QProgressBar(this);
    CompressGauge->setObjectName("CompressGauge");
    CompressGauge->setRange(0, kGaugeMaximum);
    CompressGauge->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CompressBitBtn);
    buttons->addWidget(CloseBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2);
    layout->addWidget(Label1);
    layout->addWidget(CompressGauge);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TQuarnellDecompressForm::SrcFileEditChange);
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TQuarnellDecompressForm::SrcFileEditChange);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] {
        const QString path = ChooseFile(this, false, {"Universal Image Format(*.uif)|*.UIF|All Files(*.*)|*.*", "UIF"});
        if (!path.isEmpty()) ChooseSource(path);
    });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] {
        const QString path = ChooseFile(this, true, {"All files(*.*)|*.*", "ISO"});
        if (!path.isEmpty()) DstFileEdit->setEditText(path);
    });
    connect(CompressBitBtn, &QPushButton::clicked, this, &TQuarnellDecompressForm::CompressBitBtnClick);
    connect(CloseBitBtn, &QPushButton::clicked, this, &TQuarnellDecompressForm::CloseBitBtnClick);
    language_.TranslateForm(this);
}

TQuarnellDecompressForm::~TQuarnellDecompressForm() {
    if (job_) job_->Cancel();
    if (worker_.joinable()) worker_.join();
}

QString TQuarnellDecompressForm::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_.GetString(id, english));
}

void TQuarnellDecompressForm::SrcFileEditChange() {
    CompressBitBtn->setEnabled(!Running() && !SrcFileEdit->text().isEmpty() && !DstFileEdit->currentText().isEmpty());
}

void TQuarnellDecompressForm::ChooseSource(const QString& path) {
    SrcFileEdit->setText(path);
    DstFileEdit->setEditText(ReplaceFileExtension(path, ".iso"));
}

void TQuarnellDecompressForm::SetRunning(bool running) {
    for (QWidget* w : std::initializer_list<QWidget*>{GroupBox1, GroupBox2, SpeedButton1, SpeedButton2, SrcFileEdit,
                                                       DstFileEdit})
        w->setEnabled(!running);
    CompressGauge->setVisible(running);
    CompressGauge->setValue(0);
    CloseBitBtn->setText(running ? "Cancel" : "&Close");
    CloseBitBtn->setEnabled(true);
}

void TQuarnellDecompressForm::CompressBitBtnClick() {
    if (Running()) return;
    cancelRequested_ = false;
    auto overwrite = [this](const std::string& path) {
        return AskOnUiThread([this, &path] {
            return ShowMessageBox(
                       this, QMessageBox::Question, "Query",
                       QString("'%1'\n\nThe file already exists, Do you want to overwrite it?\n")
                           .arg(QString::fromStdString(path)),
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        });
    };
    auto sink = [this](const JobProgress& event) {
        if (event.total < 2048) return;
        const int percent = static_cast<int>(std::min(event.done, event.total) / 2048 * kGaugeMaximum /
                                             (event.total / 2048));
        const bool verifying = event.phase == JobPhase::Verifying;
        QMetaObject::invokeMethod(
            this,
            [this, percent, verifying] {
                CompressGauge->setValue(percent);
                setWindowTitle(verifying ? Text("218", "Verifying UIF image ... (%d%%)")
                                               .replace("%d%%", QString::number(percent) + "%")
                                         : Text("219", "Decompressing UIF image ... (%d%%)")
                                               .replace("%d%%", QString::number(percent) + "%"));
            },
            Qt::QueuedConnection);
    };
    job_ = std::make_unique<UifDecompressJob>(SrcFileEdit->text().toStdString(),
                                              DstFileEdit->currentText().toStdString(), prompts_, overwrite, sink);
    CompressBitBtn->setEnabled(false);
    SetRunning(true);
    worker_ = std::thread([this] {
        const EngineErrorCode code = job_->Run();
        QMetaObject::invokeMethod(this, [this, code] { JobEnded(code); }, Qt::QueuedConnection);
    });
}

void TQuarnellDecompressForm::CloseBitBtnClick() {
    if (!Running()) {
        QDialog::reject();
        return;
    }
    cancelRequested_ = true;
    CloseBitBtn->setEnabled(false);
    job_->Cancel();
}

void TQuarnellDecompressForm::reject() { CloseBitBtnClick(); }

void TQuarnellDecompressForm::JobEnded(EngineErrorCode code) {
    if (worker_.joinable()) worker_.join();
    const int outcome = job_->Result();
    job_.reset();
    SetRunning(false);
    const bool cancelled = cancelRequested_ || code == kErrCancelled;
    lastOutcome_ = cancelled ? -1 : outcome;
    setWindowTitle(Text("220", "Decompressing UIF image ... "));
    if (cancelled) {
        setWindowTitle(Text("227", "Decompressing image ...(Cancelled by user) "));
    } else if (code == kErrSuccess) {
        setWindowTitle(Text("226", "Decompressing image ...(Success) "));
    } else {
        QString text = Text("225", "Occurred error when decompressing file.");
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
        ShowMessageBox(this, QMessageBox::Critical, Text("2", "ERROR"), text, QMessageBox::Ok);
    }
    cancelRequested_ = false;
    SrcFileEditChange();
}
