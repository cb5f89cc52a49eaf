// MP3 files as 16-bit stereo PCM: the MPEG frames between the ID3 tags,
// decoded by libmpg123 (a mono file gives the same samples on both
// channels), with a byte seek and the decoded length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media/audio_source.h"
#include "media/wave_probe.h"

struct mpg123_handle_struct;

// Where the MPEG data of a file lie once its tags are stepped over.
struct Mp3DataWindow {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint8_t id3v1[128] = {};  // first byte 0 when the file has no trailing tag
};

// The bytes of a possible ID3v2 header and a reader of single bytes at an
// offset: the window of a file of fileSize bytes. read answers false past
// the end or on an error; false here when the tags leave no data.
using Mp3ByteReader = bool (*)(void* user, uint64_t offset, void* out, size_t bytes);
bool LocateMp3Data(Mp3ByteReader read, void* user, uint64_t fileSize, Mp3DataWindow& out);

enum Mp3OpenResult : int {
    kMp3Ok = 0,
    kMp3AlreadyOpen = 1,
    kMp3CannotOpen = 2,
    kMp3DecoderError = 3,
};

class mp3binfile : public AudioSampleSource {
public:
    mp3binfile() = default;
    ~mp3binfile() override;
    mp3binfile(const mp3binfile&) = delete;
    mp3binfile& operator=(const mp3binfile&) = delete;

    int Open(const std::string& path);
    void Close();

    // Decodes the file's sound once and goes back to its start: false when
    // the decoder stops before the decoded length (a damaged file would fail
    // its save or burn midway) or when MPEG frames still follow where it
    // stopped (a stretch of damage the decoder could not step over, with
    // sound behind it). Bytes after the last frame that hold no frame
    // (padding, a lyrics or other tag) end the sound as a player ends it.
    bool DecodesToEnd() { return CheckDecode({}) == kMp3Whole; }
    // The same, telling step (decoded bytes, decoded length) after each
    // piece; a step that answers true stops the check.
    enum CheckResult { kMp3Whole, kMp3Damaged, kMp3CheckStopped };
    CheckResult CheckDecode(const std::function<bool(uint64_t done, uint64_t length)>& step);

    // An error of the decoder past the decoded length is the end of the
    // sound: it met the bytes after the last frame.
    int64_t Read(void* buffer, uint64_t bytes) override;
    bool Seek(uint64_t byte) override;
    uint64_t Length() const override { return length_; }

    uint8_t id3v1[128] = {};
    int32_t rate = 0;
    int32_t stereo = 0;  // the source's own channel layout

private:
    std::string path_;
    Mp3DataWindow where_;
    wavebinfile* window_ = nullptr;
    mpg123_handle_struct* decoder_ = nullptr;
    uint64_t length_ = 0;
    // The last read ended at a decoder error past the decoded length.
    bool stoppedInTail_ = false;
};
