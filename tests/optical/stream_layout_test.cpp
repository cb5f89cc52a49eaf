// The streamed layout: read from block 0 the stream buffer holds WriteImage's
// file byte for byte, directly and through the read-ahead ring; a session laid
// out at S and appended to its disc reads with isoinfo and xorriso; every
// failure a burn must see reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_edit.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "optical/cd_mem_mgr.h"
#include "optical/file_cache.h"
#include "optical/stream_layout.h"
#include "optical/stream_sources.h"
#include "platform/clock.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::WriteTextFile;

constexpr uint32_t kBlock = 2048;
constexpr int64_t kFixedTime = 1700000000;
constexpr uint32_t kRingBytes = 96 * 1024;
constexpr const char* kIsolinux = "/usr/lib/ISOLINUX/isolinux.bin";

enum class Boot { None, Isolinux, Floppy, HardDisk };

// Reads the buffer from byte `from` to its end, in pieces or through a ring;
// false when a read came short.
bool ReadBuffer(CorvinCDMemMgr& buffer, uint64_t from, uint32_t ringBytes, std::vector<uint8_t>& out) {
    out.assign(buffer.size > from ? buffer.size - from : 0, 0);
    if (ringBytes) {
        _FILE_CACHE* ring = FileCacheCreate(&buffer, ringBytes, from, 0);
        if (!ring) return false;
        const uint32_t got = FileCacheRead(ring, out.data(), static_cast<uint32_t>(out.size()));
        FileCacheDestroy(ring);
        return got == out.size();
    }
    buffer.Seek(static_cast<uint32_t>(from), static_cast<int32_t>(from >> 32), 0);
    size_t done = 0;
    while (done < out.size()) {
        const uint32_t want = static_cast<uint32_t>(std::min<size_t>(out.size() - done, 300000));
        const uint32_t got = buffer.Read(out.data() + done, want);
        done += got;
        if (got != want) return false;
    }
    return true;
}

struct Reports {
    std::vector<uint32_t> kinds;
    std::vector<std::pair<int, QuarnellNodeObject*>> errors;
    bool placeSelf = false;
};

uint32_t Record(CorvinOuputControl* out, void* user, uint32_t kind, uintptr_t value, uintptr_t extra) {
    auto* r = static_cast<Reports*>(user);
    if (kind != kSaveProgress && kind != kSaveNode) r->kinds.push_back(kind);
    if (kind == kSaveError) r->errors.push_back({static_cast<int>(value), reinterpret_cast<QuarnellNodeObject*>(extra)});
    if (!r->placeSelf) return 0;
    if (kind == kSaveLayoutStart) return kSaveLayoutAccepted;
    if (kind == kSaveLayoutPlace) {
        // The caller places every file itself, a block apart, from the end.
        auto* request = reinterpret_cast<_LAYOUT_PLACE*>(value);
        SectorRun* run = nullptr;
        if (out->Allocator()->Allocate(&run, &request->sector, (request->size + kBlock - 1) / kBlock + 1) != 0)
            return 0;
        ++request->sector;
        request->run = run;
        return kSaveLayoutAccepted;
    }
    return 0;
}

