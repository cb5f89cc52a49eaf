// The open compilation burned through the engine: a new compilation onto
// each blank medium is WriteImage's image; a compilation opened from a disc
// in an emulated recorder and changed gets its changes added to that disc,
// read back by xorriso and isoinfo from the new session with every old and
// new file whole and the isohybrid MBR kept; a disc swapped in for the
// opened one is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "optical/burn_compilation.h"
#include "optical/burn_job.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_track_queries.h"
#include "optical/raw_cd_image_file.h"
#include "platform/clock.h"
#include "tests/optical/optical_fixture.h"

namespace fs = std::filesystem;
using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

constexpr uint32_t kSector = 2048;
const char* const kMbr = "/usr/lib/ISOLINUX/isohdpfx.bin";
const char* const kIsolinux = "/usr/lib/ISOLINUX/isolinux.bin";

std::string Emudisc() { return std::string(QUARNELL_BIN_DIR) + "/emudisc"; }

// Answers the write-once warning as told and counts it.
class AppendEvents : public BurnEvents {
public:
    explicit AppendEvents(bool burnAnyway = true) : burnAnyway_(burnAnyway) {}
    bool WriteOnceWarning() override {
        ++warnings;
        return burnAnyway_;
    }
    int warnings = 0;

private:
    bool burnAnyway_;
};

struct Outcome {
    int result;
    std::string routine;
    bool cancelled;
    BurnFailedCommand failed;
};

// The document burned as the open compilation (appended with `append`).
Outcome RunJob(_CDC_HANDLE1* drive, QuarnellControl& document, bool append, BurnEvents& events,
               uint32_t maxTransfer = kCdcDefaultMaxTransfer, uint32_t ringBytes = 0) {
    DocumentCompilation compilation(document);
    std::atomic<bool> cancel{false};
    BurnSettings settings;
    settings.drive = drive;
    settings.maxTransfer = maxTransfer;
    settings.ringBytes = ringBytes;
    settings.compilation = &compilation;
    settings.append = append;
    BurnJob job(settings, events, cancel);
    job.Execute();
    return {job.Result(), job.Routine(), job.Cancelled(), job.FailedCommand()};
}

// A bootable isohybrid ISO of a text file and a file of a few hundred
// kilobytes: block 0 holds the MBR the appends must leave alone.
fs::path MakeFirstSession(const ScratchDir& scratch, const std::string& tag) {
    const fs::path src = scratch / ("first-" + tag);
    fs::create_directories(src / "sub");
    testsupport::WriteTextFile(src / "a.txt", "first session " + tag + "\n");
    testsupport::WriteFileBytes(src / "sub" / "b.bin", PatternBytes(300000 + tag.size() * 4096, 11));
    fs::copy_file(kIsolinux, src / "isolinux.bin");
    const fs::path iso = scratch / (tag + ".iso");
    EXPECT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -V " + ShellQuote("FIRST_" + tag) + " -isohybrid-mbr " + ShellQuote(kMbr) +
                         " -b isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table -o " +
                         ShellQuote(iso.string()) + " " + ShellQuote(src.string()))
                  .status,
              0);
    return iso;
}

// The image burned onto a blank disc of the medium kept in the store, its
// session left open for more.
void BurnFirstSession(const std::string& media, const fs::path& store, const fs::path& iso,
                      const std::string& options = "") {
    EmulatedLayer layer(",media=" + media + options + ",store=" + store.string());
    BurnSettings settings;
    settings.drive = layer.Handle(0);
    settings.imagePath = iso.string();
    BurnEvents events;
    std::atomic<bool> cancel{false};
    BurnJob job(settings, events, cancel);
    job.Execute();
    ASSERT_EQ(job.Result(), kBurnOk) << media;
}

// The document opened from the disc in drive `index`.
int OpenFromDrive(QuarnellControl& document, const EmulatedLayer& layer, int index) {
    const DevicePathBlock path = BuildDevicePathBlock(static_cast<uint32_t>(index), layer.Drives()[index].maxTransfer);
    return document.OpenImage(path.data(), 0, nullptr, nullptr);
}

