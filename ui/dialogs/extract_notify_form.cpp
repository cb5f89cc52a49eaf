/*
 * Runs an extraction job behind a progress dialog. The public constructors supply a job factory
 * and a matching result reader; the shared one builds the widgets and starts the runner, which
 * reports through ShowProgress and JobEnded. Cancelling only asks the runner to stop, and the
 * dialog stays open until JobEnded has copied the results and calls done.
 */
#include "ui/dialogs/extract_notify_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "document/node_list_extract_job.h"
#include "ui/dialogs/screen_fit.h"
#include "ui/language/multi_language.h"

// The factory and the result reader are a pair: the reader's static_cast is valid only for the job
// type that this factory makes.
TISOExtractNotifyForm::TISOExtractNotifyForm(QWidget* owner, const CorvinMultiLanguage& language,
                                             ImageDocument& document, std::vector<std::string> nodePaths,
                                             bool overwrite, std::string folder)
    : TISOExtractNotifyForm(
          owner, language, nodePaths,
          [&](JobProgressSink sink) -> std::unique_ptr<DocumentJob> {
              return std::make_unique<NodeListExtractJob>(document, nodePaths, std::move(folder), overwrite,
                                                          std::move(sink));
          },
          [](const DocumentJob& job) { return static_cast<const NodeListExtractJob&>(job).Nodes(); }) {}

TISOExtractNotifyForm::TISOExtractNotifyForm(QWidget* owner, const CorvinMultiLanguage& language,
                                             std::vector<std::string> nodePaths,
                                             const DialogJobRunner::JobFactory& make, JobNodes nodes)
    : QDialog(owner), paths_(std::move(nodePaths)), jobNodes_(std::move(nodes)) {
    setObjectName("ISOExtractNotifyForm");
    setWindowTitle("Extracting ...");
    Animate1 = new QLabel(this);
    Animate1->setObjectName("Animate1");
    Animate1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
    NameLabel = new QLabel(this);
    NameLabel->setObjectName("NameLabel");
    ExtractProgressBar = new QProgressBar(this);
    ExtractProgressBar->setObjectName("ExtractProgressBar");
    ExtractProgressBar->setRange(0, kGaugeScale);
    ExtractProgressBar->setValue(0);
    CancelBitBtn = new QPushButton("Cancel", this);
    CancelBitBtn->setObjectName("CancelBitBtn");
    CancelBitBtn->setAutoDefault(false);
    connect(CancelBitBtn, &QPushButton::clicked, this, &TISOExtractNotifyForm::CancelBitBtnClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Animate1);
    layout->addWidget(NameLabel);
    layout->addWidget(ExtractProgressBar);
    layout->addLayout(buttons);
    setMinimumWidth(380);
    language.TranslateForm(this);

    // With no items no job starts. The end is posted to the event loop, since done called inside
    // the constructor would come before the caller could run the dialog; ended_ lets reject close
    // it at once meanwhile.
    if (paths_.empty()) {
        ended_ = true;
        QMetaObject::invokeMethod(this, [this] { done(mrOk); }, Qt::QueuedConnection);
        return;
    }
    runner_.Start(make);
}

// runner_ is the last member declared and so the first destroyed, while the members its callbacks
// use still exist.
TISOExtractNotifyForm::~TISOExtractNotifyForm() = default;

void TISOExtractNotifyForm::ShowProgress(const JobProgress& event) {
    size_t item = 0;
    // A path not in the list counts as item 0, and of equal paths the last one wins.
    for (size_t i = 0; i < paths_.size(); ++i)
        if (paths_[i] == event.currentPath) item = i;
    // shownItem_ starts at SIZE_MAX, so the first event sets the name too.
    if (item != shownItem_) {
        shownItem_ = item;
        const std::string& path = paths_[item];
        // "\docs\a.txt" is shown as "a.txt"; the root "\" is shown whole, as cutting it would
        // leave nothing.
        const size_t cut = path.find_last_of('\\');
        SetNameText(NameLabel,
                    QString::fromStdString(cut == std::string::npos || path == "\\" ? path : path.substr(cut + 1)));
    }
    ExtractProgressBar->setValue(GaugeValue(event.done, event.total));
}

int TISOExtractNotifyForm::GaugeValue(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    done = std::min(done, total);
    // Both figures are first brought down to units of about total / scale,
    // so the product stays small for any 64-bit size.
    const uint64_t unit = total / kGaugeScale + 1;
    // For 250000 of 1000000 the unit is 101, the quotients are 2475 and 9900, and the result is
    // 2500. total / unit is at least 1 for a nonzero total, so the division is defined.
    return std::min(static_cast<int>(done / unit * kGaugeScale / (total / unit)), int(kGaugeScale));
}

void TISOExtractNotifyForm::CancelBitBtnClick() {
    // Set before the runner is told, so a job that finishes anyway is still reported as cancelled.
    cancelled_ = true;
    CancelBitBtn->setEnabled(false);
    runner_.Cancel();
}

// While the job runs, this only requests the cancel, and only once; closing is left to JobEnded.
void TISOExtractNotifyForm::reject() {
    if (ended_) {
        done(mrCancel);
        return;
    }
    if (!cancelled_) CancelBitBtnClick();
}

void TISOExtractNotifyForm::JobEnded(EngineErrorCode code) {
    if (ended_) return;
    ended_ = true;
    nodes_ = jobNodes_(*runner_.Job());
    warnings_ = runner_.Job()->Diagnostics();
    if (cancelled_ || code == kErrCancelled) {
        imageResult_ = 0;
        done(mrCancel);
        return;
    }
    // A failed job also ends with mrOk, so the caller has to look at ImageResult to tell failure
    // from success.
    imageResult_ = code;
    done(mrOk);
}