class StreamLayout : public ::testing::Test {
protected:
    // Each test makes its own fixtures: the tests run in processes of their
    // own, side by side.
    void SetUp() override {
        root_ = std::make_unique<testsupport::ScratchDir>();
        setenv("QUARNELL_CONFIG_DIR", (root_->path() / "config").c_str(), 1);
        platform::FixCurrentTime(kFixedTime);
        const fs::path tree = Tree();
        // Deep folders, a name long enough for a Rock Ridge continuation
        // area, empty files, a hard link and a copy.
        fs::path deep = tree;
        for (int i = 0; i < 10; ++i) deep /= "level" + std::to_string(i);
        fs::create_directories(deep);
        WriteTextFile(deep / "bottom.txt", "at the bottom\n");
        const std::string longName(180, 'n');
        fs::create_directories(tree / (longName + "_dir"));
        WriteTextFile(tree / (longName + "_dir") / (longName + ".txt"), "long\n");
        WriteTextFile(tree / "Mixed Case Name.TXT", std::string(5000, 'm'));
        WriteTextFile(tree / "empty", "");
        fs::create_directories(tree / "sub");
        WriteTextFile(tree / "sub" / "empty2", "");
        std::string odd(2 * kBlock + 17, '\0');
        for (size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<char>(i * 7 + 3);
        WriteTextFile(tree / "odd.bin", odd);
        fs::create_hard_link(tree / "odd.bin", tree / "sub" / "hard.bin");
        WriteTextFile(tree / "sub" / "copy.bin", odd);

        const fs::path boot = Boots();
        fs::create_directories(boot);
        RunCommand("mkfs.fat -C " + ShellQuote((boot / "floppy.img").string()) + " 1440 >/dev/null");
        // A hard-disk image: one partition in its MBR.
        RunCommand("truncate -s 1M " + ShellQuote((boot / "disk.img").string()) + " && printf 'start=63,type=6\\n' | "
                   "sfdisk -q " + ShellQuote((boot / "disk.img").string()) + " >/dev/null 2>&1");
    }
    void TearDown() override {
        platform::ReleaseCurrentTime();
        root_.reset();
    }

    fs::path Tree() const { return root_->path() / "tree"; }
    fs::path Boots() const { return root_->path() / "boot"; }

    static void AddPath(QuarnellControl& c, const fs::path& path) {
        for (const NodeEditResult& r : AddHostEntries(c.Root(), path.string(), std::string(), nullptr))
            ASSERT_EQ(r.code, 0) << r.name;
    }

    int SetBoot(QuarnellControl& c, Boot boot) const {
        switch (boot) {
        case Boot::None: return 0;
        case Boot::Isolinux: return c.SetBootImage(kIsolinux, 0, 0, 4);
        case Boot::Floppy: return c.SetBootImage((Boots() / "floppy.img").c_str(), 2, 0, 1);
        case Boot::HardDisk: return c.SetBootImage((Boots() / "disk.img").c_str(), 4, 0, 1);
        }
        return 1;
    }

    // WriteImage's file.
    std::vector<uint8_t> Written(QuarnellControl& c, const std::string& name) {
        const fs::path path = root_->path() / name;
        EXPECT_EQ(c.WriteImage(path.c_str(), nullptr, nullptr), 0);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        fs::remove(path);
        return bytes;
    }

    std::unique_ptr<testsupport::ScratchDir> root_;
};

// Every switch combination the layout branches on, over one tree; level,
// name case and the same-file option rotate over the rest so each value
// meets every boot form.
struct Combination {
    bool joliet;
    bool rockRidge;
    uint32_t level;
    Boot boot;
    uint32_t nameCase;
    bool allocOnce;
};

std::vector<Combination> AllCombinations() {
    std::vector<Combination> all;
    uint32_t rotate = 0;
    for (bool joliet : {false, true})
        for (bool rockRidge : {false, true})
            for (Boot boot : {Boot::None, Boot::Isolinux, Boot::Floppy, Boot::HardDisk})
                for (uint32_t level : {0u, 1u, 2u}) {
                    all.push_back({joliet, rockRidge, level, boot, rotate % 3, (rotate / 3) % 2 == 0});
                    ++rotate;
                }
    return all;
}

class StreamEqualsImage : public StreamLayout, public ::testing::WithParamInterface<Combination> {};

TEST_P(StreamEqualsImage, SameBytesDirectAndThroughTheRing) {
    const Combination& p = GetParam();
    QuarnellControl c;
    ASSERT_EQ(c.NewImage(), 0);
    c.SetJolietWanted(p.joliet);
    c.SwitchFileSystems([&](FileSystemSet& f) { f.rockRidgeOn = p.rockRidge; });
    c.SetIsoLevel(p.level);
    c.SetNameCase(p.nameCase);
    c.SetAllocOnce(p.allocOnce);
    ASSERT_NO_FATAL_FAILURE(AddPath(c, Tree()));
    ASSERT_EQ(SetBoot(c, p.boot), 0);

    auto buffer = std::make_unique<CorvinCDMemMgr>(kBlock, root_->path().c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
    ASSERT_EQ(LayOutToStream(c, buffer.get(), nullptr, nullptr), 0);
    std::vector<uint8_t> direct, ringed;
    ASSERT_TRUE(ReadBuffer(*buffer, 0, 0, direct));
    ASSERT_TRUE(ReadBuffer(*buffer, 0, kRingBytes, ringed));
    const std::vector<uint8_t> image = Written(c, "equal.iso");
    ASSERT_EQ(direct.size(), image.size());
    EXPECT_TRUE(direct == image);
    EXPECT_TRUE(ringed == image);
}

std::string CombinationName(const ::testing::TestParamInfo<Combination>& info) {
    static const char* boots[] = {"NoBoot", "Isolinux", "Floppy", "HardDisk"};
    const Combination& p = info.param;
    return std::string(p.joliet ? "Joliet" : "NoJoliet") + (p.rockRidge ? "RR" : "NoRR") + "L" +
           std::to_string(p.level + 1) + boots[static_cast<int>(p.boot)] + "Case" + std::to_string(p.nameCase) +
           (p.allocOnce ? "Once" : "Each");
}

INSTANTIATE_TEST_SUITE_P(Combinations, StreamEqualsImage, ::testing::ValuesIn(AllCombinations()), CombinationName);

// What real readers make of a streamed, bootable image with Rock Ridge.
TEST_F(StreamLayout, RealReadersSeeTheTreeAndTheBootImage) {
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("7z");
    QuarnellControl c;
    ASSERT_EQ(c.NewImage(), 0);
    c.SetJolietWanted(true);
    c.SwitchFileSystems([](FileSystemSet& f) { f.rockRidgeOn = true; });
    ASSERT_NO_FATAL_FAILURE(AddPath(c, Tree()));
    ASSERT_EQ(SetBoot(c, Boot::Isolinux), 0);
    CorvinCDMemMgr buffer(kBlock, root_->path().c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
    ASSERT_EQ(LayOutToStream(c, &buffer, nullptr, nullptr), 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadBuffer(buffer, 0, 0, bytes));
    const fs::path iso = root_->path() / "readers.iso";
    testsupport::WriteFileBytes(iso, bytes);

    const std::string q = ShellQuote(iso.string());
    const std::string longName(180, 'n');
    auto rr = RunCommand("isoinfo -R -l -i " + q);
    EXPECT_NE(rr.output.find(longName + ".txt"), std::string::npos);
    EXPECT_NE(rr.output.find("bottom.txt"), std::string::npos);
    auto found = RunCommand("xorriso -indev " + q + " -find / -type f 2>/dev/null");
    EXPECT_NE(found.output.find("/tree/sub/hard.bin"), std::string::npos);
    auto torito = RunCommand("xorriso -indev " + q + " -report_el_torito plain 2>/dev/null");
    EXPECT_NE(torito.output.find("El Torito boot img :   1  BIOS  y   none  0x0000"), std::string::npos)
        << torito.output;
    const fs::path out = root_->path() / "x7";
    auto x = RunCommand("7z x -y -o" + ShellQuote(out.string()) + " " + q + " >/dev/null");
    ASSERT_EQ(x.status, 0);
    EXPECT_EQ(ReadFileBytes(out / "tree" / "sub" / "copy.bin"), ReadFileBytes(Tree() / "odd.bin"));
}

// Documents opened from images other tools made, then edited: WriteImage
// lays them out afresh and the stream must match it.
TEST_F(StreamLayout, EditedDocumentsOfOtherToolsImages) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    const fs::path src = root_->path() / "src";
    fs::create_directories(src / "boot");
    fs::copy_file(kIsolinux, src / "boot" / "isolinux.bin", fs::copy_options::overwrite_existing);
    WriteTextFile(src / "keep.txt", std::string(9000, 'k'));
    WriteTextFile(src / "drop.txt", "dropped\n");
    fs::create_directories(src / "dir");
    WriteTextFile(src / "dir" / "inner.txt", "inner\n");
    const std::string s = ShellQuote(src.string());
    const std::string boot = " -b boot/isolinux.bin -c boot/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table ";
    struct Maker {
        std::string name, command;
    } makers[] = {
        {"xorriso.iso", "xorriso -as mkisofs -quiet -R -J -o "},
        {"xorriso-boot.iso", "xorriso -as mkisofs -quiet -R -J" + boot + "-o "},
        {"genisoimage.iso", "genisoimage -quiet -R -J -o "},
        {"genisoimage-boot.iso", "genisoimage -quiet -R -J" + boot + "-o "},
        // Opened through its UDF tree: the files' data are read through it.
        {"genisoimage-udf.iso", "genisoimage -quiet -udf -J -o "},
        // Opened through its HFS tree, the same way.
        {"genisoimage-hfs.iso", "genisoimage -quiet -hfs -J -o "},
    };
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.name);
        const fs::path iso = root_->path() / m.name;
        ASSERT_EQ(RunCommand(m.command + ShellQuote(iso.string()) + " " + s + " 2>/dev/null").status, 0);
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(iso.c_str(), 0, nullptr, nullptr), 0);
        // Saved as ISO 9660 and Joliet: UDF is not written by this layout yet,
        // and an Apple volume's headers carry the time of each save.
        c.SwitchFileSystems([](FileSystemSet& f) { f.udfOn = f.hfsOn = f.hfsPlusOn = false; });
        ASSERT_EQ(c.Root()->RemoveChild(c.Root()->FindChild("drop.txt")), 0);
        ASSERT_NO_FATAL_FAILURE(AddPath(c, Tree() / "odd.bin"));
        CorvinCDMemMgr buffer(kBlock, root_->path().c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
        ASSERT_EQ(LayOutToStream(c, &buffer, nullptr, nullptr), 0);
        // The kept files are read from the image when the buffer is read.
        const CDRunSourceCallback expected =
            m.name.find("udf") != std::string::npos || m.name.find("hfs") != std::string::npos ? NodeFileDataSource
                                                                                                : ImageSectorSource;
        bool bound = false;
        for (uint32_t b = 0; b < buffer.size / kBlock && !bound;) {
            const _CD_RUN* run = buffer.RunAt(b);
            bound = run->sourceKind == kRunSourceCallback && run->callback == expected;
            b = run->firstBlock + run->blockCount;
        }
        EXPECT_TRUE(bound);
        std::vector<uint8_t> direct, ringed;
        ASSERT_TRUE(ReadBuffer(buffer, 0, 0, direct));
        ASSERT_TRUE(ReadBuffer(buffer, 0, kRingBytes, ringed));
        const std::vector<uint8_t> image = Written(c, "edited.iso");
        ASSERT_EQ(direct.size(), image.size());
        EXPECT_TRUE(direct == image);
        EXPECT_TRUE(ringed == image);
    }
}

