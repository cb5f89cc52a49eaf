// Saving through the document's jobs: progress arrives as typed events; a
// save cancelled at any one of its events leaves the old file byte for byte
// as it was (in place: rolled back; as a new file: nothing at the target,
// an old file there untouched) and says it was cancelled; a save on a worker
// thread runs while another thread lists the document's views.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "document/convert_job.h"
#include "document/extract_job.h"
#include "document/image_document.h"
#include "document/node_list_extract_job.h"
#include "document/save_job.h"
#include "document/transfer_jobs.h"
#include "tests/document/document_fixture.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;

namespace {

// The edit every save below writes: a file added, a folder deleted.
void Edit(ImageDocument& document, const fs::path& host) {
    ASSERT_EQ(document.AddHostFiles((host / "new.txt").string(), {}).code, kErrSuccess);
    ASSERT_EQ(document.DeleteNodes("sub").code, kErrSuccess);
}

std::vector<std::string> FolderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DocumentJobs, SaveReportsTypedProgressAndWritesTheEdit) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    Edit(document, dir.path() / "host");
    std::vector<JobProgress> events;
    SaveJob job(document, SaveTarget::InPlace, {}, [&](const JobProgress& e) { events.push_back(e); });
    ASSERT_EQ(job.Run(), kErrSuccess) << job.ResultText();
    EXPECT_EQ(job.ResultText(), "");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().phase, JobPhase::Preparing);
    uint64_t last = 0;
    bool namedTheNewFile = false;
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].phase, JobPhase::Writing);
        EXPECT_GE(events[i].done, last);
        EXPECT_LE(events[i].done, events[i].total);
        last = events[i].done;
        namedTheNewFile = namedTheNewFile || events[i].currentPath == "\\new.txt";
    }
    EXPECT_EQ(events.back().done, events.back().total);
    EXPECT_TRUE(namedTheNewFile);
    const std::string listing = testsupport::RunCommand("isoinfo -R -f -i " + testsupport::ShellQuote(image.string())).output;
    EXPECT_NE(listing.find("/new.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("/sub"), std::string::npos) << listing;
}

TEST(DocumentJobs, ASaveCancelledAtAnyEventLeavesTheOldFileAsItWas) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path original = documenttest::MakeImage(dir.path());
    const std::vector<uint8_t> before = ReadFileBytes(original);
    struct Target {
        const char* name;
        SaveTarget target;
        bool oldFileAtTarget;
    };
    for (const Target& t : {Target{"in place", SaveTarget::InPlace, true}, Target{"new ISO", SaveTarget::Iso, false},
                            Target{"ISO over an old file", SaveTarget::Iso, true},
                            Target{"new BIN", SaveTarget::Bin, false}}) {
        SCOPED_TRACE(t.name);
        const fs::path work = dir.path() / "work";
        fs::remove_all(work);
        fs::create_directories(work);
        const fs::path opened = work / "opened.iso";
        const fs::path target = t.target == SaveTarget::InPlace ? opened : work / "target.img";
        // A full save first counts the events.
        size_t count = 0;
        {
            fs::copy_file(original, opened);
            ImageDocument document;
            ASSERT_EQ(document.OpenOrNew(opened.string()), kErrSuccess);
            Edit(document, dir.path() / "host");
            SaveJob job(document, t.target, target.string(), [&](const JobProgress&) { ++count; });
            ASSERT_EQ(job.Run(), kErrSuccess) << job.ResultText();
        }
        ASSERT_GE(count, 3u);
        for (size_t stopAt = 0; stopAt < count; ++stopAt) {
            SCOPED_TRACE("cancelled at event " + std::to_string(stopAt));
            fs::remove_all(work);
            fs::create_directories(work);
            fs::copy_file(original, opened);
            if (t.oldFileAtTarget && target != opened) fs::copy_file(original, target);
            const auto folderBefore = FolderEntries(work);
            ImageDocument document;
            ASSERT_EQ(document.OpenOrNew(opened.string()), kErrSuccess);
            Edit(document, dir.path() / "host");
            size_t seen = 0;
            bool cancelled = false;
            SaveJob* self = nullptr;
            SaveJob job(document, t.target, target.string(), [&](const JobProgress&) {
                if (seen++ == stopAt) {
                    self->Cancel();
                    cancelled = true;
                }
            });
            self = &job;
            const EngineErrorCode result = job.Run();
            // Progress is reported by time as well as by amount, so a run may
            // give fewer events than the counting run: one whose cancel never
            // came is a whole save, nothing to judge here.
            if (!cancelled) {
                EXPECT_EQ(result, kErrSuccess) << job.ResultText();
                continue;
            }
            EXPECT_EQ(result, kErrCancelled);
            EXPECT_EQ(job.ResultText(), "The operation was cancelled.");
            EXPECT_EQ(ReadFileBytes(opened), before);
            if (t.oldFileAtTarget) {
                EXPECT_EQ(ReadFileBytes(target), before);
            }
            // No temporary image or journal stays behind.
            EXPECT_EQ(FolderEntries(work), folderBefore);
        }
    }
}

