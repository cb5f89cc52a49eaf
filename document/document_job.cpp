#include "document/document_job.h"

DocumentJob::~DocumentJob() {
    if (worker_.joinable()) worker_.join();
}

EngineErrorCode DocumentJob::Run() {
    result_ = Execute();
    // A job that stopped because it was asked to says so, whatever code the
    // step it stopped in gave.
    if (result_ != kErrSuccess && cancel_) result_ = kErrCancelled;
    return result_;
}

void DocumentJob::Start() {
    if (worker_.joinable()) return;
    worker_ = std::thread([this] { Run(); });
}

EngineErrorCode DocumentJob::Wait() {
    if (worker_.joinable()) worker_.join();
    return result_;
}

std::string DocumentJob::ResultText() const {
    if (result_ == kErrSuccess) return std::string();
    return EngineErrorText(result_).Text();
}

bool DocumentJob::Report(const JobProgress& event) {
    if (progress_) progress_(event);
    return cancel_;
}
