// Burning an image file or the open compilation onto a recordable disc,
// appending the changed compilation to the disc it was opened from, and
// erasing a rewritable one: the job a burn dialog (or qcli) runs on a worker
// thread, with its settings, the events it reports, its cancel flag, its
// result codes and the drive command that made it fail. Plain 2048-byte-sector
// sources go onto CD-R and CD-RW (one track written at once) and onto DVD-R,
// DVD+R, DVD-RW and DVD+RW; CUE sheets with one BIN of 2352-byte frames onto
// CD-R and CD-RW (the session written at once with a cue sheet); track images
// (CCD, MDS, NRG, a CD-type UIF) onto CD-R and CD-RW one session at once after
// another. Appends: a new session on CD-R/RW, DVD+R and DVD-R; on DVD-RW and
// DVD+RW the data after what is recorded and the volume descriptors rewritten.
// Other media end with kBurnFailed and no routine.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "byteio/sector_geometry.h"
#include "optical/cdc_device.h"

class AudioDiscSource;
class BurnCompilation;
class Mode2TrackSource;
class CorvinCDMemMgr;
class CorvinFile;
class CorvinImageFile;
struct _CDC_DISC_INFO;

// Result codes (0 only once the disc or session is closed).
enum BurnResult : int {
    kBurnOk = 0,
    kBurnFailed = 1,      // a drive command failed, the disc is unusable, or the run was cancelled
    kBurnOpenFailed = 2,  // the image does not open
    kBurnShortRead = 5,   // the image delivered fewer bytes than it claims
    kBurnNoSpace = 24,    // the image does not fit the disc
    kBurnNoImage = 26,    // no image-file object, or one this job cannot burn yet
    kBurnWrongDisc = 36,     // not the disc the compilation was opened from, or nothing new to write
    kBurnNoNextSession = 37, // the disc gives no address or room for more data
    kBurnNotModified = 39,   // an append of a compilation without changes
    kBurnDiscClosed = 40,    // an append to a write-once disc that is closed
    // A CUE sheet of more than one session: its sessions are not burned as
    // one, and no engine text says so (the owner gives its own).
    kBurnCueSessions = -20,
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
    // The open compilation, burned in place of imagePath when set; with
    // append, written after what the disc it was opened from holds.
    BurnCompilation* compilation = nullptr;
    bool append = false;
    // Where the layout of the compilation keeps its spill file (empty: the
    // engine's work base).
    std::string workFolder;
    // A Video CD burned track at once in place of an image (its temporary
    // files go to a work folder under workFolder).
    Mode2TrackSource* mode2Tracks = nullptr;
    // An audio disc burned session at once from its sector stream.
    AudioDiscSource* audioDisc = nullptr;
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
    // The steps that have no counts: FORMAT UNIT about to run on a
    // rewritable disc before it is written, and the session about to be
    // closed after the last write.
    virtual void Formatting() {}
    virtual void Closing() {}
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
    // some readers do not see: false cancels the burn (kBurnFailed, nothing
    // written, the disc left in the drive).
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
    static constexpr uint32_t kMaxCueTracks = 99;
    // Room a DVD+RW keeps after the image.
    static constexpr uint32_t kDvdPlusRwSpare = 150;
    // Blocks an erase writes over at the start of a formatted DVD+RW.
    static constexpr uint32_t kDvdPlusRwClearBlocks = 512;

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
    // "dvd-r", "dvd+r", "dvd-rw", "dvd+rw", "cd-append", "dvd-r-append",
    // "dvd+r-append", "dvd-rw-append", "dvd+rw-append"), empty when none ran.
    const std::string& Routine() const { return routine_; }
    bool Cancelled() const { return cancel_.load(); }

private:
    enum class DvdAppend { PlusR, MinusR, MinusRw, PlusRw };

    void EraseDisc();
    int ClearDvdPlusRw();
    void BurnFreshDisc();
    void ContinueMultisession();
    // The compilation laid out into the buffer (its first block set); 0 or
    // the layout's code.
    int LayOutCompilation(CorvinCDMemMgr& buffer);
    // The compilation laid out as an appended session from block `first` on,
    // padded with zero blocks when short; end: the block after it.
    // kBurnWrongDisc when it adds nothing.
    int LayOutSession(CorvinCDMemMgr& buffer, uint32_t first, uint64_t& end);
    int AppendCd(const _CDC_DISC_INFO& info);
    int AppendDvd(DvdAppend kind, const _CDC_DISC_INFO& info);
    int CheckDvdTracks(DvdAppend kind, const _CDC_DISC_INFO& info);
    int CheckDescriptors();
    int BurnCueImage();
    int BurnMode2Tracks(Mode2TrackSource& disc);
    int BurnAudioDisc(AudioDiscSource& disc);
    int WriteMode2Track(Mode2TrackSource& disc, uint32_t first, uint32_t length, uint32_t perCommand,
                        uint64_t& done, uint64_t total);
    int SendMode2Page();
    int BurnTrackImage(CorvinImageFile& image);
    int BurnDataCd(CorvinFile& source, uint32_t sectors);
    int BurnDvd(CorvinFile& source, uint32_t sectors, uint16_t profile);
    int BurnDvdMinusRw(CorvinFile& source, uint32_t sectors);
    int BurnDvdPlusRw(CorvinFile& source, uint32_t sectors);
    // Writes sectors of the source from its byte `from` at LBA first on, then
    // zeros up to total sectors.
    int StreamingAndWrite(CorvinFile& source, uint64_t from, uint32_t first, uint32_t sectors, uint32_t total,
                          bool eccBlocks);
    int WriteBlocks(CorvinFile& source, uint64_t from, uint32_t first, uint32_t sectors, uint32_t total,
                    uint32_t perCommand);
    uint32_t DvdBlocksPerCommand(bool eccBlocks) const;
    int SendPage(uint8_t writeType, uint8_t trackMode, uint8_t linkSize);
    // The head rezeroed and a CD-R or CD-RW in the drive; kBurnOk, or why not.
    int RequireWritableCd();
    // MODE SELECT of the session-at-once write parameters (a test write when
    // asked) with the next-session field given; kBurnOk or the failure.
    int SendSessionAtOncePage(uint8_t nextSession);
    // The same, then SET CD SPEED with the speed asked for.
    int StartSessionAtOnce(uint8_t nextSession);
    // Records the failed command and answers kBurnFailed.
    int Fail(const char* name, int64_t lba = -1);
    // A failed WRITE(10) of count blocks from lba, named by the block the
    // drive says failed when it names one inside the command.
    int FailWrite(int64_t lba, uint32_t count);
    // Records the failed command and answers code.
    int FailWith(int code, const char* name, int64_t lba = -1);
    // The image file's questions while it opens, passed to the events.
    static uint32_t AnswerImageQuery(CorvinFile* file, uint32_t request, void* data, void* answer);

    BurnSettings settings_;
    BurnEvents& events_;
    std::atomic<bool>& cancel_;
    std::thread thread_;
    int result_ = kBurnFailed;
    BurnFailedCommand failed_;
    std::string routine_;
    // Cleared where a run ends with the disc left in the drive.
    bool eject_ = true;
};