// Every append starts from the bootable isohybrid image "one" burned onto
// a disc, and adds one text file to what it opens from it.
class BurnAppend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("xorriso"));
        ASSERT_TRUE(fs::exists(kMbr) && fs::exists(kIsolinux)) << "the isolinux package provides them";
        one_ = MakeFirstSession(scratch_, "one");
        added_ = scratch_ / "added.txt";
        testsupport::WriteTextFile(added_, "appended later\n");
    }

    // The document opened from the disc in drive `index` and the file added.
    void OpenAndAdd(QuarnellControl& document, const EmulatedLayer& layer, int index) const {
        ASSERT_EQ(OpenFromDrive(document, layer, index), 0);
        AddFile(document);
    }
    void AddFile(QuarnellControl& document) const {
        ASSERT_EQ(document.Root()->AddHostPath(added_.c_str(), nullptr), 0);
        document.SetModified(true);
    }

    ScratchDir scratch_;
    fs::path one_;
    fs::path added_;
};

std::string Dump(const std::string& drive, const fs::path& out) {
    fs::remove(out);
    EXPECT_EQ(RunCommand(Emudisc() + " " + ShellQuote(drive) + " dump iso " + ShellQuote(out.string())).status, 0);
    return out.string();
}

// The first block of the disc's last track, from READ TOC: the new session.
uint32_t LastTrackStart(_CDC_HANDLE1* drive) {
    std::vector<uint8_t> toc(1024, 0);
    EXPECT_TRUE(ScsiReadToc(drive, 0, 0, toc.data(), static_cast<uint32_t>(toc.size())));
    const uint32_t length = std::min<uint32_t>((toc[0] << 8 | toc[1]) + 2u, 1024);
    uint32_t start = 0;
    for (uint32_t at = 4; at + 8 <= length; at += 8)
        if (toc[at + 2] != 0xAA)
            start = uint32_t{toc[at + 4]} << 24 | uint32_t{toc[at + 5]} << 16 | uint32_t{toc[at + 6]} << 8 | toc[at + 7];
    return start;
}