TEST(DocumentJobs, ExtractStopsWhenCancelled) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path(), 50);
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    ASSERT_TRUE(document.SelectFolder("many"));
    ExtractJob* self = nullptr;
    ExtractJob job(document, (dir.path() / "out").string(), "", {}, [&](const JobProgress& e) {
        EXPECT_EQ(e.phase, JobPhase::Extracting);
        if (e.done == 3) self->Cancel();
    });
    self = &job;
    EXPECT_EQ(job.Run(), kErrCancelled);
    EXPECT_EQ(job.Nodes().size(), 4u);
    // The fourth file's copy was cut by the cancel: it is removed.
    EXPECT_EQ(FolderEntries(dir.path() / "out").size(), 3u);

    // Not cancelled, the same job takes everything.
    ExtractJob whole(document, (dir.path() / "all").string(), "F1*");
    EXPECT_EQ(whole.Run(), kErrSuccess);
    EXPECT_EQ(FolderEntries(dir.path() / "all").size(), 11u);
}

TEST(DocumentJobs, ConvertReportsStepsAndACancelLeavesNoOutput) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path(), 40);
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    for (const char* format : {"iso", "cue", "nrg"}) {
        SCOPED_TRACE(format);
        ConvertJob* self = nullptr;
        std::vector<JobProgress> events;
        ConvertJob job(image.string(), (out / "copy.img").string(), format, nullptr, nullptr,
                       [&](const JobProgress& e) {
                           events.push_back(e);
                           if (e.total > 0) self->Cancel();
                       });
        self = &job;
        EXPECT_EQ(job.Run(), kErrCancelled);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().phase, JobPhase::Converting);
        EXPECT_EQ(events.front().currentPath, image.string());
        EXPECT_TRUE(FolderEntries(out).empty());

        ConvertJob whole(image.string(), (out / "copy.img").string(), format);
        EXPECT_EQ(whole.Run(), kErrSuccess) << whole.ResultText();
        EXPECT_FALSE(FolderEntries(out).empty());
        fs::remove_all(out);
        fs::create_directories(out);
    }
    // A source that is no image: the result and the failed attempt say so.
    ConvertJob broken((dir.path() / "host" / "new.txt").string(), (out / "x.iso").string(), "iso");
    EXPECT_EQ(broken.Run(), kErrNotImageFile);
    ASSERT_EQ(broken.Diagnostics().size(), 1u);
    EXPECT_NE(broken.Diagnostics()[0].find(broken.ResultText()), std::string::npos);
    EXPECT_TRUE(FolderEntries(out).empty());
}

TEST(DocumentViews, NodesAndChildrenAreCopiesOfTheTree) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    std::vector<std::string> names;
    for (const NodeView& v : document.Children("\\")) names.push_back(v.name + (v.isFolder ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "many/", "sub/"}));
    const auto file = document.Node("/sub/b.bin");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->path, "\\sub\\b.bin");
    EXPECT_EQ(file->size, 40960u);
    EXPECT_FALSE(file->isFolder);
    EXPECT_FALSE(file->isNew);
    EXPECT_GT(file->sector, 16u);
    EXPECT_GT(file->modifiedTime, 1600000000);
    const auto folder = document.Node("sub");
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->isFolder);
    EXPECT_EQ(folder->childCount, 2u);
    EXPECT_FALSE(document.Node("sub/nosuch").has_value());
    EXPECT_TRUE(document.Children("a.txt").empty());
    ASSERT_EQ(document.HideNodes("a.txt", true).code, kErrSuccess);
    EXPECT_TRUE(document.Node("a.txt")->hidden);
    ASSERT_EQ(document.AddHostFiles((dir.path() / "host" / "new.txt").string(), {}).code, kErrSuccess);
    EXPECT_TRUE(document.Node("new.txt")->isNew);
}

