// The progress dialog of the "CD/DVD Image Conversion" command: it asks
// before any existing output is replaced, runs the document layer's
// conversion on its worker thread (the bytes qcli -conv writes), puts the
// questions opening the source raises to the caller's prompts on the UI
// thread, and reports a failure itself.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "document/document_prompts.h"
#include "ui/dialogs/convert_progress_form.h"

// Asks the overwrite question when path names an existing file; true when
// it does not, when it is a folder, or when the user answered Yes.
bool ConfirmOverwrite(QWidget* parent, const CorvinMultiLanguage& language, const QString& path);

// Runs questions of a worker thread on the UI thread of context and waits
// for the answer. Once abandoned, waiting callers and later ones get false.
class UiThreadCall {
public:
    explicit UiThreadCall(QObject* context) : context_(context) {}
    bool Run(const std::function<bool()>& question);
    void Abandon();

private:
    QObject* context_;
    std::mutex mutex_;
    std::condition_variable answered_;
    bool abandoned_ = false;
};

// A front end's prompts reached from the conversion's worker thread.
class UiThreadPrompts : public DocumentPrompts {
public:
    UiThreadPrompts(DocumentPrompts& inner, UiThreadCall& call) : inner_(inner), call_(call) {}
    bool ChooseSession(uint32_t& session) override;
    bool LocateMissingPart(std::string& path) override;
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override;
    // The user gave up on a question: the conversion ends as cancelled.
    bool GaveUp() const { return gaveUp_; }

private:
    bool Answered(bool answer) {
        if (!answer) gaveUp_ = true;
        return answer;
    }

    DocumentPrompts& inner_;
    UiThreadCall& call_;
    std::atomic<bool> gaveUp_{false};
};

class TCorvinImageProcessForm : public TISOConvertProgressForm {
    Q_OBJECT

public:
    // format: 0 ISO, 1 BIN/CUE, 2 NRG. prompts may be null: a source that
    // needs an answer then does not open.
    TCorvinImageProcessForm(QWidget* parent, const CorvinMultiLanguage& language, const QString& source,
                            const QString& target, int format, DocumentPrompts* prompts);
    ~TCorvinImageProcessForm() override;

    const QString SourcePath;
    const QString TargetPath;
    const int OutputFormat;

protected:
    void JobEnded(EngineErrorCode code) override;

private:
    const CorvinMultiLanguage& language_;
    UiThreadCall call_;
    std::unique_ptr<UiThreadPrompts> prompts_;
};
