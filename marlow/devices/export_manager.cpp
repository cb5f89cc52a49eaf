/*
 * Drives one export object through a run and forwards control calls to it. The order is
 * SetExportClass, SetList, Open, then Run; without an export object the control calls do nothing
 * and IsStopped answers true.
 */
#include "marlow/devices/export_manager.h"

TExportManager::TExportManager(TExportError onError, TExportProgress onProgress)
    : onError_(std::move(onError)), onProgress_(std::move(onProgress)) {}

TExportManager::~TExportManager() = default;

void TExportManager::SetExportClass(TExportClass exportClass) {
    // The old object is destroyed before the new one is made, so the two never exist together.
    exporter_.reset();
    class_ = std::move(exportClass);
    if (class_) exporter_ = class_(onError_, onProgress_);
}

void TExportManager::SetList(const std::vector<TChosenItem>* list, int64_t total) {
    // Only the pointer is kept: the caller's list must outlive Run.
    list_ = list;
    total_ = total;
}

bool TExportManager::Open(const TExportTarget& target) {
    target_ = target;
    return exporter_ && exporter_->Open(target) == 0;
}

void TExportManager::Run() {
    if (!exporter_) return;
    // Reports the end from its destructor, so the -1 arrives after EndBatch and also on the early
    // return or an exception.
    struct TEndReport {
        TExportManager* self;
        ~TEndReport() {
            if (self->onProgress_) self->onProgress_(-1, std::string(), kExportProgressKind);
        }
    } endReport{this};
    exporter_->SetTotal(total_);
    if (list_ == nullptr) return;
    exporter_->BeginBatch();
    for (const TChosenItem& item : *list_) {
        // A stop takes effect between items, and EndBatch still follows it.
        if (exporter_->IsStopped()) break;
        exporter_->ExportItem(item);
    }
    exporter_->EndBatch();
}

void TExportManager::Finish() {
    if (exporter_) exporter_->Stop();
}

bool TExportManager::IsStopped() const { return !exporter_ || exporter_->IsStopped(); }

void TExportManager::SetStopped(bool value) {
    if (exporter_) exporter_->SetStopped(value);
}

void TExportManager::HoldWriters() {
    if (exporter_) exporter_->HoldWriters();
}

void TExportManager::ReleaseWriters() {
    if (exporter_) exporter_->ReleaseWriters();
}

void TExportManager::Close() { exporter_.reset(); }
