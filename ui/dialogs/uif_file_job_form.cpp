/*
 * Builds the common part of a file job dialog and steers its run. A derived class constructs the
 * widgets, calls LayOut with its own middle part and starts work through StartRun, which locks the
 * inputs; the runner then reports through ShowProgress and JobEnded. CloseBitBtn has two roles: it
 * closes the dialog when idle and asks the job to stop while one runs.
 */
#include "ui/dialogs/uif_file_job_form.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/dialogs/convert_form.h"

UifFileJobForm::UifFileJobForm(QWidget* parent, const char* formName, const char* runText) : QDialog(parent) {
    setObjectName(formName);
    BuildSourceTarget(this);
    CompressBitBtn = new QPushButton(runText, this);
    CompressBitBtn->setObjectName("CompressBitBtn");
    CompressBitBtn->setDefault(true);
    CloseBitBtn = new QPushButton("&Close", this);
    CloseBitBtn->setObjectName("CloseBitBtn");
    CloseBitBtn->setAutoDefault(false);
    CompressGauge = new QProgressBar(this);
    CompressGauge->setObjectName("CompressGauge");
    CompressGauge->setRange(0, kGaugeMaximum);
    CompressGauge->hide();
    connect(CloseBitBtn, &QPushButton::clicked, this, &UifFileJobForm::CloseBitBtnClick);
}

UifFileJobForm::~UifFileJobForm() = default;

void UifFileJobForm::LayOut(QLayout* middle) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CompressBitBtn);
    buttons->addWidget(CloseBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2);
    layout->addLayout(middle);
    layout->addWidget(CompressGauge);
    layout->addLayout(buttons);
    setMinimumWidth(460);
}

void UifFileJobForm::SetRunning(bool running) {
    for (QWidget* w : std::initializer_list<QWidget*>{GroupBox1, GroupBox2, SpeedButton1, SpeedButton2, SrcFileEdit,
                                                       DstFileEdit})
        w->setEnabled(!running);
    CompressGauge->setVisible(running);
    CompressGauge->setValue(0);
    CloseBitBtn->setText(running ? "Cancel" : "&Close");
    // CloseBitBtnClick disables the button once a cancel is asked for, so the change of state has
    // to enable it again.
    CloseBitBtn->setEnabled(true);
}

bool UifFileJobForm::StartRun(const DialogJobRunner::JobFactory& makeJob) {
    // Cleared before the start so that a cancel of an earlier run is not counted against this one.
    cancelRequested_ = false;
    if (!runner_.Start(makeJob)) return false;
    CompressBitBtn->setEnabled(false);
    SetRunning(true);
    return true;
}

bool UifFileJobForm::TakeCancelRequest() {
    const bool cancelled = cancelRequested_;
    cancelRequested_ = false;
    return cancelled;
}

void UifFileJobForm::CloseBitBtnClick() {
    if (!Running()) {
        // Names the base method, because the override of reject calls this function and would
        // recurse without end.
        QDialog::reject();
        return;
    }
    cancelRequested_ = true;
    CloseBitBtn->setEnabled(false);
    runner_.Cancel();
}

void UifFileJobForm::reject() { CloseBitBtnClick(); }
