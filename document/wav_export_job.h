// An audio track of a track image written out as a WAV file (CD audio: 44,100
// Hz, two channels, 16 bits), its frames copied as they are stored. The file
// appears only when whole: a read error or a cancel leaves no file (and an
// older file of that name as it was). Progress: Extracting events in frames.
#pragma once

#include <string>

#include "document/document_job.h"
#include "document/track_table.h"

class WavExportJob : public DocumentJob {
public:
    // table must outlive the job; track indexes its rows.
    WavExportJob(const TrackTable& table, size_t track, std::string target, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), table_(table), track_(track), target_(std::move(target)) {}
    ~WavExportJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override;

private:
    const TrackTable& table_;
    size_t track_;
    std::string target_;
};
