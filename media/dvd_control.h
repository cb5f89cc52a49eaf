// The DVD-Video document: an image whose root holds AUDIO_TS and VIDEO_TS
// with the video manager and title-set files, saved through the general
// writer and burned through the streamed layout, with every IFO, VOB and
// BUP file placed where the IFO headers say.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/quarnell_control.h"
#include "media/dvd_layout_plan.h"
#include "optical/burn_compilation.h"

class CorvinCDMemMgr;

class TCorvinDVDControl : public QuarnellControl {
public:
    TCorvinDVDControl() = default;
    ~TCorvinDVDControl() override = default;

    // Told before each host file is added (files added so far, how many
    // there are, its path); true stops the make.
    using AddStep = std::function<bool(uint64_t done, uint64_t total, const std::string& path)>;
    // A new image from the folder that holds the chosen VIDEO_TS.IFO, its
    // files found whatever the case of their names and named as players
    // look them up: 0; 10 the file does not open; 1 not a video manager IFO;
    // 124 the folder yields no title set; 77 step asked to stop; else the
    // error of adding it.
    int NewFromVideoTS(const std::string& videoTsIfo, const AddStep& step = {});
    // 0; 1 the image does not open or its VIDEO_TS.IFO is missing or not a
    // video manager; 46 not a DVD-Video structure.
    int OpenImage(const char* path, int forceGeneric, ImageQueryCallback query, void* queryOwner);

    int WriteImage(const char* path, SaveProgressCallback callback, void* user) override;
    // An opened DVD-Video image is never changed in place.
    int UpdateImage(SaveProgressCallback, void*) override { return kErrFailed; }
    // The layout of a burn into the stream buffer from its first block on.
    int SaveToStream(CorvinCDMemMgr* buffer, SaveProgressCallback callback, void* user);

    // The plan of the last write.
    std::vector<DVDLayoutEntry> layout;

private:
    int Plan();
};

// True when the control holds AUDIO_TS and VIDEO_TS folders at its root and
// a VIDEO_TS.IFO that begins "DVDVIDEO-VMG" (names and identifier compared
// without regard to case).
bool IsDVDVideoImage(QuarnellControl& control);

// The relay of one write: the caller's callback and what the layout hook
// learned while the writer ran.
struct DVDLayoutRelay {
    TCorvinDVDControl* document = nullptr;
    SaveProgressCallback callback = nullptr;
    void* user = nullptr;
    uint8_t callerPlaces = 0;  // the caller answered 42 to event 10
    CorvinCDMemMgr* stream = nullptr;
    bool failed = false;
};

uint32_t DVDWriteLayoutCallback(CorvinOuputControl* out, void* relay, uint32_t kind, uintptr_t a, uintptr_t b);
uint32_t DVDStreamLayoutCallback(CorvinOuputControl* out, void* relay, uint32_t kind, uintptr_t a, uintptr_t b);

// The DVD-Video document as a burn source.
class DvdCompilation : public BurnCompilation {
public:
    explicit DvdCompilation(TCorvinDVDControl& document) : document_(document) {}
    bool Modified() const override { return true; }
    CorvinFile* OpenedImage() const override { return nullptr; }
    int LayOut(CorvinCDMemMgr& buffer, SaveProgressCallback callback, void* user) override {
        return document_.SaveToStream(&buffer, callback, user);
    }

private:
    TCorvinDVDControl& document_;
};
