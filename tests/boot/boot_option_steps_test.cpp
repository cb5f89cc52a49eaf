// The engine steps of the boot options dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "boot/boot_option_steps.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/boot_fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(BootOptionSteps, FieldParsersRefuseWhatWouldWrap) {
    struct Case {
        const char* text;
        bool hexOk;
        uint32_t hex;
        bool decimalOk;
        uint32_t decimal;
    };
    const Case cases[] = {
        {"", true, 0, true, 0},
        {"7c0", true, 0x7C0, false, 0},
        {"7C0", true, 0x7C0, false, 0},
        {"128", true, 0x128, true, 128},
        {"1a", true, 0x1A, false, 0},
        {"G", false, 0, false, 0},
        {"FFFFFFFF", true, 0xFFFFFFFF, false, 0},
        {"100000000", false, 0, true, 100000000},
        {"4294967295", false, 0, true, 4294967295u},
        {"4294967297", false, 0, false, 0},
        {"-1", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 12345;
        EXPECT_EQ(ParseHexDigits(c.text, value), c.hexOk) << c.text;
        if (c.hexOk) {
            EXPECT_EQ(value, c.hex) << c.text;
        }
        value = 12345;
        EXPECT_EQ(ParseUnsignedDecimal(c.text, value), c.decimalOk) << c.text;
        if (c.decimalOk) {
            EXPECT_EQ(value, c.decimal) << c.text;
        }
    }
}

TEST(BootOptionSteps, ExpertChecks) {
    struct Case {
        const char* segment;
        const char* count;
        int text;
    };
    const Case cases[] = {
        {"7c0", "4", 0},   {"12345", "4", 51}, {"", "4", 51},      {"7G0", "4", 51},
        {"7C0", "0", 52},  {"7C0", "129", 52}, {"7C0", "1a", 52},  {"7C0", "", 52},
        {"7C0", "128", 0}, {"7C0", "4294967297", 52},
    };
    for (const Case& c : cases) {
        BootImageSettings settings;
        EXPECT_EQ(CheckExpertSettings(c.segment, c.count, 4, settings), c.text) << c.segment << " " << c.count;
        if (c.text == 0) {
            EXPECT_EQ(settings.loadSegment, 0x7C0u);
            EXPECT_EQ(settings.mediaType, 4u);
        }
    }
    EXPECT_STREQ(BootOptionText(52), "Please enter the sect count as an integer between 1 and 128.");
}

TEST(BootOptionSteps, SettingsFromTheFileAndSetBootImage) {
    testsupport::ScratchDir dir;
    std::string signature(3000, '\0');
    const char lead[] = "\xEA\x5E\x7D\0\0\0\0\0";
    std::copy(lead, lead + 8, signature.begin());
    signature.replace(350, 4, "\x8B\xEC\x0F\xB4");
    struct Case {
        const char* name;
        uint64_t size;
        std::string bytes;  // when not a zero-filled file of `size`
        BootImageSettings expected;
    };
    const Case cases[] = {
        {"f144", 1474560, {}, {2, 0, 1}},
        {"f288", 2949120, {}, {3, 0, 1}},
        {"f12", 1228800, {}, {1, 0, 1}},
        {"plain", 3000, {}, {0, 0, 6}},
        {"signed", 0, signature, {0, 0, 4}},
        {"short", 0, signature.substr(0, 1000), {0, 0, 2}},  // the signature needs 2048 bytes read
    };
    for (const Case& c : cases) {
        const fs::path file = dir / c.name;
        testsupport::WriteTextFile(file, c.bytes);
        if (c.bytes.empty()) fs::resize_file(file, c.size);
        BootImageSettings settings;
        ASSERT_EQ(DeriveBootImageSettings(file.c_str(), settings), 0) << c.name;
        EXPECT_EQ(settings.mediaType, c.expected.mediaType) << c.name;
        EXPECT_EQ(settings.loadSegment, c.expected.loadSegment) << c.name;
        EXPECT_EQ(settings.sectorCount, c.expected.sectorCount) << c.name;
    }
    BootImageSettings settings;
    EXPECT_EQ(DeriveBootImageSettings((dir / "none").c_str(), settings), kTextNoBootFile);
    EXPECT_EQ(DeriveBootImageSettings(dir.path().c_str(), settings), kTextNoBootFile);

    QuarnellControl image;
    ASSERT_EQ(image.NewImage(), 0);
    BootOptionRequest request;
    request.imageFile = (dir / "none").string();
    EXPECT_EQ(ApplyBootOption(image, dir.path().c_str(), request).textId, kTextNoBootFile);
    request.imageFile = (dir / "f144").string();
    request.expert = true;
    request.loadSegment = "7G0";
    EXPECT_EQ(ApplyBootOption(image, dir.path().c_str(), request).textId, kTextBadLoadSegment);
    EXPECT_FALSE(image.IsBootable());
    request.expert = false;
    const BootOptionOutcome done = ApplyBootOption(image, dir.path().c_str(), request);
    EXPECT_EQ(done.textId, 0);
    EXPECT_EQ(done.code, 0);
    EXPECT_TRUE(image.IsBootable());
    EXPECT_EQ(image.Boot().bootMediaType, 2u);
    // The floppy source reads its image into the work folder first.
    request.fromFloppy = true;
    request.floppyDevice = (dir / "f288").string();
    ASSERT_EQ(ApplyBootOption(image, dir.path().c_str(), request).code, 0);
    EXPECT_EQ(fs::file_size(dir / "tmpboot.img"), 2949120u);
    EXPECT_EQ(image.Boot().bootMediaType, 3u);
    image.CloseImage();
}

