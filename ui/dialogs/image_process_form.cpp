/*
 * Runs one image conversion behind a progress dialog, from the overwrite questions to the message
 * about a failure. The constructor asks its questions first, then hands StartJob a factory for the
 * job. What the job's thread has to ask goes from UiThreadPrompts through UiThreadCall, which
 * queues it to the dialog's thread and blocks the asker until an answer or Abandon arrives.
 * JobEnded uses the end code and the prompts' given-up flag to tell a silent end from a failure to
 * report.
 */
#include "ui/dialogs/image_process_form.h"

#include <QFileInfo>
#include <QThread>

#include <cstring>
#include <memory>

#include "document/convert_image.h"
#include "document/convert_job.h"
#include "document/open_notices.h"
#include "ui/dialogs/convert_image_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"

bool ConfirmOverwrite(QWidget* parent, const CorvinMultiLanguage& language, const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) return true;
    const QString text = QString("'%1'\n\nThe file already exists, Do you want to overwrite it?\n").arg(path);
    const QString caption = QString::fromStdString(language.GetString("23", "Query"));
    return ShowMessageBox(parent, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

bool UiThreadCall::Run(const std::function<bool()>& question) {
    // Queuing to the current thread and then waiting would block for good: the event loop that has
    // to run the question would be the one asleep.
    if (QThread::currentThread() == context_->thread()) return question();
    struct Answer {
        bool done = false;
        bool value = false;
    };
    // Shared with the queued call, which can still hold it after Abandon has let this function
    // return.
    auto answer = std::make_shared<Answer>();
    {
        std::lock_guard lock(mutex_);
        if (abandoned_) return false;
    }
    QMetaObject::invokeMethod(
        context_,
        [this, answer, question] {
            // The question runs without the mutex: it may stay open for long, and Abandon needs
            // the mutex to release the waiter.
            const bool value = question();
            std::lock_guard lock(mutex_);
            answer->value = value;
            answer->done = true;
            answered_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // The condition is tested under the mutex before sleeping, so an answer given before this line
    // is not missed.
    answered_.wait(lock, [&] { return answer->done || abandoned_; });
    return answer->done && answer->value;
}

void UiThreadCall::Abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    answered_.notify_all();
}

bool UiThreadPrompts::ChooseSession(uint32_t& session) {
    // The prompt works on a copy, so the caller's session changes only when the question was
    // answered with true.
    uint32_t chosen = session;
    if (!Answered(call_.Run([&] { return inner_.ChooseSession(chosen); }))) return false;
    session = chosen;
    return true;
}

bool UiThreadPrompts::LocateMissingPart(std::string& path) {
    std::string where = path;
    if (!Answered(call_.Run([&] { return inner_.LocateMissingPart(where); }))) return false;
    path = where;
    return true;
}

bool UiThreadPrompts::AskPassword(uint32_t attempt, char* buffer, size_t bytes) {
    return Answered(call_.Run([&] { return inner_.AskPassword(attempt, buffer, bytes); }));
}

TCorvinImageProcessForm::TCorvinImageProcessForm(QWidget* parent, const CorvinMultiLanguage& language,
                                                 const QString& source, const QString& target, int format,
                                                 DocumentPrompts* prompts)
    : TISOConvertProgressForm(parent, language, "CorvinImageProcessForm"), SourcePath(source), TargetPath(target),
      OutputFormat(format), language_(language), call_(this) {
    // The prompts keep a reference to call_, which is declared before prompts_ and so outlives
    // them.
    if (prompts) prompts_ = std::make_unique<UiThreadPrompts>(*prompts, call_);
    // Checked before anything is asked, as format later indexes kConversionFormats.
    if (format < 0 || format > 2) {
        EndCancelled();
        return;
    }
    // A BIN/CUE conversion replaces the sheet and the data file.
    const std::string targetText = target.toStdString();
    const QStringList outputs = format == 1 ? QStringList{QString::fromStdString(CueNameFor(targetText)),
                                                          QString::fromStdString(BinNameFor(targetText))}
                                            : QStringList{target};
    // Format 1 can ask twice, for the sheet and then the data file; the first refusal ends the
    // form before any job starts.
    for (const QString& output : outputs) {
        if (!ConfirmOverwrite(parent, language, output)) {
            EndCancelled();
            return;
        }
    }
    StartJob([this, format](JobProgressSink sink) {
        const std::string formatName = kConversionFormats[format];
        // The writer holds its own copy of the name, since it is moved into the job and used after
        // this factory has returned.
        ConvertWriter writer = [formatName](const std::string& s, const std::string& t, ConvertListener& l,
                                            DocumentPrompts* p) {
            return ConvertNonAppleImageFile(s, t, formatName, l, p);
        };
        return std::make_unique<ConvertJob>(std::move(writer), SourcePath.toStdString(), TargetPath.toStdString(),
                                            prompts_.get(), std::move(sink));
    });
}

TCorvinImageProcessForm::~TCorvinImageProcessForm() {
    // Abandon comes first: a worker waiting in Run needs this thread to answer, and this thread is
    // busy here.
    call_.Abandon();
    StopJob();
}

void TCorvinImageProcessForm::JobEnded(EngineErrorCode code) {
    // A cancel, a declined question or a prompt given up on ends in silence;
    // anything else closes with OK and a failure is told.
    const bool cancelled = CancelRequested() || code == kErrCancelled || (prompts_ && prompts_->GaveUp());
    Finish(code, cancelled ? QDialog::Rejected : QDialog::Accepted);
    if (cancelled || code == kErrSuccess) return;
    // The system's own reason (a folder the user may not write) follows the
    // text, as the open errors carry it; a source the user may not read is
    // no broken image.
    const auto* job = dynamic_cast<const ConvertJob*>(CurrentJob());
    int reason = job ? job->SystemError() : 0;
    // Looked up only when the job gave no reason of its own.
    if (reason == 0 && code == kErrNotImageFile) reason = UnreadableImageReason(SourcePath.toStdString());
    QString text = QString::fromStdString(ErrorMessageText(language_, code));
    if (reason != 0) text += " (" + QString::fromLocal8Bit(std::strerror(reason)) + ")";
    // The parent carries the message, as Finish has already ended this dialog.
    ShowMessageBox(parentWidget(), QMessageBox::Critical, QString::fromStdString(language_.GetString("2", "ERROR")),
                   text, QMessageBox::Ok);
}
