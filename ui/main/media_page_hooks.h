// What the Video-CD and audio pages borrow from the dialogs: the extract
// dialog's answers, the runner of a save or extract job, and the burn
// dialogs. Tests put their own in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "document/document_job.h"

class AudioCdDocument;
class QWidget;
class VideoCdDocument;

struct MediaExtractChoice {
    std::string folder;
    bool overwrite = false;
    bool mp3 = false;         // audio: MP3 rather than WAV
    bool all = false;         // audio: every track rather than the selection
    bool openFolder = false;  // show the folder afterwards
};

struct MediaPageHooks {
    // Asks where to extract; false when the user cancelled. audio offers
    // the MP3 box and the all/selected choice (selected only when a row is
    // selected); a Video CD extracts its selected track only.
    std::function<bool(QWidget* parent, bool audio, bool hasSelection, MediaExtractChoice& choice)> askExtract;
    // Runs a job modally with its progress; its result code.
    using JobFactory = std::function<std::unique_ptr<DocumentJob>(JobProgressSink)>;
    std::function<EngineErrorCode(QWidget* parent, const JobFactory& makeJob)> runJob;
    // The burn dialogs of the two pages; empty: the burn commands stay off.
    std::function<void(QWidget* parent, VideoCdDocument& document)> burnVideoCd;
    std::function<void(QWidget* parent, AudioCdDocument& document)> burnAudioCd;
};

// The hooks in force (the real dialogs unless a test set its own).
MediaPageHooks& MediaHooks();
