#include "ui/dialogs/extract_notify_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "document/node_list_extract_job.h"
#include "ui/language/multi_language.h"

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
                                             std::vector<std::string> nodePaths, const JobFactory& make,
                                             JobNodes nodes)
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

    if (paths_.empty()) {
        ended_ = true;
        QMetaObject::invokeMethod(this, [this] { done(mrOk); }, Qt::QueuedConnection);
        return;
    }
    auto sink = [this](const JobProgress& event) {
        item_ = 0;
        for (size_t i = 0; i < paths_.size(); ++i)
            if (paths_[i] == event.currentPath) item_ = i;
        done_ = event.done;
        total_ = event.total;
        if (!updateQueued_.exchange(true))
            QMetaObject::invokeMethod(this, [this] { ShowProgress(); }, Qt::QueuedConnection);
    };
    job_ = make(sink);
    worker_ = std::thread([this] {
        job_->Run();
        QMetaObject::invokeMethod(this, [this] { JobEnded(); }, Qt::QueuedConnection);
    });
}

TISOExtractNotifyForm::~TISOExtractNotifyForm() {
    if (job_) job_->Cancel();
    if (worker_.joinable()) worker_.join();
}

void TISOExtractNotifyForm::ShowProgress() {
    updateQueued_ = false;
    const size_t item = item_;
    if (item != shownItem_ && item < paths_.size()) {
        shownItem_ = item;
        const std::string& path = paths_[item];
        const size_t cut = path.find_last_of('\\');
        NameLabel->setText(QString::fromStdString(cut == std::string::npos || path == "\\" ? path : path.substr(cut + 1)));
    }
    ExtractProgressBar->setValue(GaugeValue(done_, total_));
}

int TISOExtractNotifyForm::GaugeValue(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    done = std::min(done, total);
    // Both figures are first brought down to units of about total / scale,
    // so the product stays small for any 64-bit size.
    const uint64_t unit = total / kGaugeScale + 1;
    return std::min(static_cast<int>(done / unit * kGaugeScale / (total / unit)), int(kGaugeScale));
}

void TISOExtractNotifyForm::CancelBitBtnClick() {
    cancelled_ = true;
    CancelBitBtn->setEnabled(false);
    if (job_) job_->Cancel();
}

void TISOExtractNotifyForm::reject() {
    if (ended_) {
        done(mrCancel);
        return;
    }
    if (!cancelled_) CancelBitBtnClick();
}

void TISOExtractNotifyForm::JobEnded() {
    if (ended_) return;
    ended_ = true;
    if (worker_.joinable()) worker_.join();
    nodes_ = jobNodes_(*job_);
    warnings_ = job_->Diagnostics();
    if (cancelled_ || job_->Result() == kErrCancelled) {
        imageResult_ = 0;
        done(mrCancel);
        return;
    }
    imageResult_ = job_->Result();
    done(mrOk);
}