// An emulation kind fits only a file the BIOS can read as that medium: a
// floppy of exactly its size, a hard disk whose partition table ends inside
// the file. A 720 KB floppy taken for 1.44 MB would be read past its end.
TEST(BootOptionSteps, ExpertKindMustFitTheFile) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    ASSERT_TRUE(bootfixtures::MakeBootTree(dir / "tree"));
    const auto make = [&](const char* name, uint32_t kib) {
        const fs::path file = dir / name;
        EXPECT_EQ(testsupport::RunCommand("mkfs.fat -C " + testsupport::ShellQuote(file.string()) + " " +
                                          std::to_string(kib) + " >/dev/null").status, 0);
        return file;
    };
    const fs::path f720 = make("f720.img", 720), f144 = make("f144.img", 1440), bare = make("bare.img", 4096);
    const fs::path f12 = make("f12.img", 1200), f288 = make("f288.img", 2880);
    const fs::path partitioned = dir / "tree" / "hd.img";
    // A partition table that ends past the file.
    const fs::path cut = dir / "cut.img";
    fs::copy_file(partitioned, cut);
    fs::resize_file(cut, fs::file_size(partitioned) / 2);
    struct Case {
        const fs::path& file;
        uint32_t mediaType;
        int text;
    };
    const Case cases[] = {
        {f720, 2, kTextEmulationDoesNotFit}, {f720, 1, kTextEmulationDoesNotFit}, {f720, 0, 0},
        {f144, 2, 0},  {f144, 3, kTextEmulationDoesNotFit}, {f12, 1, 0}, {f288, 3, 0},
        {bare, 4, kTextEmulationDoesNotFit}, {f144, 4, kTextEmulationDoesNotFit},
        {partitioned, 4, 0}, {cut, 4, kTextEmulationDoesNotFit}, {partitioned, 2, kTextEmulationDoesNotFit},
    };
    QuarnellControl image;
    ASSERT_EQ(image.NewImage(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " as kind " + std::to_string(c.mediaType));
        BootOptionRequest request;
        request.imageFile = c.file.string();
        request.expert = true;
        request.sectorCount = "1";
        request.mediaType = c.mediaType;
        const BootOptionOutcome outcome = ApplyBootOption(image, dir.path().c_str(), request);
        EXPECT_EQ(outcome.textId, c.text);
        EXPECT_EQ(image.IsBootable(), c.text == 0);
        if (c.text == 0) {
            EXPECT_EQ(image.Boot().bootMediaType, c.mediaType);
        }
        image.RemoveBootImage();
    }
    EXPECT_NE(std::string(BootOptionText(kTextEmulationDoesNotFit)).find("exactly that floppy's size"),
              std::string::npos);
    image.CloseImage();
}

}  // namespace