// A caller that places the files itself (kinds 10, 11, 12) gets the same
// image from both sinks, and the kinds in their order.
TEST_F(StreamLayout, CallerPlacementIsFollowed) {
    QuarnellControl c;
    ASSERT_EQ(c.NewImage(), 0);
    ASSERT_NO_FATAL_FAILURE(AddPath(c, Tree()));
    Reports streamed, written;
    streamed.placeSelf = written.placeSelf = true;
    CorvinCDMemMgr buffer(kBlock, root_->path().c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
    ASSERT_EQ(LayOutToStream(c, &buffer, Record, &streamed), 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadBuffer(buffer, 0, 0, bytes));
    const fs::path path = root_->path() / "placed.iso";
    ASSERT_EQ(c.WriteImage(path.c_str(), Record, &written), 0);
    EXPECT_TRUE(bytes == ReadFileBytes(path));
    ASSERT_GE(streamed.kinds.size(), 3u);
    EXPECT_EQ(streamed.kinds.front(), kSaveLayoutStart);
    EXPECT_EQ(streamed.kinds.back(), kSaveLayoutEnd);
    EXPECT_EQ(streamed.kinds[streamed.kinds.size() - 2], kSaveComputingCrc);
    // Files with data: bottom, long, mixed, odd, hard, copy.
    EXPECT_EQ(std::count(streamed.kinds.begin(), streamed.kinds.end(), kSaveLayoutPlace), 6);
    EXPECT_EQ(std::count(streamed.kinds.begin(), streamed.kinds.end(), kSaveObject), 0);
}

// A session appended to the disc the document came from: the new tree over
// the old files, which keep their sectors; read at S by real readers.
TEST_F(StreamLayout, SessionAppendedAtS) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    const fs::path src = root_->path() / "session-src";
    fs::create_directories(src / "dir");
    WriteTextFile(src / "old.txt", std::string(10000, 'o'));
    WriteTextFile(src / "dir" / "old2.txt", "second old file\n");
    fs::copy_file(kIsolinux, src / "isolinux.bin");
    const fs::path disc = root_->path() / "session.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -b isolinux.bin -c boot.cat -no-emul-boot "
                         "-boot-load-size 4 -boot-info-table -o " +
                         ShellQuote(disc.string()) + " " + ShellQuote(src.string()) + " 2>/dev/null")
                  .status,
              0);
    const uint64_t oldBytes = fs::file_size(disc);
    // The next session starts behind the old one, on a 16-block boundary.
    const uint32_t start = static_cast<uint32_t>((oldBytes / kBlock + 15) / 16 * 16 + 16);
    const auto lba = [&](const std::string& extra) {
        return RunCommand("xorriso -indev " + ShellQuote(disc.string()) + extra +
                          " -find /old.txt -exec report_lba -- 2>/dev/null | grep -o 'File data lba: *[0-9]*'")
            .output;
    };
    const std::string oldLba = lba("");
    ASSERT_FALSE(oldLba.empty());
    // Without a boot file of its own the session keeps the disc's boot record.
    const auto bootImage = [&](const std::string& extra) {
        return RunCommand("xorriso -indev " + ShellQuote(disc.string()) + extra +
                          " -report_el_torito plain 2>/dev/null | grep 'El Torito boot img'")
            .output;
    };
    const std::string oldBoot = bootImage("");
    ASSERT_FALSE(oldBoot.empty());

    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(disc.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(AddPath(c, Tree() / "odd.bin"));
    CorvinCDMemMgr buffer(kBlock, root_->path().c_str(), start, CorvinCDMemMgr::kDefaultEndBlock);
    ASSERT_EQ(LayOutToStream(c, &buffer, nullptr, nullptr), 0);
    std::vector<uint8_t> session;
    ASSERT_TRUE(ReadBuffer(buffer, uint64_t(start) * kBlock, kRingBytes, session));
    // No run of the buffer holds data of the old session.
    for (uint32_t block = start; block < buffer.size / kBlock;) {
        const _CD_RUN* run = buffer.RunAt(block);
        ASSERT_NE(run, nullptr);
        EXPECT_GE(run->firstBlock, start);
        block = run->firstBlock + run->blockCount;
    }
    c.CloseImage();

    fs::resize_file(disc, uint64_t(start) * kBlock);
    {
        FILE* f = std::fopen(disc.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(session.data(), 1, session.size(), f), session.size());
        std::fclose(f);
    }
    const std::string q = ShellQuote(disc.string());
    auto listing = RunCommand("isoinfo -R -l -i " + q + " -T " + std::to_string(start));
    EXPECT_NE(listing.output.find("odd.bin"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("old2.txt"), std::string::npos);
    EXPECT_EQ(lba(" -load sbsector " + std::to_string(start)), oldLba);
    EXPECT_EQ(bootImage(" -load sbsector " + std::to_string(start)), oldBoot);
    const fs::path out = root_->path() / "session-out";
    fs::create_directories(out);
    ASSERT_EQ(RunCommand("xorriso -osirrox on -indev " + q + " -load sbsector " + std::to_string(start) +
                         " -extract /odd.bin " + ShellQuote((out / "odd.bin").string()) + " -extract /old.txt " +
                         ShellQuote((out / "old.txt").string()) + " 2>/dev/null >/dev/null")
                  .status,
              0);
    EXPECT_EQ(ReadFileBytes(out / "odd.bin"), ReadFileBytes(Tree() / "odd.bin"));
    EXPECT_EQ(ReadFileBytes(out / "old.txt"), ReadFileBytes(src / "old.txt"));
}

// The grow flag (an overwritable disc continued in place): the descriptor
// blocks, copied to block 16, give the new tree over the old files; 38 when
// old data lie where the larger descriptor set must go; 402 for HFS at S.
TEST_F(StreamLayout, GrowFlagDescriptorsAndRefusals) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    const fs::path src = root_->path() / "grow-src";
    fs::create_directories(src);
    WriteTextFile(src / "old.txt", "old file\n");
    const fs::path disc = root_->path() / "grow.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -o " + ShellQuote(disc.string()) + " " +
                         ShellQuote(src.string()) + " 2>/dev/null")
                  .status,
              0);
    const uint32_t start = static_cast<uint32_t>((fs::file_size(disc) / kBlock + 15) / 16 * 16);

    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(disc.c_str(), 0, nullptr, nullptr), 0);
    c.SetJolietWanted(true);
    ASSERT_NO_FATAL_FAILURE(AddPath(c, Tree() / "odd.bin"));
    {
        CorvinCDMemMgr buffer(kBlock, root_->path().c_str(), start, CorvinCDMemMgr::kDefaultEndBlock);
        c.SwitchFileSystems([](FileSystemSet& f) { f.hfsOn = true; });
        EXPECT_EQ(LayOutToStream(c, &buffer, nullptr, nullptr), kErrHfsMultiSession);
        EXPECT_EQ(buffer.UsedBlocks(), 0u);
        c.SwitchFileSystems([](FileSystemSet& f) { f.hfsOn = false; });
    }
    CorvinCDMemMgr buffer(kBlock, root_->path().c_str(), start, CorvinCDMemMgr::kDefaultEndBlock);
    buffer.growFlag = true;
    ASSERT_EQ(LayOutToStream(c, &buffer, nullptr, nullptr), 0);
    EXPECT_EQ(buffer.descriptorBlocks, 4u);
    std::vector<uint8_t> session;
    ASSERT_TRUE(ReadBuffer(buffer, uint64_t(start) * kBlock, 0, session));

    // A file of the opened image where the descriptors must go.
    auto* old = static_cast<QuarnellNodeFile*>(c.Root()->FindChild("old.txt"));
    ASSERT_NE(old, nullptr);
    const uint32_t kept = old->startSector;
    old->startSector = 19;
    CorvinCDMemMgr refused(kBlock, root_->path().c_str(), start, CorvinCDMemMgr::kDefaultEndBlock);
    refused.growFlag = true;
    EXPECT_EQ(LayOutToStream(c, &refused, nullptr, nullptr), kErrCannotExpandVolumeSet);
    old->startSector = kept;
    c.CloseImage();

    // What the burn does: the session after the old data, its descriptor
    // blocks again at 16.
    std::vector<uint8_t> whole = ReadFileBytes(disc);
    whole.resize(uint64_t(start) * kBlock, 0);
    whole.insert(whole.end(), session.begin(), session.end());
    std::copy(session.begin() + 16 * kBlock, session.begin() + 20 * kBlock, whole.begin() + 16 * kBlock);
    testsupport::WriteFileBytes(disc, whole);
    const std::string q = ShellQuote(disc.string());
    auto listing = RunCommand("isoinfo -J -l -i " + q);
    EXPECT_NE(listing.output.find("odd.bin"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("old.txt"), std::string::npos);
    const fs::path out = root_->path() / "grow-old.txt";
    RunCommand("isoinfo -i " + q + " -x '/OLD.TXT;1' > " + ShellQuote(out.string()));
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(src / "old.txt"));
}