// After an in-place save the document shows the file as it now stands: the
// added file is no longer new and has its address, the working folder stays,
// and the observers are told to list anew.
TEST(DocumentJobs, AnInPlaceSaveReopensTheSavedFile) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    ASSERT_EQ(document.AddHostFiles((dir.path() / "host" / "new.txt").string(), {}).code, kErrSuccess);
    ASSERT_TRUE(document.SelectFolder("sub"));
    ASSERT_TRUE(document.Node("new.txt")->isNew);
    struct Resets : DocumentObserver {
        int resets = 0;
        void DocumentReset() override { ++resets; }
    } observer;
    document.AddObserver(&observer);
    SaveJob job(document, SaveTarget::InPlace);
    ASSERT_EQ(job.Run(), kErrSuccess) << job.ResultText();
    document.RemoveObserver(&observer);
    EXPECT_EQ(observer.resets, 1);
    EXPECT_FALSE(document.IsModified());
    EXPECT_EQ(document.WorkingFolder(), "\\sub");
    const auto added = document.Node("new.txt");
    ASSERT_TRUE(added.has_value());
    EXPECT_FALSE(added->isNew);
    EXPECT_GT(added->sector, 16u);
    EXPECT_EQ(added->size, 9u);
    // A second edit and save work on the reopened document.
    ASSERT_EQ(document.DeleteNodes("c.txt").code, kErrSuccess);
    ASSERT_EQ(SaveJob(document, SaveTarget::InPlace).Run(), kErrSuccess);
    ImageDocument reread;
    ASSERT_EQ(reread.OpenOrNew(image.string()), kErrSuccess);
    EXPECT_TRUE(reread.Node("new.txt").has_value());
    EXPECT_FALSE(reread.Node("sub/c.txt").has_value());
}

// Save As UIF: the edited image packed, enciphered with the password the job
// was given (the prompts are asked for it when the file is opened again), or
// plain; saved in place it keeps its key; a cancel while packing leaves no
// file and no work file.
// A file of 4 GiB or more that the opened image holds (genisoimage's UDF
// tree has it whole) cannot go into a new image: the save says why and
// writes nothing.
TEST(DocumentJobs, ANewImageRefusesAFileOverFourGibibytesAndSaysWhy) {
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    const fs::path image = dir.path() / "u.iso";
    const auto made = testsupport::RunCommand("cd " + testsupport::ShellQuote(dir.path().string()) +
                                              " && mkdir t && truncate -s 4400000000 t/big.bin && genisoimage -quiet "
                                              "-allow-limited-size -udf t | cp --sparse=always /dev/stdin u.iso && "
                                              "echo new > t/new.txt");
    ASSERT_EQ(made.status, 0) << made.output;
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    // Edited, so that the save lays out a new image rather than copying this one.
    ASSERT_EQ(document.AddHostFiles((dir.path() / "t" / "new.txt").string(), {}).code, kErrSuccess);
    const fs::path target = dir.path() / "n.iso";
    SaveJob save(document, SaveTarget::Iso, target.string());
    EXPECT_EQ(save.Run(), kErrLargeFileInNewImage);
    EXPECT_NE(save.ResultText().find("4 GiB"), std::string::npos) << save.ResultText();
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"t", "u.iso"}));
}

