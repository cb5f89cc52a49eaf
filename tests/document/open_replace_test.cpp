// A window's document object stays while opens and New replace what it
// holds: a failed open changes nothing, and every replacement is told.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "containers/uif_file.h"
#include "document/burner_look.h"
#include "document/drive_disc_job.h"
#include "document/image_document.h"
#include "document/optical_drives.h"
#include "tests/document/document_fixture.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/hung_test.h"

namespace {

using testsupport::ScratchDir;

struct ResetCounter : DocumentObserver {
    int resets = 0;
    void DocumentReset() override { ++resets; }
};

TEST(DocumentOpenReplace, AFailedOpenKeepsTheImageAndASuccessReplacesIt) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto image = documenttest::MakeImage(dir.path());
    testsupport::WriteTextFile(dir / "junk.iso", std::string(50000, 'j'));
    ImageDocument document;
    ResetCounter counter;
    document.AddObserver(&counter);
    ASSERT_EQ(document.OpenImageFile(image.string()), kErrSuccess);
    EXPECT_EQ(counter.resets, 1);
    EXPECT_TRUE(document.Node("\\sub\\c.txt").has_value());
    EXPECT_FALSE(document.InPlaceNeedsNewName());

    struct Case {
        const char* what;
        std::string path;
    };
    const Case failures[] = {{"not an image", (dir / "junk.iso").string()},
                             {"missing", (dir / "none.iso").string()},
                             {"a folder", dir.path().string()}};
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(document.OpenImageFile(c.path), kErrSuccess);
        EXPECT_EQ(document.Path(), image.string());
        EXPECT_TRUE(document.Node("\\sub\\c.txt").has_value());
    }
    EXPECT_EQ(counter.resets, 1);

    ASSERT_EQ(document.New(), kErrSuccess);
    EXPECT_EQ(counter.resets, 2);
    EXPECT_TRUE(document.Path().empty());
    EXPECT_FALSE(document.Node("\\sub").has_value());
    document.RemoveObserver(&counter);
}

// One open may read a protected file twice (the image readers, then the
// generic reader): the password typed first is given again, cut to 127
// characters, until a try says it was wrong.
TEST(DocumentOpenReplace, APasswordIsAskedOncePerOpenAndRememberedCut) {
    struct Prompts : DocumentPrompts {
        int asked = 0;
        bool AskPassword(uint32_t, char* buffer, size_t bytes) override {
            ++asked;
            const std::string typed(200, 'p');
            const size_t length = std::min(typed.size(), bytes - 1);
            std::memcpy(buffer, typed.data(), length);
            buffer[length] = '\0';
            return true;
        }
    } prompts;
    CorvinUIFFile file;
    PromptedQuery query(&prompts);
    file.queryUser = &query;
    uint32_t attempt = 0;
    query.rememberForOpen = true;
    EXPECT_EQ(AnswerImageQuery(&file, kQueryPassword, &attempt, nullptr), 0u);
    EXPECT_EQ(std::strlen(query.password), 127u);
    EXPECT_EQ(AnswerImageQuery(&file, kQueryPassword, &attempt, nullptr), 0u);
    EXPECT_EQ(prompts.asked, 1);
    attempt = 1;  // the remembered one was wrong
    EXPECT_EQ(AnswerImageQuery(&file, kQueryPassword, &attempt, nullptr), 0u);
    EXPECT_EQ(prompts.asked, 2);
    // Outside such an open every request asks.
    query.rememberForOpen = false;
    attempt = 0;
    EXPECT_EQ(AnswerImageQuery(&file, kQueryPassword, &attempt, nullptr), 0u);
    EXPECT_EQ(prompts.asked, 3);
    EXPECT_EQ(std::strlen(query.password), 200u);
}

}  // namespace

namespace {

// A drive's disc opens through the drive job, into the document
// as an opened image would; an image file's path is no disc, and the document
// then holds a new image, as after any failed open of a disc.
TEST(DocumentOpenReplace, ADiscOpensThroughTheDriveJobAndAFileIsNoDisc) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto iso = opticaltest::MakeIso(dir, "disc.iso");
    opticaltest::EmulatedLayer layer(iso.string() + ",product=READER");
    std::string name;
    {
        OpticalDriveScan scan;
        ASSERT_EQ(scan.Drives().size(), 1u);
        name = scan.Drives()[0].name;
    }
    ImageDocument document;
    ResetCounter counter;
    document.AddObserver(&counter);
    {
        DriveDiscJob job(name);
        job.OpenInto(&document);
        ASSERT_EQ(job.Run(), kErrSuccess);
        EXPECT_TRUE(job.DiscOpenTried());
    }
    EXPECT_TRUE(IsDiscImagePath(document.Path()));
    EXPECT_TRUE(document.Node("first.bin").has_value());
    EXPECT_EQ(counter.resets, 1);

    EXPECT_EQ(document.OpenDisc(iso.string()), kErrNotImageFile);
    EXPECT_TRUE(document.IsNewImage());
    document.RemoveObserver(&counter);
}

// A read the drive does not answer: a cancel ends the drive job at once and
// leaves the document as it was; the read runs out beside it, and a later
// job of the drive waits for it, then opens the disc.
TEST(DocumentOpenReplace, ACancelLeavesAHeldDiscReadBehind) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto iso = opticaltest::MakeIso(dir, "disc.iso");
    const std::filesystem::path hold = dir.path() / "hold";
    opticaltest::EmulatedLayer layer(iso.string() + ",product=READER,holdread=" + hold.string());
    std::string name;
    {
        OpticalDriveScan scan;
        ASSERT_EQ(scan.Drives().size(), 1u);
        name = scan.Drives()[0].name;
    }
    ImageDocument document;
    testsupport::WriteTextFile(hold, "held");
    std::atomic<bool> reading{false};
    DriveDiscJob held(name, [&](const JobProgress& event) { reading = reading || IsDiscImagePath(event.currentPath); });
    held.OpenInto(&document);
    held.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return reading.load(); }));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return opticaltest::ReadHeld(hold); }));
    const auto cancelled = std::chrono::steady_clock::now();
    held.Cancel();
    EXPECT_EQ(held.Wait(), kErrCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(2));
    EXPECT_TRUE(document.IsNewImage());

    // The next job waits for the drive, sending it nothing meanwhile.
    const uint64_t commands = layer.Drive(0).CommandCount();
    DriveDiscJob next(name);
    next.OpenInto(&document);
    next.Start();
    EXPECT_TRUE(opticaltest::WaitForNextDriveUser(layer, 0, commands));
    EXPECT_EQ(layer.Drive(0).CommandCount(), commands);
    EXPECT_TRUE(document.IsNewImage());
    std::filesystem::remove(hold);
    EXPECT_EQ(next.Wait(), kErrSuccess);
    EXPECT_TRUE(IsDiscImagePath(document.Path()));
    EXPECT_TRUE(document.Node("first.bin").has_value());
}

}  // namespace
