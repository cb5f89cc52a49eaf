// Runs one export: the list of chosen records, in order, through an export
// object of the class the wizard picked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "marlow/devices/export_stream.h"

using TExportClass =
    std::function<std::unique_ptr<TExportStream>(TExportError onError, TExportProgress onProgress)>;

class TExportManager {
public:
    TExportManager(TExportError onError, TExportProgress onProgress);
    ~TExportManager();

    // Frees the current export object and makes a new one of the class; an
    // empty class leaves none.
    void SetExportClass(TExportClass exportClass);
    void SetList(const std::vector<TChosenItem>* list, int64_t total);
    // True when an export object exists and opened the target.
    bool Open(const TExportTarget& target);
    void Run();
    void Finish();
    bool IsStopped() const;
    void SetStopped(bool value);
    // While a question about the run is open: the export's writers write
    // nothing more (the run's own progress calls are held by the asker).
    // Neither waits.
    void HoldWriters();
    void ReleaseWriters();
    void Close();

    TExportStream* Exporter() const { return exporter_.get(); }
    const TExportTarget& Target() const { return target_; }

private:
    const std::vector<TChosenItem>* list_ = nullptr;
    int64_t total_ = 0;
    TExportTarget target_;
    TExportError onError_;
    TExportProgress onProgress_;
    std::unique_ptr<TExportStream> exporter_;
    TExportClass class_;
};