TEST(DocumentJobs, SaveAsUifPacksTheEditedImage) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    Edit(document, dir.path() / "host");
    struct Prompts : DocumentPrompts {
        int asked = 0;
        bool AskPassword(uint32_t, char* buffer, size_t bytes) override {
            ++asked;
            std::snprintf(buffer, bytes, "%s", "opensesame");
            return true;
        }
    };
    for (const std::string password : {"opensesame", ""}) {
        SCOPED_TRACE(password);
        const fs::path target = dir.path() / "packed.uif";
        std::vector<JobPhase> phases;
        SaveJob job(document, SaveTarget::Uif, target.string(), [&](const JobProgress& e) { phases.push_back(e.phase); });
        ASSERT_TRUE(job.SetUifPassword(password));
        ASSERT_EQ(job.Run(), kErrSuccess) << job.ResultText();
        EXPECT_EQ(phases.front(), JobPhase::Preparing);
        EXPECT_NE(std::find(phases.begin(), phases.end(), JobPhase::Writing), phases.end());
        EXPECT_EQ(phases.back(), JobPhase::Converting);
        EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"host", "image.iso", "packed.uif", "src"}));
        Prompts prompts;
        ImageDocument packed(&prompts);
        ASSERT_EQ(packed.OpenOrNew(target.string()), kErrSuccess);
        EXPECT_EQ(prompts.asked, password.empty() ? 0 : 1);
        EXPECT_TRUE(packed.Node("new.txt").has_value());
        EXPECT_FALSE(packed.Node("sub").has_value());
        // Saved in place, the file keeps its key: the reopen asks nothing,
        // the next open asks for the same password.
        ASSERT_EQ(packed.DeleteNodes("a.txt").code, kErrSuccess);
        ASSERT_EQ(SaveJob(packed, SaveTarget::InPlace).Run(), kErrSuccess);
        EXPECT_EQ(prompts.asked, password.empty() ? 0 : 1);
        EXPECT_FALSE(packed.IsModified());
        EXPECT_FALSE(packed.Node("a.txt").has_value());
        Prompts again;
        ImageDocument reread(&again);
        ASSERT_EQ(reread.OpenOrNew(target.string()), kErrSuccess);
        EXPECT_EQ(again.asked, password.empty() ? 0 : 1);
        EXPECT_FALSE(reread.Node("a.txt").has_value());
        EXPECT_TRUE(reread.Node("new.txt").has_value());
        fs::remove(target);
    }
    SaveJob tooLong(document, SaveTarget::Uif, (dir.path() / "long.uif").string());
    EXPECT_FALSE(tooLong.SetUifPassword(std::string(32, 'p')));

    SaveJob* self = nullptr;
    SaveJob cancelled(document, SaveTarget::Uif, (dir.path() / "stopped.uif").string(), [&](const JobProgress& e) {
        if (e.phase == JobPhase::Converting) self->Cancel();
    });
    self = &cancelled;
    EXPECT_EQ(cancelled.Run(), kErrCancelled);
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"host", "image.iso", "src"}));
}

// Run under ThreadSanitizer by test.sh: the views and the save share the
// document only through its lock.
TEST(DocumentThreads, ASaveOnAWorkerWhileAnotherThreadLists) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path(), 200);
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    Edit(document, dir.path() / "host");
    std::atomic<uint64_t> lastDone{0};
    SaveJob job(document, SaveTarget::Iso, (dir.path() / "copy.iso").string(),
                [&](const JobProgress& e) { lastDone = e.done; });
    job.Start();
    size_t listings = 0;
    while (listings < 20 || !fs::exists(dir.path() / "copy.iso")) {
        const auto many = document.Children("many");
        ASSERT_EQ(many.size(), 200u);
        ASSERT_TRUE(document.Node("new.txt").has_value());
        ++listings;
        if (listings > 100000) break;
    }
    EXPECT_EQ(job.Wait(), kErrSuccess) << job.ResultText();
    EXPECT_GT(lastDone.load(), 0u);
    ImageDocument copy;
    ASSERT_EQ(copy.OpenOrNew((dir.path() / "copy.iso").string()), kErrSuccess);
    EXPECT_EQ(copy.Children("many").size(), 200u);
    EXPECT_TRUE(copy.Node("new.txt").has_value());
    EXPECT_FALSE(copy.Node("sub").has_value());
}

// The same for an in-place save, whose reopen replaces the tree the other
// thread lists: every listing sees the old tree or the new one whole.
TEST(DocumentThreads, AnInPlaceSaveReopensWhileAnotherThreadLists) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path(), 200);
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    Edit(document, dir.path() / "host");
    SaveJob job(document, SaveTarget::InPlace);
    job.Start();
    size_t listings = 0;
    bool reopened = false;
    while (!reopened && listings < 100000) {
        ASSERT_EQ(document.Children("many").size(), 200u);
        const auto added = document.Node("new.txt");
        ASSERT_TRUE(added.has_value());
        reopened = !added->isNew;
        ++listings;
    }
    EXPECT_EQ(job.Wait(), kErrSuccess) << job.ResultText();
    EXPECT_FALSE(document.Node("new.txt")->isNew);
    EXPECT_FALSE(document.Node("sub").has_value());
}

