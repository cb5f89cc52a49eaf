// PSP images: recognised in an image genisoimage makes with the console's
// identifiers, and written by the engine (new and in place) with the PSP
// marks in the primary descriptor, spaces in sectors 14-15, no Joliet and a
// CD-XA field on every directory record; isoinfo, 7z and xorriso read them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "byteio/engine_error.h"
#include "imagemodel/inplace_update.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/update_session.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_tree_support.h"
#include "tests/volumefs/write_fault_file.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

constexpr size_t kSector = 2048;
using Bytes = std::vector<uint8_t>;

// The primary descriptor's bytes from 881 to the end of its application-use
// field (1395), as the PSP layout has them: runs of one value, the CD-XA
// mark, and single bytes inside the zero runs.
Bytes ExpectedPspBlock() {
    // 514 bytes; index 0 stands for descriptor byte 881, which is why the offsets below are
    // descriptor offsets with 881 taken off.
    Bytes block(1395 - 881, 0);
    auto run = [&](size_t from, size_t count, uint8_t value) { std::memset(&block[from - 881], value, count); };
    run(881, 1, 1);
    // Bytes 915 to 1023, ending right where the CD-XA mark begins.
    run(915, 109, ' ');
    std::memcpy(&block[1024 - 881], "CD-XA001", 8);
    run(1032, 107, ' ');
    run(1171, 37, ' ');
    run(1235, 32, ' ');
    run(1299, 96, ' ');
    // All of these fall into the three gaps the space runs leave (1139-1170, 1208-1234,
    // 1267-1298), so none overwrites a space.
    const std::pair<size_t, uint8_t> marks[] = {
        {1147, 0x08}, {1149, 0x24}, {1152, 0x01}, {1153, 0x0A}, {1159, 0x25}, {1163, 0x25}, {1211, 0x08},
        {1216, 0x01}, {1217, 0x0F}, {1219, 0x70}, {1220, 0xE4}, {1221, 0x47}, {1223, 0x20}, {1227, 0x20},
        {1231, 0x01}, {1275, 0x14}, {1277, 0x08}, {1280, 0x01}, {1281, 0x1F}, {1287, 0x80}, {1291, 0x80},
    };
    for (const auto& [at, value] : marks) block[at - 881] = value;
    return block;
}

