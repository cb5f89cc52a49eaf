// Converting an image file as a job (document/convert_image.h): each step is
// a Converting event (sectors done and total, the source's path), a failed
// attempt a diagnostic with its text, and a cancel stops the copy at its next
// step, leaving no output behind. A front end that shows the attempts as they
// happen passes its own listener, which is told everything as well.
#pragma once

#include <functional>
#include <string>

#include "document/convert_image.h"
#include "document/document_job.h"

class DocumentPrompts;

// A conversion other than the -conv one: source, target, listener, prompts.
using ConvertWriter =
    std::function<EngineErrorCode(const std::string&, const std::string&, ConvertListener&, DocumentPrompts*)>;

class ConvertJob : public DocumentJob {
public:
    ConvertJob(std::string source, std::string target, std::string format, DocumentPrompts* prompts = nullptr,
               ConvertListener* listener = nullptr, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), source_(std::move(source)), target_(std::move(target)),
          format_(std::move(format)), prompts_(prompts), listener_(listener) {}
    // Runs writer in place of the -conv conversion, with the same events.
    ConvertJob(ConvertWriter writer, std::string source, std::string target, DocumentPrompts* prompts,
               JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), source_(std::move(source)), target_(std::move(target)),
          prompts_(prompts), listener_(nullptr), writer_(std::move(writer)) {}
    ~ConvertJob() override { Wait(); }
    // The system's reason (errno) of the last failed attempt, 0 when none;
    // read once the job has ended.
    int SystemError() const { return systemError_; }

protected:
    EngineErrorCode Execute() override;

private:
    std::string source_;
    std::string target_;
    std::string format_;
    DocumentPrompts* prompts_;
    ConvertListener* listener_;
    ConvertWriter writer_;
    int systemError_ = 0;
};
