#include "ui/dialogs/vcd_track_add_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "document/vcd_document.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"

std::unique_ptr<TVCDTrackAddForm> TVCDTrackAddForm::CreateForFiles(QWidget* owner, const CorvinMultiLanguage& language,
                                                                   VideoCdDocument& document,
                                                                   std::vector<std::string> paths) {
    auto job = std::make_unique<VcdScanJob>(document, std::move(paths));
    std::unique_ptr<TVCDTrackAddForm> form(new TVCDTrackAddForm(owner, language, *job));
    form->ownedJob_ = std::move(job);
    return form;
}

std::unique_ptr<TVCDTrackAddForm> TVCDTrackAddForm::CreateForSources(QWidget* owner,
                                                                     const CorvinMultiLanguage& language,
                                                                     VcdScanJob& job) {
    return std::unique_ptr<TVCDTrackAddForm>(new TVCDTrackAddForm(owner, language, job));
}

TVCDTrackAddForm::TVCDTrackAddForm(QWidget* owner, const CorvinMultiLanguage& language, VcdScanJob& job)
    : QDialog(owner), language_(language), job_(job) {
    setObjectName("VCDTrackAddForm");
    setWindowTitle("Scanning ...");
    setModal(true);
    fcLabel2 = new QLabel("Status:", this);
    fcLabel2->setObjectName("fcLabel2");
    TrackLabel = new QLabel("Current:", this);
    TrackLabel->setObjectName("TrackLabel");
    FilesLabel = new QLabel("1/1 File(s)", this);
    FilesLabel->setObjectName("FilesLabel");
    TrackStatusLabel = new QLabel(this);
    TrackStatusLabel->setObjectName("TrackStatusLabel");
    TrackScanGauge = new QProgressBar(this);
    TrackScanGauge->setObjectName("TrackScanGauge");
    FileGauge = new QProgressBar(this);
    FileGauge->setObjectName("FileGauge");
    for (QProgressBar* gauge : {TrackScanGauge, FileGauge}) {
        gauge->setRange(0, 100);
        gauge->setValue(0);
    }
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, &TVCDTrackAddForm::CancelBtnClick);

    auto* grid = new QGridLayout;
    grid->addWidget(fcLabel2, 0, 0);
    grid->addWidget(TrackStatusLabel, 0, 1);
    grid->addWidget(TrackLabel, 1, 0);
    grid->addWidget(TrackScanGauge, 1, 1);
    grid->addWidget(FilesLabel, 2, 0);
    grid->addWidget(FileGauge, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    resize(488, 171);
    (void)language_.TranslateForm(this);
}

TVCDTrackAddForm::~TVCDTrackAddForm() {
    // A job still running is stopped and waited for; it never outlives us.
    if (started_ && !canClose_) job_.Cancel();
    job_.Wait();
}

int TVCDTrackAddForm::ScanResult() const { return job_.Result(); }

uint32_t TVCDTrackAddForm::CurrentIndex() const { return job_.StoppedAt(); }

void TVCDTrackAddForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (started_) return;
    started_ = true;
    canClose_ = false;
    UpdateDialog(0, job_.Count(), 0, 100);
    job_.Start(
        [this](const VcdScanJob::Progress& p) {
            QMetaObject::invokeMethod(this, [this, p] { UpdateDialog(p.item, p.count, p.done, p.total); },
                                      Qt::QueuedConnection);
        },
        [this] { QMetaObject::invokeMethod(this, [this] { ScanThreadTerminated(); }, Qt::QueuedConnection); });
}

void TVCDTrackAddForm::UpdateDialog(uint32_t item, uint32_t count, uint32_t done, uint32_t total) {
    // The gauges take ints; byte counts of a 4 GiB stream do not fit.
    const auto scaled = [](uint32_t value) { return static_cast<int>(value >> 1); };
    TrackScanGauge->setRange(0, scaled(total));
    TrackScanGauge->setValue(scaled(std::min(done, total)));
    const std::string files = FormatText(language_.GetString("195", "%d/%d file(s)"), "%d/%d file(s)",
                                         {uint64_t{item}, uint64_t{count}});
    FilesLabel->setText(QString::fromStdString(files));
    FileGauge->setRange(0, static_cast<int>(count));
    FileGauge->setValue(static_cast<int>(item));
    const std::string status =
        job_.FromImage()
            ? FormatText(language_.GetString("197", "Scanning track %d"), "Scanning track %d", {uint64_t{item} + 1})
            : FormatText(language_.GetString("196", "Scanning %s"), "Scanning %s", {job_.Path(item)});
    TrackStatusLabel->setText(QString::fromStdString(status));
}

void TVCDTrackAddForm::CancelBtnClick() {
    cancelRequested_ = true;
    job_.Cancel();
}

void TVCDTrackAddForm::reject() {
    // Escape and the close box wait for the job as Cancel does.
    if (!canClose_) {
        CancelBtnClick();
        return;
    }
    QDialog::reject();
}

void TVCDTrackAddForm::ScanThreadTerminated() {
    job_.Wait();
    canClose_ = true;
    done(QDialog::Accepted);
}
