// Converting an image file the factory opens into a plain ISO, a BIN with its
// CUE sheet, or an NRG image. A converter tells its listener how it goes and
// returns 0 or the engine code of the failure; a protected source asks the
// prompts for its password.
#pragma once

#include <cstdint>
#include <string>

#include "byteio/engine_error.h"

class DocumentPrompts;

enum class ConvertFinish {
    Done,
    // A CUE sheet's or track image's raw sectors were copied as they read.
    SheetCopied,
};

class ConvertListener {
public:
    virtual ~ConvertListener() = default;
    // The data copy begins.
    virtual void Started() {}
    // Sectors done of total; false asks the conversion to stop.
    virtual bool Step(uint64_t done, uint64_t total) {
        (void)done;
        (void)total;
        return true;
    }
    // An attempt failed with code: before its data copy began, or during it;
    // reason is the system's own (an errno value) when a call on the target
    // failed, else 0; link names the link not followed (90), when known.
    virtual void Failed(EngineErrorCode code, bool started, int reason, const std::string& link) {
        (void)code;
        (void)started;
        (void)reason;
        (void)link;
    }
    virtual void Finished(ConvertFinish how) { (void)how; }
};

EngineErrorCode ConvertToIso(const std::string& source, const std::string& target, ConvertListener& listener,
                             DocumentPrompts* prompts);
EngineErrorCode ConvertToNrg(const std::string& source, const std::string& target, ConvertListener& listener,
                             DocumentPrompts* prompts);
// Writes the target with its extension replaced by "bin" and by "cue".
EngineErrorCode ConvertToCueBin(const std::string& source, const std::string& target, ConvertListener& listener,
                                DocumentPrompts* prompts);

// The BIN and CUE names of a target: everything after the last '.' replaced,
// or the extension appended when the name has no '.'.
std::string BinNameFor(const std::string& target);
std::string CueNameFor(const std::string& target);

// Converts source into format ("iso", "cue" or "nrg"). A data file whose
// descriptor lies beside it (.mdf and .mds, .img and .ccd, .bin and .cue) is
// converted through the descriptor, and read on its own only when the
// descriptor does not open.
EngineErrorCode ConvertImageFile(const std::string& source, const std::string& target, const std::string& format,
                                 ConvertListener& listener, DocumentPrompts* prompts);

// The conversion dialog's conversion: as ConvertImageFile, but a DMG image or
// an image holding an HFS or HFS+ volume is refused (65) before anything is
// opened.
EngineErrorCode ConvertNonAppleImageFile(const std::string& source, const std::string& target,
                                         const std::string& format, ConvertListener& listener,
                                         DocumentPrompts* prompts);
