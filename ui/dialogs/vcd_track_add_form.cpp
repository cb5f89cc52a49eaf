/*
 * Scans sources for a VCD document in a modal dialog that closes by itself. The first showEvent
 * starts the scan on the runner's worker, wrapped in ScanAsJob; the worker stores each report
 * under a lock and sends an event, and the UI side fetches the latest report for UpdateDialog.
 * Cancel and Escape only ask a running scan to stop, and the dialog ends in ScanThreadTerminated.
 * ScanResult and CurrentIndex then tell how it went.
 */
#include "ui/dialogs/vcd_track_add_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

#include "document/vcd_document.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"

// The scan run as the runner's job on its worker. An item's count and bytes
// do not fit one progress event, so the latest report is kept here and an
// event only says that there is one to show.
class TVCDTrackAddForm::ScanAsJob : public DocumentJob {
public:
    ScanAsJob(VcdScanJob& scan, JobProgressSink sink) : DocumentJob(std::move(sink)), scan_(scan) {}

    // Returns a copy, so the caller has one consistent report while the worker may already be
    // writing the next.
    VcdScanJob::Progress Latest() const {
        std::lock_guard<std::mutex> hold(lock_);
        return latest_;
    }

protected:
    EngineErrorCode Execute() override {
        scan_.Run([this](const VcdScanJob::Progress& step) {
            {
                // The lock covers the store alone and is released before Report, so a sink may
                // call Latest without deadlock.
                std::lock_guard<std::mutex> hold(lock_);
                latest_ = step;
            }
            if (Report({JobPhase::Preparing, step.done, step.total, {}})) scan_.Cancel();
        });
        // The scan keeps its own result and the item it stopped at.
        return kErrSuccess;
    }

private:
    VcdScanJob& scan_;
    mutable std::mutex lock_;
    VcdScanJob::Progress latest_;
};

std::unique_ptr<TVCDTrackAddForm> TVCDTrackAddForm::CreateForFiles(QWidget* owner, const CorvinMultiLanguage& language,
                                                                   VideoCdDocument& document,
                                                                   std::vector<std::string> paths) {
    auto job = std::make_unique<VcdScanJob>(document, std::move(paths));
    std::unique_ptr<TVCDTrackAddForm> form(new TVCDTrackAddForm(owner, language, *job));
    // The form has held a reference to the scan since its constructor. Moving the unique_ptr
    // changes the owner but not the object's address, so that reference stays valid.
    form->ownedJob_ = std::move(job);
    return form;
}

// The form does not own this scan: the caller must keep it alive for as long as the form exists.
std::unique_ptr<TVCDTrackAddForm> TVCDTrackAddForm::CreateForSources(QWidget* owner,
                                                                     const CorvinMultiLanguage& language,
                                                                     VcdScanJob& job) {
    return std::unique_ptr<TVCDTrackAddForm>(new TVCDTrackAddForm(owner, language, job));
}

TVCDTrackAddForm::TVCDTrackAddForm(QWidget* owner, const CorvinMultiLanguage& language, VcdScanJob& job)
    : QDialog(owner), language_(language), job_(job),
      runner_(
          [this](const JobProgress&) {
              // The cast holds because showEvent starts nothing but a ScanAsJob. The report
              // fetched may be newer than the event that led here.
              const VcdScanJob::Progress step = static_cast<const ScanAsJob*>(runner_.Job())->Latest();
              UpdateDialog(step.item, step.count, step.done, step.total);
          },
          [this](EngineErrorCode) { ScanThreadTerminated(); }) {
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
    // The scan is stopped at once; the runner then waits for its worker, so
    // the scan never outlives us.
    if (runner_.Running()) job_.Cancel();
}

int TVCDTrackAddForm::ScanResult() const { return job_.Result(); }

uint32_t TVCDTrackAddForm::CurrentIndex() const { return job_.StoppedAt(); }

void TVCDTrackAddForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog hidden and shown again gets another showEvent, which must not start a second scan.
    if (started_) return;
    started_ = true;
    canClose_ = false;
    UpdateDialog(0, job_.Count(), 0, 100);
    runner_.Start([this](JobProgressSink sink) { return std::make_unique<ScanAsJob>(job_, std::move(sink)); });
}

void TVCDTrackAddForm::UpdateDialog(uint32_t item, uint32_t count, uint32_t done, uint32_t total) {
    // The gauges take ints; byte counts of a 4 GiB stream do not fit.
    const auto scaled = [](uint32_t value) { return static_cast<int>(value >> 1); };
    // Halving makes any uint32_t fit an int: the largest, 4294967295, becomes 2147483647. Range
    // and value are halved alike, so the proportion shown is the same but for rounding.
    TrackScanGauge->setRange(0, scaled(total));
    // QProgressBar ignores a value outside its range, so done is capped at total to let the gauge
    // reach its end.
    TrackScanGauge->setValue(scaled(std::min(done, total)));
    const std::string files = FormatText(language_.GetString("195", "%d/%d file(s)"), "%d/%d file(s)",
                                         {uint64_t{item}, uint64_t{count}});
    FilesLabel->setText(QString::fromStdString(files));
    FileGauge->setRange(0, static_cast<int>(count));
    // item counts from 0, so here it stands for the items already passed: with item 1 of 3 the
    // label reads 1/3, the gauge stands at a third, and an image scan names track 2.
    FileGauge->setValue(static_cast<int>(item));
    const std::string status =
        job_.FromImage()
            ? FormatText(language_.GetString("197", "Scanning track %d"), "Scanning track %d", {uint64_t{item} + 1})
            : FormatText(language_.GetString("196", "Scanning %s"), "Scanning %s", {job_.Path(item)});
    TrackStatusLabel->setText(QString::fromStdString(status));
}

// Does not close the dialog: that waits for the job's end, so the window stays while the scan
// winds down.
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
    canClose_ = true;
    // Accepted even after a cancel or a failure, so the dialog's code says only that the scan is
    // over; the outcome is in ScanResult.
    done(QDialog::Accepted);
}
