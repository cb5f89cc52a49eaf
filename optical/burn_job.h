// Burning an image file onto a recordable disc, and erasing a rewritable one:
// the job a burn dialog (or qcli) runs on a worker thread, with its settings,
// the events it reports, its cancel flag, its result codes and the drive
// command that made it fail. Built so far: erasing, plain 2048-byte-sector
// images onto CD-R and CD-RW (one track written at once) and onto DVD-R,
// DVD+R, DVD-RW and DVD+RW; CUE sheets with one BIN of 2352-byte frames onto
// CD-R and CD-RW (the session written at once with a cue sheet); track images
// (CCD, MDS, NRG, a CD-type UIF) onto CD-R and CD-RW one session at once after
// another. Other media end with kBurnFailed and no routine.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "optical/cdc_device.h"

class CorvinFile;
class CorvinImageFile;

// Result codes (0 only once the disc or session is closed).
enum BurnResult : int {
    kBurnOk = 0,
    kBurnFailed = 1,      // a drive command failed, the disc is unusable, or the run was cancelled
    kBurnOpenFailed = 2,  // the image does not open
    kBurnShortRead = 5,   // the image delivered fewer bytes than it claims
    kBurnNoSpace = 24,    // the image does not fit the disc
    kBurnNoImage = 26,    // no image-file object, or one this job cannot burn yet
};

// MMC profiles the dispatch knows.
namespace burnprofile {
inline constexpr uint16_t kCdR = 0x09, kCdRw = 0x0A, kDvdMinusR = 0x11, kDvdMinusRw = 0x13, kDvdMinusRwSeq = 0x14,
                          kDvdMinusRDl = 0x15, kDvdMinusRDlJump = 0x16, kDvdPlusRw = 0x1A, kDvdPlusR = 0x1B,
                          kDvdPlusRDl = 0x2B;
}

// The settings of one run; they do not change while it runs.
struct BurnSettings {
    _CDC_HANDLE1* drive = nullptr;
    uint32_t maxTransfer = kCdcDefaultMaxTransfer;
    std::string imagePath;
    bool erase = false;   // erase the disc instead of burning
    bool testWrite = false;
    bool finalize = false;  // no next session
    bool mode1 = true;      // data block type 8; else Mode 2 form 1 with its sub-header
    uint16_t writeSpeed = 0xFFFF;  // KB/s for SET CD SPEED; 0xFFFF: the drive's best
    // Zero sectors a DVD burn writes after the image before rounding down to
    // a whole ECC block.
    uint32_t dvdPadding = 160;
    // Bytes of the read-ahead ring between the image and the writes; 0
    // reads the image directly (the owner passes its cache preference).
    uint32_t ringBytes = 0;
};

// The drive command that failed a run.
struct BurnFailedCommand {
    bool present = false;
    std::string name;  // "WRITE(10)", "CLOSE TRACK/SESSION", ...
    int64_t lba = -1;  // where a write went, -1 for other commands
    CdcSense sense;    // what the drive answered; clear when it gave no sense
};

// What the job tells its owner. The calls come from the thread the job runs
// on; an owner with a user interface passes them to its own thread.
class BurnEvents {
public:
    virtual ~BurnEvents() = default;
    // The start of a burn or erase: false stops it with kBurnFailed.
    virtual bool StartOfRun() { return true; }
    virtual void Progress(uint64_t done, uint64_t total) { (void)done, (void)total; }
    virtual void Status(const std::string& text) { (void)text; }
    // A protected image asks for its password (failedTries wrong ones so
    // far); false gives up, and the image does not open.
    virtual bool Password(uint32_t failedTries, std::string& password) {
        (void)failedTries, (void)password;
        return false;
    }
    // A split image misses a part: false gives up, true after path was
    // replaced by one to try.
    virtual bool MissingPart(std::string& path) {
        (void)path;
        return false;
    }
    // Before a second session on a write-once DVD, whose later sessions
    // some readers do not see: false cancels the burn (kBurnFailed).
    virtual bool WriteOnceWarning() { return true; }
};

class BurnJob {
public:
    // Frames of the lead-in gap a CD track needs beside its data.
    static constexpr uint32_t kCdPregapFrames = 150;
    // Writes of one command are at most this long.
    static constexpr uint32_t kMaxWriteBytes = 65536;
    // DVD writes go in whole ECC blocks.
    static constexpr uint32_t kDvdEccBlocks = 16;
    // Raw CD frames and the cue sheet's track numbers.
    static constexpr uint32_t kCdFrame = 2352;
    static constexpr uint32_t kMaxCueTracks = 99;
    // Room a DVD+RW keeps after the image.
    static constexpr uint32_t kDvdPlusRwSpare = 150;

    BurnJob(const BurnSettings& settings, BurnEvents& events, std::atomic<bool>& cancel);
    ~BurnJob();
    BurnJob(const BurnJob&) = delete;
    BurnJob& operator=(const BurnJob&) = delete;

    // Runs the job on a thread of its own; Wait joins it.
    void Start();
    void Wait();
    // Runs the job on the calling thread.
    void Execute();

    int Result() const { return result_; }
    const BurnFailedCommand& FailedCommand() const { return failed_; }
    // The routine the dispatch chose ("erase", "cd-data", "cd-cue", "cd-track",
    // "dvd-r", "dvd+r", "dvd-rw", "dvd+rw"),
    // empty when none ran.
    const std::string& Routine() const { return routine_; }
    bool Cancelled() const { return cancel_.load(); }

private:
    void EraseDisc();
    void BurnFreshDisc();
    int BurnCueImage();
    int BurnTrackImage(CorvinImageFile& image);
    int BurnDataCd(CorvinFile& source, uint32_t sectors);
    int BurnDvd(CorvinFile& source, uint32_t sectors, uint16_t profile);
    int BurnDvdMinusRw(CorvinFile& source, uint32_t sectors);
    int BurnDvdPlusRw(CorvinFile& source, uint32_t sectors);
    int StreamingAndWrite(CorvinFile& source, uint32_t sectors, uint32_t total, bool eccBlocks);
    int WriteBlocks(CorvinFile& source, uint32_t sectors, uint32_t total, uint32_t perCommand);
    int SendPage(uint8_t writeType, uint8_t trackMode, uint8_t linkSize);
    // Records the failed command and answers kBurnFailed.
    int Fail(const char* name, int64_t lba = -1);
    // The image file's questions while it opens, passed to the events.
    static uint32_t AnswerImageQuery(CorvinFile* file, uint32_t request, void* data, void* answer);

    BurnSettings settings_;
    BurnEvents& events_;
    std::atomic<bool>& cancel_;
    std::thread thread_;
    int result_ = kBurnFailed;
    BurnFailedCommand failed_;
    std::string routine_;
};