// Gives a size, then fails every read: the layout only asks for the size.
uint32_t FailingProvider(QuarnellNodeObject*, uint32_t offsetOrRequest, void* buffer, uint32_t, uint32_t* state) {
    if (!buffer) {
        if (offsetOrRequest == kProviderQuery) *state = 5000;
        return 0;
    }
    *state = 0;
    return kErrReadImageFile;
}

uint32_t GoodProvider(QuarnellNodeObject*, uint32_t offsetOrRequest, void* buffer, uint32_t count, uint32_t* state) {
    if (!buffer) {
        if (offsetOrRequest == kProviderQuery) *state = 5000;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((offsetOrRequest + i) % 251);
    *state = count;
    return 0;
}

// Failures: at layout time with WriteImage's codes and the node reported; at
// read time as a short read, never zeros.
TEST_F(StreamLayout, FailuresReachTheCaller) {
    const fs::path work = root_->path() / "faults";
    fs::create_directories(work);
    const auto layOut = [&](QuarnellControl& c, CorvinCDMemMgr& buffer, Reports* reports) {
        return LayOutToStream(c, &buffer, reports ? Record : nullptr, reports);
    };
    {
        SCOPED_TRACE("no buffer, no document");
        QuarnellControl c;
        CorvinCDMemMgr buffer(kBlock, work.c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
        EXPECT_EQ(layOut(c, buffer, nullptr), kErrNoFileOpened);
        ASSERT_EQ(c.NewImage(), 0);
        EXPECT_EQ(LayOutToStream(c, nullptr, nullptr, nullptr), kErrNoFileOpened);
        // A layout the writers cannot make (no volume at all), refused as by
        // WriteImage.
        c.SwitchFileSystems([](FileSystemSet& f) { f.iso9660On = false; });
        EXPECT_EQ(layOut(c, buffer, nullptr), kErrFailed);
    }
    for (const char* how : {"removed", "folder", "fifo"}) {
        SCOPED_TRACE(std::string("host file unopenable at layout: ") + how);
        const fs::path file = work / "gone.txt";
        WriteTextFile(file, "here when added\n");
        QuarnellControl c;
        ASSERT_EQ(c.NewImage(), 0);
        ASSERT_NO_FATAL_FAILURE(AddPath(c, file));
        fs::remove(file);
        if (std::string(how) == "folder") fs::create_directories(file);
        if (std::string(how) == "fifo") {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        Reports reports;
        CorvinCDMemMgr buffer(kBlock, work.c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
        EXPECT_EQ(layOut(c, buffer, &reports), kErrLoadFile);
        ASSERT_EQ(reports.errors.size(), 1u);
        EXPECT_EQ(reports.errors[0].first, kErrLoadFile);
        EXPECT_EQ(reports.errors[0].second, c.Root()->FindChild("gone.txt"));
        fs::remove_all(file);
    }
    for (const char* how : {"cut", "removed"}) {
        SCOPED_TRACE(std::string("host file changed after layout: ") + how);
        const fs::path file = work / "changes.bin";
        WriteTextFile(file, std::string(3 * kBlock, 'c'));
        QuarnellControl c;
        ASSERT_EQ(c.NewImage(), 0);
        ASSERT_NO_FATAL_FAILURE(AddPath(c, file));
        CorvinCDMemMgr buffer(kBlock, work.c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
        ASSERT_EQ(layOut(c, buffer, nullptr), 0);
        if (std::string(how) == "cut") fs::resize_file(file, kBlock);
        else fs::remove(file);
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(ReadBuffer(buffer, 0, 0, bytes));
        EXPECT_FALSE(ReadBuffer(buffer, 0, kRingBytes, bytes));
    }
    {
        SCOPED_TRACE("boot file missing");
        const fs::path boot = work / "boot.img";
        fs::copy_file(kIsolinux, boot, fs::copy_options::overwrite_existing);
        QuarnellControl c;
        ASSERT_EQ(c.NewImage(), 0);
        ASSERT_EQ(c.SetBootImage(boot.c_str(), 0, 0, 4), 0);
        fs::remove(boot);
        CorvinCDMemMgr buffer(kBlock, work.c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
        EXPECT_EQ(layOut(c, buffer, nullptr), kErrNotImageFile);
    }
    {
        SCOPED_TRACE("provider");
        const fs::path file = work / "generated.dat";
        WriteTextFile(file, "stand-in\n");
        for (bool fails : {false, true}) {
            QuarnellControl c;
            ASSERT_EQ(c.NewImage(), 0);
            ASSERT_NO_FATAL_FAILURE(AddPath(c, file));
            auto* node = static_cast<QuarnellNodeFile*>(c.Root()->FindChild("generated.dat"));
            ASSERT_NE(node, nullptr);
            node->provider = fails ? FailingProvider : GoodProvider;
            node->flags |= kNodeProvider;
            CorvinCDMemMgr buffer(kBlock, work.c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
            ASSERT_EQ(layOut(c, buffer, nullptr), 0);
            std::vector<uint8_t> bytes;
            EXPECT_EQ(ReadBuffer(buffer, 0, 0, bytes), !fails);
            if (fails) continue;
            // Its 5000 bytes, then zeros to the end of its third block.
            const _CD_RUN* run = nullptr;
            for (uint32_t b = 16; b < buffer.size / kBlock; b = run->firstBlock + run->blockCount) {
                run = buffer.RunAt(b);
                if (run->sourceKind == kRunSourceCallback) break;
            }
            ASSERT_EQ(run->sourceKind, kRunSourceCallback);
            EXPECT_EQ(run->blockCount, 3u);
            const uint8_t* data = bytes.data() + uint64_t(run->firstBlock) * kBlock;
            EXPECT_EQ(data[4999], 4999 % 251);
            EXPECT_EQ(std::count(data + 5000, data + 3 * kBlock, 0), 3 * kBlock - 5000);
        }
    }
}

// A file just under 4 GiB is bound, not read: the layout is quick, the
// buffer small, and the file's last bytes come out where they belong; one
// of 4 GiB is refused as WriteImage refuses it.
TEST_F(StreamLayout, LargeSparseFileIsBoundNotRead) {
    const fs::path work = root_->path() / "large";
    fs::create_directories(work);
    const fs::path file = work / "big.bin";
    WriteTextFile(file, "");
    fs::resize_file(file, 0xFFFFFFFFull);
    {
        FILE* f = std::fopen(file.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, -4, SEEK_END);
        std::fputs("TAIL", f);
        std::fclose(f);
    }
    QuarnellControl c;
    ASSERT_EQ(c.NewImage(), 0);
    ASSERT_NO_FATAL_FAILURE(AddPath(c, file));
    CorvinCDMemMgr buffer(kBlock, work.c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
    ASSERT_EQ(LayOutToStream(c, &buffer, nullptr, nullptr), 0);
    const auto* node = static_cast<QuarnellNodeFile*>(c.Root()->FindChild("big.bin"));
    const uint64_t tailAt = uint64_t(node->writtenSector) * kBlock + 0xFFFFFFFFull - 4;
    uint8_t tail[6] = {};
    buffer.Seek(static_cast<uint32_t>(tailAt), static_cast<int32_t>(tailAt >> 32), 0);
    ASSERT_EQ(buffer.Read(tail, 5), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tail), 5), std::string("TAIL\0", 5));
    EXPECT_LT(buffer.RunCount(), 40u);

    // Grown to 4 GiB since it was added.
    fs::resize_file(file, 0x100000000ull);
    CorvinCDMemMgr refused(kBlock, work.c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
    EXPECT_EQ(LayOutToStream(c, &refused, nullptr, nullptr), kErrFileTooLarge);
    fs::remove(file);
}

// The driver program: its stream on standard output equals its --write file.
TEST_F(StreamLayout, StreamimageMatchesItsWriteMode) {
    const std::string bin = std::string(QUARNELL_BIN_DIR) + "/streamimage";
    const fs::path written = root_->path() / "driver.iso";
    const std::string args = " -aj -ar -l3 -k2 -l DRIVER -ab " + std::string(kIsolinux) + " " + ShellQuote(Tree().string());
    const std::string env = "QUARNELL_CONFIG_DIR=" + ShellQuote((root_->path() / "config").string()) + " ";
    ASSERT_EQ(RunCommand(env + bin + " --write " + ShellQuote(written.string()) + args).status, 0);
    const fs::path streamed = root_->path() / "driver-stream.iso";
    ASSERT_EQ(RunCommand(env + bin + " --ring 512 - " + args + " > " + ShellQuote(streamed.string())).status, 0);
    std::vector<uint8_t> a = ReadFileBytes(written), b = ReadFileBytes(streamed);
    ASSERT_EQ(a.size(), b.size());
    // The two runs may straddle a second: the descriptors' dates aside,
    // every byte is the same.
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
    EXPECT_LE(differing, 4u * 17u);
}

}  // namespace

namespace {

// The sink never lets generated bytes and bound data share a block (one of
// them would be lost), takes nothing below the buffer's first block, and
// fits the buffer's end.
TEST(StreamLayoutSink, RefusesWhatWouldBeLost) {
    testsupport::ScratchDir dir;
    WriteTextFile(dir / "data", std::string(3 * kBlock, 'd'));
    const std::string data = (dir / "data").string();
    const uint8_t bytes[16] = {1, 2, 3};
    CorvinCDMemMgr buffer(kBlock, dir.path().c_str(), 100, 200);
    StreamLayoutSink sink(&buffer, nullptr);
    EXPECT_EQ(sink.PutBytes(99 * kBlock, bytes, sizeof bytes), kErrFailed);     // below the first block
    EXPECT_EQ(sink.PutBytes(200 * kBlock, bytes, sizeof bytes), kErrNoImageSpace);  // past the end
    ASSERT_EQ(sink.PutBytes(110 * kBlock + 5, bytes, sizeof bytes), 0);
    EXPECT_EQ(sink.BindHostFile(110, data.c_str(), 0, kBlock), kErrFailed);     // over generated bytes
    EXPECT_EQ(sink.BindHostFile(108, data.c_str(), 0, 3 * kBlock), kErrFailed); // reaching into them
    ASSERT_EQ(sink.BindHostFile(120, data.c_str(), kBlock, 2 * kBlock), 0);
    EXPECT_EQ(sink.BindHostFile(121, data.c_str(), 0, kBlock), kErrNoImageSpace);  // over a bound run
    EXPECT_EQ(sink.PutBytes(121 * kBlock, bytes, sizeof bytes), kErrFailed);
    ASSERT_EQ(sink.Finish(125), 0);
    // Blocks 100-124 claimed; the generated bytes and the file's range read back.
    EXPECT_EQ(buffer.size, 125u * kBlock);
    std::vector<uint8_t> all;
    ASSERT_TRUE(ReadBuffer(buffer, 100 * kBlock, 0, all));
    EXPECT_EQ(all[10 * kBlock + 5], 1);
    EXPECT_EQ(all[10 * kBlock + 7], 3);
    EXPECT_EQ(all[20 * kBlock], 'd');
    EXPECT_EQ(std::count(all.begin(), all.end(), 'd'), 2 * kBlock);
}

}  // namespace
