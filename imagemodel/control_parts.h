// The parts of the image control that are neither the opened image nor the
// volume settings: how a save writes, and the hooks a job sets on the
// document while it runs. Bases of the control, like its other parts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "volumefs/volume_texts.h"

class QuarnellNodeObject;

// Told of what an extraction left out or changed (an entry it skipped, a
// name it had to make unique), with the text that says so.
using ExtractWarningCallback = void (*)(void* user, QuarnellNodeObject* node, const char* text);

struct SaveOptions {
    // Identical files stored once; Save As writes BIN.
    bool allocOnce = false;
    bool binOutput = false;
    // The identifier options the properties dialog keeps and a save follows;
    // kept while images are opened and closed.
    VolumeIdOptions volumeIdOptions;
    // The system's reason (an errno value) when the last save failed on a
    // write; 0 when it failed for another reason or did not fail.
    int lastSystemError = 0;
    // The host path the last save could not use: an added file it could not
    // read, the link to the image it did not follow, or the state folder its
    // undo journal could not be recorded in; empty when none.
    std::string lastFailedHostPath;

    // The first reason met stands: what failed after it follows from it.
    void NoteSystemError(int error) {
        if (error != 0 && lastSystemError == 0) lastSystemError = error;
    }
};

struct JobHooks {
    // Set by the user-interface thread, polled by the extraction worker,
    // the loaders of an open and the copy of a folder.
    std::atomic<bool> cancelRequested{false};
    // Told the count of entries an open has loaded (QuarnellControl::
    // LoadedEntryStops), on the loading thread.
    std::function<void(uint64_t entries)> loadWatcher;
    // Extraction's warnings go here; none: they are not told.
    ExtractWarningCallback extractWarning = nullptr;
    void* extractWarningUser = nullptr;
    // An added folder held the opened image file, which was left out.
    bool skippedOpenedImage = false;
};