std::string FileText(const fs::path& path) {
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A compilation opened from an appendable or rewritable disc and given a new
// file is appended; the new session, read by xorriso and isoinfo from its
// start, holds the old files and the new one, and the disc's first 16 blocks
// (the isohybrid MBR) are as they were.
TEST_F(BurnAppend, AChangedCompilationIsAddedToTheDiscItWasOpenedFrom) {
    REQUIRE_TOOL("isoinfo");
    const auto first = ReadFileBytes(one_);
    struct Row {
        const char* media;
        const char* routine;
        bool writeOnce;
        uint32_t maxTransfer = kCdcDefaultMaxTransfer;
        uint32_t ringBytes = 0;
    };
    // A drive that takes 4 blocks a command gets the rewritten descriptors
    // in pieces that small; the read-ahead ring reads the new session from
    // its first block on.
    for (const Row& row : {Row{"cd-r", "cd-append", false}, Row{"dvd+r", "dvd+r-append", true},
                           Row{"dvd-r", "dvd-r-append", true}, Row{"dvd-rw", "dvd-rw-append", false},
                           Row{"dvd+rw", "dvd+rw-append", false}, Row{"dvd+rw", "dvd+rw-append", false, 4 * kSector},
                           Row{"dvd-rw", "dvd-rw-append", false, 4 * kSector},
                           Row{"cd-r", "cd-append", false, kCdcDefaultMaxTransfer, 16 * kSector},
                           Row{"dvd-r", "dvd-r-append", true, kCdcDefaultMaxTransfer, 1 << 20}}) {
        const std::string tag = std::to_string(row.maxTransfer) + "-" + std::to_string(row.ringBytes);
        SCOPED_TRACE(std::string(row.media) + " " + tag);
        const fs::path store = scratch_ / (std::string(row.media) + tag + ".store");
        BurnFirstSession(row.media, store, one_);
        const std::string drive = ",media=" + std::string(row.media) + ",store=" + store.string();
        uint32_t start = 0;
        {
            EmulatedLayer layer(drive);
            QuarnellControl document;
            ASSERT_NO_FATAL_FAILURE(OpenAndAdd(document, layer, 0));
            AppendEvents events;
            const Outcome outcome = RunJob(layer.Handle(0), document, true, events, row.maxTransfer, row.ringBytes);
            EXPECT_EQ(outcome.result, kBurnOk);
            EXPECT_EQ(outcome.routine, row.routine);
            EXPECT_EQ(events.warnings, row.writeOnce ? 1 : 0);
            document.CloseImage();
            CdcStartStopUnit(layer.Handle(0), 0);
            const bool grown = std::string(row.media).find("rw") != std::string::npos && row.media[0] == 'd';
            start = grown ? 0 : LastTrackStart(layer.Handle(0));
        }
        if (std::string(row.media) != "dvd-rw" && std::string(row.media) != "dvd+rw") {
            EXPECT_GT(start, first.size() / kSector);
        }
        const std::string dump = Dump(drive, scratch_ / "dump.iso");
        const auto disc = ReadFileBytes(dump);
        ASSERT_GE(disc.size(), first.size());
        EXPECT_TRUE(std::equal(first.begin(), first.begin() + 16 * kSector, disc.begin())) << "system area";

        const std::string s = std::to_string(start);
        const std::string listing =
            RunCommand("isoinfo -R -f -T " + s + " -i " + ShellQuote(dump) + " 2>&1").output;
        for (const char* name : {"/a.txt", "/sub/b.bin", "/added.txt"})
            EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
        const fs::path out = scratch_ / ("out-" + std::string(row.media));
        ASSERT_EQ(RunCommand("xorriso -indev " + ShellQuote(dump) + " -load sbsector " + s +
                             " -osirrox on -extract / " + ShellQuote(out.string()) + " 2>&1")
                      .status,
                  0);
        EXPECT_EQ(FileText(out / "a.txt"), "first session one\n");
        EXPECT_EQ(ReadFileBytes(out / "sub" / "b.bin"), PatternBytes(300000 + 3 * 4096, 11));
        EXPECT_EQ(FileText(out / "added.txt"), "appended later\n");
    }
}

// The disc's first `bytes` read back with READ(10).
std::vector<uint8_t> ReadBack(_CDC_HANDLE1* drive, size_t bytes) {
    std::vector<uint8_t> back(bytes);
    for (uint32_t block = 0; size_t{block} * kSector < bytes; block += 16) {
        const size_t at = size_t{block} * kSector;
        const auto length = static_cast<uint32_t>(std::min<size_t>(16 * kSector, bytes - at));
        EXPECT_TRUE(CdcRead10(drive, block, length / kSector, back.data() + at, length)) << block;
    }
    return back;
}

// A new compilation, and one opened from an ISO file without changes, burned
// onto each blank medium: the disc holds WriteImage's image of it (the
// unchanged one: the file it was opened from), which isoinfo lists.
TEST(BurnCompilation, TheOpenCompilationOnEachMediumIsWriteImagesImage) {
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const fs::path src = scratch / "src";
    fs::create_directories(src / "sub");
    testsupport::WriteTextFile(src / "a.txt", "compiled\n");
    testsupport::WriteFileBytes(src / "sub" / "b.bin", PatternBytes(200000, 5));
    const fs::path opened = MakeIso(scratch, "opened.iso");
    // Both layouts stamp the same time.
    platform::FixCurrentTime(1700000000);
    struct Release {
        ~Release() { platform::ReleaseCurrentTime(); }
    } release;
    for (const char* media : {"cd-r", "cd-rw", "dvd-r", "dvd+r", "dvd-rw", "dvd+rw"}) {
        for (bool unchanged : {false, true}) {
            SCOPED_TRACE(std::string(media) + (unchanged ? " unchanged" : " new"));
            QuarnellControl document;
            if (unchanged) {
                ASSERT_EQ(document.OpenImage(opened.c_str(), 0, nullptr, nullptr), 0);
            } else {
                ASSERT_EQ(document.NewImage(), 0);
                document.SetJolietWanted(true);
                document.SwitchFileSystems([](FileSystemSet& f) { f.rockRidgeOn = true; });
                document.SetVolumeLabel("BURNED");
                document.Root()->name.SetText("BURNED");
                for (const auto& entry : fs::directory_iterator(src))
                    ASSERT_EQ(document.Root()->AddHostPath(entry.path().c_str(), nullptr), 0);
            }
            EmulatedLayer layer(",media=" + std::string(media));
            AppendEvents events;
            const Outcome outcome = RunJob(layer.Handle(0), document, false, events);
            ASSERT_EQ(outcome.result, kBurnOk);
            const fs::path image = scratch / (std::string(media) + ".iso");
            if (unchanged) {
                fs::copy_file(opened, image, fs::copy_options::overwrite_existing);
            } else {
                ASSERT_EQ(document.WriteImage(image.c_str(), nullptr, nullptr), 0);
            }
            const auto expected = ReadFileBytes(image);
            CdcStartStopUnit(layer.Handle(0), 0);
            const auto back = ReadBack(layer.Handle(0), expected.size());
            EXPECT_TRUE(back == expected);
            const fs::path copy = scratch / "back.iso";
            testsupport::WriteFileBytes(copy, back);
            const std::string listing = RunCommand("isoinfo -R -f -i " + ShellQuote(copy.string())).output;
            EXPECT_NE(listing.find(unchanged ? "/" : "/sub/b.bin"), std::string::npos) << listing;
            document.CloseImage();
        }
    }
}

// Opcodes of the commands that change a disc.
bool WroteOrClosed(const fs::path& log) {
    if (!fs::exists(log)) return false;
    const std::string text = "\n" + FileText(log);
    for (const char* op : {"\n2a", "\n5b", "\n53", "\n04", "\n5d", "\na1"})
        if (text.find(op) != std::string::npos) return true;
    return false;
}

// Drive 0 holds the disc the compilation was opened from, drive 1 another
// one of the same medium and track layout: the append to drive 1 is refused
// with 36 and sends it nothing that writes.
TEST_F(BurnAppend, ADiscSwappedForTheOpenedOneIsRefusedBeforeAnyWrite) {
    const fs::path two = MakeFirstSession(scratch_, "two");
    for (const char* media : {"cd-r", "dvd+r", "dvd-r", "dvd-rw", "dvd+rw"}) {
        SCOPED_TRACE(media);
        const fs::path opened = scratch_ / (std::string(media) + "-a.store");
        const fs::path other = scratch_ / (std::string(media) + "-b.store");
        const fs::path log = scratch_ / (std::string(media) + ".log");
        BurnFirstSession(media, opened, one_);
        BurnFirstSession(media, other, two);
        const std::string m = ",media=" + std::string(media);
        EmulatedLayer layer(m + ",store=" + opened.string() + ";" + m + ",store=" + other.string() + ",log=" + log.string());
        QuarnellControl document;
        ASSERT_NO_FATAL_FAILURE(OpenAndAdd(document, layer, 0));
        AppendEvents events;
        const Outcome outcome = RunJob(layer.Handle(1), document, true, events);
        EXPECT_EQ(outcome.result, kBurnWrongDisc);
        EXPECT_EQ(events.warnings, 0);
        EXPECT_FALSE(WroteOrClosed(log)) << FileText(log);
        document.CloseImage();
    }
}

// A drive fault in an append fails it with the command and the drive's sense,
// and closes nothing; on the rewritables the volume descriptors are still
// the old ones, so the disc reads as it did.
TEST_F(BurnAppend, DriveFaultsFailTheAppendWithTheCommandAndCloseNothing) {
    const auto first = ReadFileBytes(one_);
    struct Row {
        const char* media;
        const char* fault;
        const char* command;
    };
    const Row rows[] = {
        {"cd-r", "fail=5d", "SEND CUE SHEET"},
        {"cd-r", "writeerror=12000", "WRITE(10)"},
        {"dvd+r", "fail=5b", "CLOSE TRACK/SESSION"},
        {"dvd-r", "fail=53", "RESERVE TRACK"},
        {"dvd-rw", "fail=04", "FORMAT UNIT"},
        {"dvd-rw", "fail=35", "SYNCHRONIZE CACHE"},
        {"dvd+rw", "fail=2a", "WRITE(10)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.media) + " " + row.fault);
        const fs::path store = scratch_ / (std::string(row.media) + row.fault + ".store");
        const fs::path log = scratch_ / (std::string(row.media) + row.fault + ".log");
        BurnFirstSession(row.media, store, one_);
        EmulatedLayer layer(",media=" + std::string(row.media) + ",store=" + store.string() + "," + row.fault +
                            ",log=" + log.string());
        QuarnellControl document;
        ASSERT_NO_FATAL_FAILURE(OpenAndAdd(document, layer, 0));
        AppendEvents events;
        const Outcome outcome = RunJob(layer.Handle(0), document, true, events);
        EXPECT_EQ(outcome.result, kBurnFailed);
        EXPECT_EQ(outcome.failed.name, row.command);
        EXPECT_TRUE(outcome.failed.sense.Is(3, 0x0C, 0));
        const std::string commands = "\n" + FileText(log);
        for (size_t at = commands.find("\n5b"); at != std::string::npos; at = commands.find("\n5b", at + 1))
            EXPECT_NE(commands.substr(at, commands.find('\n', at + 1) - at).find("sense"), std::string::npos);
        document.CloseImage();
        CdcStartStopUnit(layer.Handle(0), 0);
        const auto descriptors = ReadBack(layer.Handle(0), 20 * kSector);
        EXPECT_TRUE(std::equal(descriptors.begin(), descriptors.end(), first.begin())) << "the old volume";
    }
}

// A DVD+RW whose volume claims more blocks than the disc says are recorded:
// new data at the next writable address would land on files of the volume,
// so the append is refused (37) before anything is written.
TEST_F(BurnAppend, ARewritableWhoseVolumeReachesPastItsDataIsNotAppendedTo) {
    auto bytes = ReadFileBytes(one_);
    // Volume space size, both byte orders, in the primary descriptor.
    const uint32_t claimed = static_cast<uint32_t>(bytes.size() / kSector) + 1000;
    for (int i = 0; i < 4; ++i) {
        bytes[16 * kSector + 80 + i] = static_cast<uint8_t>(claimed >> (8 * i));
        bytes[16 * kSector + 87 - i] = static_cast<uint8_t>(claimed >> (8 * i));
    }
    const fs::path patched = scratch_ / "patched.iso";
    testsupport::WriteFileBytes(patched, bytes);
    const fs::path log = scratch_ / "drive.log";
    EmulatedLayer layer(patched.string() + ",media=dvd+rw,log=" + log.string());
    QuarnellControl document;
    ASSERT_NO_FATAL_FAILURE(OpenAndAdd(document, layer, 0));
    AppendEvents events;
    const Outcome outcome = RunJob(layer.Handle(0), document, true, events);
    EXPECT_EQ(outcome.result, kBurnNoNextSession);
    EXPECT_FALSE(WroteOrClosed(log)) << FileText(log);
    document.CloseImage();
}

// What an append does short of writing: nothing to add, a closed disc, the
// write-once warning cancelled (the disc stays in, nothing written), a blank
// disc in the drive (the whole compilation burned as a new disc).
TEST_F(BurnAppend, OutcomesShortOfAnAppend) {
    struct Row {
        const char* name;
        const char* media;
        bool modified;
        bool burnAnyway;
        bool closeFirst;   // the disc closed after the document was opened
        bool blankSecond;  // the append goes to a blank disc
        int result;
        const char* routine;
        bool written;
        const char* options = "";
    };
    const Row rows[] = {
        {"unchanged", "dvd+r", false, true, false, false, kBurnNotModified, "", false},
        {"closed", "dvd-r", true, true, true, false, kBurnDiscClosed, "dvd-r-append", false},
        {"closed cd", "cd-r", true, true, true, false, kBurnDiscClosed, "cd-append", false},
        {"warning cancelled", "dvd+r", true, false, false, false, kBurnFailed, "dvd+r-append", false},
        {"blank disc", "dvd+r", true, true, false, true, kBurnOk, "dvd+r", true},
        // The first session takes 672 blocks, the smallest second one 448.
        {"no room", "dvd+r", true, true, false, false, kBurnNoSpace, "dvd+r-append", false, ",capacity=1000"},
        {"no room cd", "cd-r", true, true, false, false, kBurnNoSpace, "cd-append", false, ",capacity=12000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path store = scratch_ / (std::string(row.name) + ".store");
        const fs::path log = scratch_ / (std::string(row.name) + ".log");
        if (row.closeFirst) {
            // The same image as a closed session.
            fs::remove(store);
        } else {
            BurnFirstSession(row.media, store, one_, row.options);
        }
        const std::string m = ",media=" + std::string(row.media) + row.options;
        const std::string opened = row.closeFirst ? one_.string() + m + ",final" : m + ",store=" + store.string();
        EmulatedLayer layer(row.blankSecond ? opened + ";" + m + ",log=" + log.string() : opened + ",log=" + log.string());
        QuarnellControl document;
        ASSERT_EQ(OpenFromDrive(document, layer, 0), 0);
        if (row.modified) {
            ASSERT_NO_FATAL_FAILURE(AddFile(document));
        }
        AppendEvents events(row.burnAnyway);
        // The second drive stands for the first with a blank disc put in.
        _CDC_HANDLE1* drive = layer.Handle(row.blankSecond ? 1 : 0);
        const Outcome outcome = RunJob(drive, document, true, events);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.routine, row.routine);
        EXPECT_EQ(WroteOrClosed(log), row.written) << (fs::exists(log) ? FileText(log) : "");
        if (!row.burnAnyway) {
            EXPECT_TRUE(outcome.cancelled);
            bool ready = false;
            EXPECT_TRUE(CdcTestUnitReady(drive, ready));
            EXPECT_TRUE(ready) << "the disc stays in the drive";
        }
        document.CloseImage();
    }
}

}  // namespace