uint32_t Le32(const Bytes& b, size_t at) {
    // The top byte is widened to unsigned first, because shifting a value of 128 or more by 24
    // would reach the sign bit of int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Every directory record below the root (dots included) and whether each
// carries a CD-XA field: "XA" at bytes 6-7 of its system-use area.
std::string RecordsWithoutXa(const Bytes& image) {
    // Collects one line per offending record, so an empty string means success and a failure names
    // the records.
    std::string missing;
    std::set<uint32_t> seen;
    std::function<void(uint32_t, uint32_t, const std::string&)> walk = [&](uint32_t sector, uint32_t size,
                                                                           const std::string& path) {
        // Each extent is walked once, which also ends the recursion if folder records form a loop.
        if (!seen.insert(sector).second) return;
        // Directory records do not cross sector boundaries: the rest of a sector is zero, so a
        // zero length byte ends this sector and the walk goes on at the next one.
        for (size_t base = size_t(sector) * kSector; base < size_t(sector) * kSector + size; base += kSector) {
            for (size_t at = base; at < base + kSector && image[at] != 0; at += image[at]) {
                const size_t length = image[at], nameLength = image[at + 32];
                // The system-use area follows the 33 fixed bytes and the name, plus a pad byte
                // when the name length is even. A name of 14 characters gives 33 + 14 + 1 = 48, a
                // dot record with its one-byte name 34.
                const size_t su = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
                // The dot records have a one-byte identifier, 0 for the folder itself and 1 for
                // its parent.
                const std::string name = nameLength == 1 && image[at + 33] <= 1
                                             ? (image[at + 33] ? ".." : ".")
                                             : std::string(reinterpret_cast<const char*>(&image[at + 33]), nameLength);
                // The length comes first in the test, so a record too short for the 14-byte field
                // is reported without looking past its end.
                if (length < su + 14 || image[at + su + 6] != 'X' || image[at + su + 7] != 'A')
                    missing += path + "/" + name + "\n";
                // Bit 2 of the flags at byte 25 marks a folder; the name length keeps the dot
                // records from being followed.
                if ((image[at + 25] & 2) && nameLength > 1)
                    walk(Le32(image, at + 2), Le32(image, at + 10), path + "/" + name);
            }
        }
    };
    // The root's record is embedded in the primary descriptor at byte 156 of sector 16. Its
    // location and size start the walk; the embedded record itself is not checked.
    walk(Le32(image, 16 * kSector + 156 + 2), Le32(image, 16 * kSector + 156 + 10), "");
    return missing;
}

// Returns an empty string on success and otherwise the tool's name, so the assertion in
// CheckPspImage says which one failed. Any tool other than xorriso is run as 7z.
std::string Extract(const std::string& tool, const fs::path& image, const fs::path& target) {
    fs::create_directories(target);
    const std::string command =
        tool == "xorriso"
            ? "xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " +
                  ShellQuote(target.string()) + " >/dev/null 2>&1"
            : "7z x -y -o" + ShellQuote(target.string()) + " " + ShellQuote(image.string()) + " >/dev/null 2>&1";
    return RunCommand(command).status == 0 ? "" : tool + " failed";
}

// What every PSP image we write must hold, checked against the tools.
void CheckPspImage(const fs::path& image, const fs::path& expectedTree, const fs::path& scratch) {
    const Bytes bytes = ReadFileBytes(image);
    // The descriptor checks below read up to the end of sector 16, so the file must be longer than
    // 17 sectors. A failed assertion leaves only this function; the calling test goes on.
    ASSERT_GT(bytes.size(), 17 * kSector);
    const std::string info = RunCommand("isoinfo -d -i " + ShellQuote(image.string())).output;
    EXPECT_NE(info.find("System id: PSP GAME"), std::string::npos) << info;
    EXPECT_NE(info.find("Application id: PSP GAME"), std::string::npos) << info;
    EXPECT_NE(info.find("NO Joliet present"), std::string::npos) << info;
    const uint8_t* pvd = &bytes[16 * kSector];
    // Both identifiers are padded with spaces to their full field: 8 + 24 = 32 bytes here and 8 +
    // 120 = 128 for the application.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 8), 32), "PSP GAME" + std::string(24, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 574), 128), "PSP GAME" + std::string(120, ' '));
    EXPECT_TRUE(Bytes(pvd + 881, pvd + 1395) == ExpectedPspBlock());
    EXPECT_TRUE(std::all_of(&bytes[14 * kSector], &bytes[16 * kSector], [](uint8_t b) { return b == ' '; }));
    EXPECT_EQ(RecordsWithoutXa(bytes), "");
    for (const char* tool : {"7z", "xorriso"}) {
        const fs::path out = scratch / (std::string("out_") + tool);
        // Files from an earlier extraction would otherwise mix with the new ones and falsify the
        // comparison.
        fs::remove_all(out);
        ASSERT_EQ(Extract(tool, image, out), "");
        EXPECT_EQ(isotest::DiffTrees(expectedTree, out), "") << tool;
    }
}

// Upper-case 8.3 names pass through ISO 9660 unchanged, so extracted trees can be compared by
// name. DATA.BIN with 5,000 bytes needs three sectors, the other files one each.
void MakeSource(const fs::path& root) {
    fs::create_directories(root / "PSP_GAME" / "USRDIR");
    testsupport::WriteTextFile(root / "PSP_GAME" / "PARAM.SFO", std::string(700, 'p'));
    testsupport::WriteTextFile(root / "PSP_GAME" / "USRDIR" / "DATA.BIN", std::string(5000, 'd'));
    testsupport::WriteTextFile(root / "UMD_DATA.BIN", "UMD\n");
}

// Only the system and application identifiers are set; the other PSP marks are left for the engine
// to write.
bool MakePspImage(const fs::path& source, const fs::path& image) {
    return RunCommand("genisoimage -quiet -sysid 'PSP GAME' -A 'PSP GAME' -o " + ShellQuote(image.string()) + " " +
                      ShellQuote(source.string()) + " 2>/dev/null")
               .status == 0;
}

TEST(PspImage, NewImageCarriesThePspLayout) {
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("7z");
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    MakeSource(dir / "source");
    QuarnellControl c;
    ASSERT_EQ(c.NewImage(), 0);
    for (const char* entry : {"PSP_GAME", "UMD_DATA.BIN"})
        ASSERT_EQ(c.root->AddHostPath((dir / "source" / entry).c_str(), nullptr), 0);
    // PSP is ISO 9660 alone: Joliet and UDF asked for are left out.
    c.pspOn = true;
    c.jolietWanted = 1;
    c.udfOn = true;
    ASSERT_EQ(c.WriteImage((dir / "psp.iso").c_str(), nullptr, nullptr), 0);
    // Read after the save: pspOn has overruled the Joliet and UDF requests made above.
    EXPECT_TRUE(c.iso9660On);
    EXPECT_FALSE(c.jolietOn || c.udfOn);
    CheckPspImage(dir / "psp.iso", dir / "source", dir.path());

    // A second control, so its PSP flags can come only from the file.
    QuarnellControl reopened;
    ASSERT_EQ(reopened.OpenImage((dir / "psp.iso").c_str(), 0, nullptr, nullptr), 0);
    EXPECT_TRUE(reopened.pspFound && reopened.pspOn);
}

TEST(PspImage, ToolMadeImageIsRecognisedAndUpdatedInPlace) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("7z");
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    MakeSource(dir / "source");
    const fs::path image = dir / "umd.iso";
    ASSERT_TRUE(MakePspImage(dir / "source", image));
    testsupport::WriteTextFile(dir / "added.txt", std::string(3000, 'a'));
    // genisoimage writes no CD-XA fields: the update adds them to every record.
    EXPECT_NE(RecordsWithoutXa(ReadFileBytes(image)), "");

    {
        // The scope ends the control's life before the outside tools open the same file.
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_TRUE(c.pspFound && c.pspOn);
        auto* game = static_cast<QuarnellNodeTree*>(c.root->FindChild("PSP_GAME"));
        ASSERT_NE(game, nullptr);
        ASSERT_EQ(game->AddHostPath((dir / "added.txt").c_str(), nullptr), 0);
        // Together with the addition and the rename, this changes both the root and PSP_GAME,
        // while USRDIR is left alone; its records must get the CD-XA field all the same.
        ASSERT_EQ(c.root->RemoveChild(c.root->FindChild("UMD_DATA.BIN")), 0);
        ASSERT_EQ(game->FindChild("PARAM.SFO")->Rename("PARAM2.SFO"), 0);
        c.SetModified(true);
        ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
    }
    // The expected tree repeats the three edits on a copy of the source. The added file appears as
    // ADDED.TXT because the image stores it under an upper-case ISO 9660 name.
    fs::copy(dir / "source", dir / "expected", fs::copy_options::recursive);
    fs::copy_file(dir / "added.txt", dir / "expected" / "PSP_GAME" / "ADDED.TXT");
    fs::remove(dir / "expected" / "UMD_DATA.BIN");
    fs::rename(dir / "expected" / "PSP_GAME" / "PARAM.SFO", dir / "expected" / "PSP_GAME" / "PARAM2.SFO");
    CheckPspImage(image, dir / "expected", dir.path());
}