// A UDF volume of 512-byte blocks (mkudffs's default) is refused in place,
// untouched, with the reason; the way the refusal names, a new image, takes
// the edit.
TEST(DocumentJobs, ASmallBlockUdfVolumeIsSavedAsANewImage) {
    for (const char* tool : {"mkudffs", "7z"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path image = dir / "u.img";
    testsupport::WriteTextFile(dir / "f.txt", "f\n");
    ASSERT_EQ(testsupport::RunCommand("truncate -s 20M " + testsupport::ShellQuote(image.string()) + " && mkudffs " +
                                      testsupport::ShellQuote(image.string()) + " >/dev/null")
                  .status,
              0);
    const std::vector<uint8_t> before = ReadFileBytes(image);
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    ASSERT_EQ(document.AddHostFiles((dir / "f.txt").string(), {}).code, kErrSuccess);
    SaveJob inPlace(document, SaveTarget::InPlace);
    EXPECT_EQ(inPlace.Run(), kErrUdfBlockSizeInPlace);
    EXPECT_EQ(inPlace.ResultText(), EngineErrorText(kErrUdfBlockSizeInPlace).Data());
    EXPECT_TRUE(ReadFileBytes(image) == before);
    SaveJob asNew(document, SaveTarget::Iso, (dir / "new.iso").string());
    ASSERT_EQ(asNew.Run(), kErrSuccess) << asNew.ResultText();
    const std::string listing = testsupport::RunCommand("7z l " + testsupport::ShellQuote((dir / "new.iso").string())).output;
    EXPECT_NE(listing.find("f.txt"), std::string::npos) << listing;
}

// A save in place that meets another program is refused, and the document,
// which stays open, holds its image again: a second save of ours meanwhile
// waits and is refused, the file as it was. Its extracts and views read the
// file on only while the file is as the document opened it.
TEST(DocumentJobs, ARefusedSaveHoldsTheImageAgainAndReadsOnlyTheFileItOpened) {
    for (const char* tool : {"xorriso", "isoinfo", "cmp", "touch"}) REQUIRE_TOOL(tool);
    struct Meeting {
        const char* what;
        bool changed;  // touched while the document had it open, else held by a second document
        EngineErrorCode refusal;
    };
    for (const Meeting& m : {Meeting{"another program changed the image", true, kErrImageReplaced},
                             Meeting{"another document holds the image", false, kErrImageBusy}}) {
        SCOPED_TRACE(m.what);
        testsupport::ScratchDir dir;
        const fs::path image = documenttest::MakeImage(dir.path());
        const std::string quoted = testsupport::ShellQuote(image.string());
        ImageDocument document;
        ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
        ASSERT_EQ(document.AddHostFiles((dir.path() / "host" / "new.txt").string(), {}).code, kErrSuccess);
        ImageDocument second;
        if (m.changed) {
            ASSERT_EQ(testsupport::RunCommand("touch -d '2001-02-03 04:05:06' " + quoted).status, 0);
        } else {
            ASSERT_EQ(second.OpenOrNew(image.string()), kErrSuccess);
        }
        ASSERT_EQ(SaveJob(document, SaveTarget::InPlace).Run(), m.refusal);

        // The second save comes after the refusal was reported.
        if (m.changed) {
            ASSERT_EQ(second.OpenOrNew(image.string()), kErrSuccess);
        }
        ASSERT_EQ(second.AddHostFiles((dir.path() / "host" / "dir").string(), {}).code, kErrSuccess);
        fs::copy_file(image, dir.path() / "before.iso");
        EXPECT_EQ(SaveJob(second, SaveTarget::InPlace).Run(), kErrImageBusy);
        const std::string before = testsupport::ShellQuote((dir.path() / "before.iso").string());
        EXPECT_EQ(testsupport::RunCommand("cmp " + quoted + " " + before).status, 0);
        EXPECT_EQ(testsupport::RunCommand("isoinfo -f -R -i " + quoted + " | grep -c new.txt").output, "0\n");

        const fs::path out = dir.path() / "out";
        fs::create_directories(out);
        const EngineErrorCode read = m.changed ? kErrImageReplaced : kErrSuccess;
        EXPECT_EQ(ExtractJob(document, (out / "pattern").string(), "a.txt").Run(), read);
        EXPECT_EQ(NodeListExtractJob(document, {"\\a.txt"}, (out / "list").string(), true).Run(), read);
        EXPECT_EQ(NodeExtractAsJob(document, "\\sub\\c.txt", out.string(), "viewed.txt").Run(), read);
        if (!m.changed) {
            EXPECT_EQ(ReadFileBytes(out / "list" / "a.txt"), ReadFileBytes(dir.path() / "src" / "a.txt"));
            EXPECT_EQ(ReadFileBytes(out / "viewed.txt"), ReadFileBytes(dir.path() / "src" / "sub" / "c.txt"));
        } else {
            EXPECT_FALSE(fs::exists(out / "viewed.txt"));
            EXPECT_EQ(SaveJob(document, SaveTarget::InPlace).Run(), kErrImageReplaced);
        }
    }
}

}  // namespace
