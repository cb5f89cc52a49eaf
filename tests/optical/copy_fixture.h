// Discs for the copy tests, made by real tools, and a copy job run to its end
// with a reporter that records what it heard.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "optical/disc_copy.h"
#include "tests/support/fixtures.h"

namespace opticaltest {

// A two-session data CD: session 1 an ISO by xorriso, session 2 a genisoimage
// -C/-M session over it, both in a CUE sheet with REM SESSION lines.
struct TwoSessionCd {
    std::filesystem::path cue, first, second, firstTree, secondTree;
    uint32_t secondStart = 0;  // block of session 2's track
};
TwoSessionCd MakeTwoSessionCd(const testsupport::ScratchDir& scratch);

// A mixed-mode CD: a data track (an ISO by xorriso), then two audio tracks of
// sox tones, one session.
struct MixedCd {
    std::filesystem::path cue, data, audio1, audio2;
};
MixedCd MakeMixedCd(const testsupport::ScratchDir& scratch);

// Audio made by sox: raw 16-bit stereo samples, whole 2352-byte frames.
std::filesystem::path MakeTone(const testsupport::ScratchDir& scratch, const std::string& name, int seconds,
                               int frequency);

struct RecordingReporter : CopyReporter {
    struct Call {
        bool full;
        uint32_t minimum, maximum, position;
    };
    std::vector<Call> calls;
    int asked = 0;
    bool confirm = true;
    uint32_t answer = 0;
    std::function<void(uint32_t)> onPosition;  // called with each position

    void SyncGauge(uint32_t minimum, uint32_t maximum, uint32_t position) override {
        calls.push_back({true, minimum, maximum, position});
        if (onPosition) onPosition(position);
    }
    void SyncGaugePosition(uint32_t position) override {
        calls.push_back({false, 0, 0, position});
        if (onPosition) onPosition(position);
    }
    bool SyncAskSession(const _Array<_CDC_TOC_DESC>&, uint32_t, uint32_t& chosen) override {
        ++asked;
        chosen = answer;
        return confirm;
    }
};

struct JobOutcome {
    int result = -1;
    int uifResult = 0;
    int64_t failedBlock = 0;
    bool cancelled = false;
};

// Runs one job on its own thread against drive 0 of the layer and waits.
JobOutcome RunJob(_CDC_HANDLE1* drive, int format, int mode, const std::string& output,
                  RecordingReporter& reporter, std::atomic<bool>* cancel = nullptr, uint32_t maxTransfer = 65536);

}  // namespace opticaltest

namespace opticaltest {
// Opens an image through the image-file factory, as the editor would, and
// reads it whole (the user data of the session it opens on).
std::vector<uint8_t> ReadThroughFactory(const std::filesystem::path& path);
}  // namespace opticaltest