// The spaces of sectors 14-15 are a fill an in-place update writes whatever
// changed: when that write fails the save fails, and the image gets its old
// bytes back.
TEST(PspImage, FailedFillWriteFailsTheInPlaceSaveAndKeepsTheImage) {
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    MakeSource(dir / "source");
    const fs::path image = dir / "umd.iso";
    ASSERT_TRUE(MakePspImage(dir / "source", image));
    const Bytes before = ReadFileBytes(image);
    testsupport::WriteTextFile(dir / "added.txt", "added\n");

    // The hook and the wrapped file keep a pointer to these counters, so they are declared outside
    // the scope of the update.
    WriteFaultStats stats;
    InPlaceUpdateHooks hooks;
    hooks.wrapWrites = [&stats](CorvinFile* journaled) {
        // Bytes 28,672 up to 32,768, which are exactly sectors 14 and 15; the fault is confined to
        // the fill.
        const WriteFaultRange fill{14 * kSector, 16 * kSector};
        // The conversion to the base pointer fixes the lambda's return type as the one the hook
        // deals in.
        return std::unique_ptr<CorvinFile>(std::make_unique<WriteFaultFile>(journaled, fill, &stats));
    };
    {
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_TRUE(c.pspOn);
        ASSERT_EQ(c.root->AddHostPath((dir / "added.txt").c_str(), nullptr), 0);
        c.SetModified(true);
        EXPECT_EQ(UpdateImageInPlace(&c, nullptr, nullptr, nullptr, &hooks), kErrFailed);
    }
    // Shows that the fault was really hit, so the error above cannot have come from an update that
    // stopped before the fill.
    EXPECT_TRUE(stats.failed);
    // Compared after the control is gone, and byte for byte, so a partly restored image or a
    // changed length would show.
    EXPECT_EQ(ReadFileBytes(image), before);
}

}  // namespace
