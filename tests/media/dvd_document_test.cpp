// DVD-Video images: the layout plan over hand-made IFO heads, and images of
// VIDEO_TS folders authored by dvdauthor whose files lie where their IFOs
// say (checked with xorriso's LBAs) and that lsdvd reads, reopened images, bad IFOs,
// and a burn onto an emulated DVD-R.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>

#include "common/byte_order.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/output_control.h"
#include "media/dvd_control.h"
#include "optical/burn_job.h"
#include "platform/clock.h"
#include "tests/media/dvd_fixtures.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using Bytes = std::vector<uint8_t>;

// A folder of files given by name: size in sectors and the IFO head.
class FakeFolder : public DvdFolderView {
public:
    struct File {
        uint64_t sectors;
        Bytes head;
    };
    // menuVob and titleVob: the VOB start fields, in sectors from the IFO.
    void Ifo(const std::string& name, const char* id, uint32_t sectors, uint32_t setSectors, uint32_t menuVob = 0,
             uint32_t titleVob = 0, uint32_t lastField = UINT32_MAX) {
        Bytes head(kIfoHeadBytes, 0);
        std::memcpy(head.data(), id, 12);
        PutBe32(head.data() + 12, setSectors - 1);
        PutBe32(head.data() + 28, lastField == UINT32_MAX ? sectors - 1 : lastField);
        PutBe32(head.data() + 0xC0, menuVob);
        PutBe32(head.data() + 0xC4, titleVob);
        files_[name] = {sectors, head};
    }
    void Plain(const std::string& name, uint64_t sectors) { files_[name] = {sectors, {}}; }
    QuarnellNodeFile* Find(const std::string& name, uint64_t& size) override {
        auto it = files_.find(name);
        if (it == files_.end()) return nullptr;
        size = it->second.sectors * 2048 - 100;  // sizes round up to whole sectors
        return reinterpret_cast<QuarnellNodeFile*>(&it->second);
    }
    bool ReadHead(QuarnellNodeFile* file, uint8_t head[kIfoHeadBytes]) override {
        const File& f = *reinterpret_cast<File*>(file);
        if (f.head.size() < kIfoHeadBytes) return false;
        std::memcpy(head, f.head.data(), kIfoHeadBytes);
        return true;
    }
    const File* Of(const std::string& name) { return &files_.at(name); }

private:
    std::map<std::string, File> files_;
};

TEST(DvdLayoutPlan, PlacesFilesWhereTheHeadersSay) {
    FakeFolder f;
    f.Ifo("VIDEO_TS.IFO", "DVDVIDEO-VMG", 10, 100, 12);  // its VOB two sectors after it
    f.Plain("VIDEO_TS.VOB", 80);
    f.Plain("VIDEO_TS.BUP", 5);
    f.Ifo("VTS_01_0.IFO", "dvdvideo-vts", 4, 30, 4, 10);
    f.Plain("VTS_01_0.VOB", 6);
    f.Plain("VTS_01_1.VOB", 20);  // fills the set: its BUP is left to the writer
    f.Plain("VTS_01_0.BUP", 4);
    f.Ifo("VTS_02_0.IFO", "DVDVIDEO-VTS", 2, 10, 0, 2);  // no menu VOB 0
    f.Plain("VTS_02_1.VOB", 3);
    f.Plain("VTS_02_0.BUP", 2);
    f.Ifo("VTS_03_0.IFO", "DVDVIDEO-VTS", 2, 40, 0, 2);
    f.Plain("VTS_03_1.VOB", 3);
    f.Plain("VTS_03_2.VOB", 3);  // follows VOB 1; no BUP, so the set's end is filled
    f.Ifo("VTS_05_0.IFO", "DVDVIDEO-VTS", 2, 10);  // after a missing set 4: not planned
    std::vector<DVDLayoutEntry> plan;
    ASSERT_EQ(PlanDvdLayout(f, plan), 0);
    struct Want {
        const char* name;
        uint32_t start, count;
    } want[] = {{"VIDEO_TS.IFO", 284, 10}, {nullptr, 294, 2},        {"VIDEO_TS.VOB", 296, 80}, {nullptr, 376, 3},
                {"VIDEO_TS.BUP", 379, 5},  {"VTS_01_0.IFO", 384, 4}, {"VTS_01_0.VOB", 388, 6},  {"VTS_01_1.VOB", 394, 20},
                {"VTS_02_0.IFO", 414, 2},  {"VTS_02_1.VOB", 416, 3}, {nullptr, 419, 3},         {"VTS_02_0.BUP", 422, 2},
                {"VTS_03_0.IFO", 424, 2},  {"VTS_03_1.VOB", 426, 3}, {"VTS_03_2.VOB", 429, 3},  {nullptr, 432, 32}};
    ASSERT_EQ(plan.size(), std::size(want));
    for (size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan[i].node, want[i].name ? reinterpret_cast<QuarnellNodeFile*>(const_cast<FakeFolder::File*>(f.Of(want[i].name))) : nullptr);
        EXPECT_EQ(plan[i].start, want[i].start);
        EXPECT_EQ(plan[i].count, want[i].count);
    }
}

TEST(DvdLayoutPlan, RefusesBadHeads) {
    struct Case {
        const char* what;
        void (*make)(FakeFolder&);
        int result;
    } cases[] = {
        {"last sector 11 for 10 sectors", [](FakeFolder& f) { f.Ifo("VIDEO_TS.IFO", "DVDVIDEO-VMG", 10, 100, 0, 0, 11); }, 43},
        {"menu VOB inside the IFO", [](FakeFolder& f) {
             f.Ifo("VIDEO_TS.IFO", "DVDVIDEO-VMG", 10, 100, 9);
             f.Plain("VIDEO_TS.VOB", 80);
         }, 43},
        {"title VOB inside the menu VOB", [](FakeFolder& f) {
             f.Ifo("VIDEO_TS.IFO", "DVDVIDEO-VMG", 10, 10);
             f.Ifo("VTS_01_0.IFO", "DVDVIDEO-VTS", 4, 40, 4, 8);
             f.Plain("VTS_01_0.VOB", 6);
             f.Plain("VTS_01_1.VOB", 20);
         }, 43},
        {"title set named as manager", [](FakeFolder& f) {
             f.Ifo("VIDEO_TS.IFO", "DVDVIDEO-VMG", 10, 100);
             f.Ifo("VTS_01_0.IFO", "DVDVIDEO-VMG", 4, 30);
         }, 43},
        {"unreadable head", [](FakeFolder& f) {
             f.Ifo("VIDEO_TS.IFO", "DVDVIDEO-VMG", 10, 100);
             f.Plain("VTS_01_0.IFO", 4);
         }, 43},
        {"a set past a double-layer disc", [](FakeFolder& f) { f.Ifo("VIDEO_TS.IFO", "DVDVIDEO-VMG", 10, 0xFFFFFFFF); }, 43},
        {"no manager", [](FakeFolder& f) { f.Plain("VTS_01_0.IFO", 4); }, 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFolder f;
        c.make(f);
        std::vector<DVDLayoutEntry> plan;
        EXPECT_EQ(PlanDvdLayout(f, plan), c.result);
    }
}

// The caller's callback as the layout hook passes events on.
struct CallerLog {
    std::vector<std::pair<uint32_t, uintptr_t>> events;
    uint32_t answer = 0;
    static uint32_t Record(CorvinOuputControl*, void* user, uint32_t kind, uintptr_t a, uintptr_t) {
        auto* log = static_cast<CallerLog*>(user);
        log->events.push_back({kind, a});
        return log->answer;
    }
};

TEST(DvdLayoutHook, PlacesPlannedFilesAndFailsWhenARangeIsTaken) {
    TCorvinDVDControl doc;
    QuarnellNodeFile planned(&doc, nullptr, "VIDEO_TS.IFO"), other(&doc, nullptr, "OTHER");
    planned.size = 3 * 2048;
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken);
        doc.layout = {{&planned, nullptr, 300, 3}, {nullptr, nullptr, 303, 10}};
        QuarnellMemMgr allocator(&doc, 10000);
        if (taken) {
            ASSERT_EQ(allocator.ClaimAt(nullptr, 301, 1, true), 0);
        }
        CallerLog caller;
        DVDLayoutRelay relay{&doc, &CallerLog::Record, &caller, 0, nullptr, false};
        CorvinOuputControl out(&doc, DVDWriteLayoutCallback, &relay);
        out.allocator = &allocator;
        EXPECT_EQ(DVDWriteLayoutCallback(&out, &relay, kSaveLayoutStart, 0, 0), kSaveLayoutAccepted);
        EXPECT_EQ(relay.failed, taken);
        EXPECT_EQ(out.cancelled, taken);
        if (taken) {
            // The failure names the file whose IFO pointers would miss it.
            ASSERT_EQ(caller.events.size(), 2u);
            EXPECT_EQ(caller.events[1].first, uint32_t(kSaveError));
            continue;
        }
        _LAYOUT_PLACE request{&planned, static_cast<uint32_t>(planned.size), nullptr, 0};
        EXPECT_EQ(DVDWriteLayoutCallback(&out, &relay, kSaveLayoutPlace, reinterpret_cast<uintptr_t>(&request), 0),
                  kSaveLayoutAccepted);
        EXPECT_EQ(request.sector, 300u);
        EXPECT_NE(request.run, nullptr);
        // A file the plan does not know goes to the writer (answer 1), the
        // end is not the caller's unless it asked for placements.
        _LAYOUT_PLACE unknown{&other, 100, nullptr, 0};
        EXPECT_EQ(DVDWriteLayoutCallback(&out, &relay, kSaveLayoutPlace, reinterpret_cast<uintptr_t>(&unknown), 0), 1u);
        EXPECT_EQ(DVDWriteLayoutCallback(&out, &relay, kSaveLayoutEnd, 0, 0), 0u);
        EXPECT_EQ(caller.events.size(), 1u);
        EXPECT_EQ(allocator.FindUsedRun(305) != nullptr, true);  // the filler is held too
    }
}

// LBAs of an image's files by path, as xorriso reports them.
std::map<std::string, uint32_t> FileLbas(const fs::path& image) {
    const auto out = RunCommand("xorriso -indev " + ShellQuote(image.string()) +
                                " -find / -type f -exec report_lba -- 2>/dev/null").output;
    std::map<std::string, uint32_t> lbas;
    const std::regex line(R"(File data lba:\s*\d+\s*,\s*(\d+)\s*,.*'(/[^']+)')");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        lbas.emplace((*it)[2], static_cast<uint32_t>(std::stoul((*it)[1])));
    return lbas;
}

class DvdDocument : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUARNELL_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
        platform::FixCurrentTime(1700000000);
    }
    // Every file where the IFOs put it: title sets from the manager's
    // table, menu and title VOBs from each set's IFO, each BUP as its set's
    // last sectors.
    // Our own layouts begin at sector 284; a reopened image keeps its maker's.
    void CheckPlaces(const fs::path& image, const fs::path& videoTs, int titleSets, bool ours = true) {
        const auto lba = FileLbas(image);
        ASSERT_TRUE(lba.count("/VIDEO_TS/VIDEO_TS.IFO")) << "xorriso listed no VIDEO_TS.IFO";
        const uint32_t vmg = lba.at("/VIDEO_TS/VIDEO_TS.IFO");
        if (ours) {
            EXPECT_EQ(vmg, kDvdFirstFileSector);
        }
        const Bytes vmgIfo = testsupport::ReadFileBytes(videoTs / "VIDEO_TS.IFO");
        const uint32_t table = ReadBe32(vmgIfo.data() + 0xC4) * 2048;
        ASSERT_EQ(ReadBe16(vmgIfo.data() + table), titleSets);
        if (ReadBe32(vmgIfo.data() + 0xC0) != 0 && lba.count("/VIDEO_TS/VIDEO_TS.VOB")) {
            EXPECT_EQ(lba.at("/VIDEO_TS/VIDEO_TS.VOB") - vmg, ReadBe32(vmgIfo.data() + 0xC0));
        }
        const auto expectBup = [&](const std::string& bup, uint32_t ifo, const Bytes& head) {
            ASSERT_TRUE(lba.count(bup)) << bup;
            EXPECT_EQ(lba.at(bup) - ifo, ReadBe32(head.data() + 12) - ReadBe32(head.data() + 28)) << bup;
        };
        expectBup("/VIDEO_TS/VIDEO_TS.BUP", vmg, vmgIfo);
        for (int n = 1; n <= titleSets; ++n) {
            SCOPED_TRACE(n);
            char name[32];
            std::snprintf(name, sizeof name, "VTS_%02d_0", n);
            const std::string base = std::string("/VIDEO_TS/") + name;
            const uint8_t* entry = vmgIfo.data() + table + 8 + (n - 1) * 12;
            ASSERT_TRUE(lba.count(base + ".IFO"));
            EXPECT_EQ(lba.at(base + ".IFO") - vmg, ReadBe32(entry + 8));
            const Bytes vts = testsupport::ReadFileBytes(videoTs / (std::string(name) + ".IFO"));
            const uint32_t ifo = lba.at(base + ".IFO");
            if (ReadBe32(vts.data() + 0xC0) != 0 && lba.count(base + ".VOB")) {
                EXPECT_EQ(lba.at(base + ".VOB") - ifo, ReadBe32(vts.data() + 0xC0));
            }
            expectBup(base + ".BUP", ifo, vts);
            std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_1.VOB", n);
            ASSERT_TRUE(lba.count(name));
            EXPECT_EQ(lba.at(name) - ifo, ReadBe32(vts.data() + 0xC4));
        }
    }
    testsupport::ScratchDir dir_;
};

// Every file where the IFOs say, isoinfo and xorriso agreeing, with each
// file as far from VIDEO_TS.IFO as genisoimage puts it, and the titles lsdvd
// finds in the folder; with menus and without (a manager with no VOB leaves
// a gap before its BUP that must stay).
TEST_F(DvdDocument, AuthoredFoldersLandWhereTheirIfosSay) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("lsdvd");
    const struct {
        int sets;
        bool menus;
    } cases[] = {{1, false}, {2, false}, {1, true}, {2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sets) + (c.menus ? " with menus" : " without menus"));
        const fs::path videoTs = mediatest::AuthorVideoTs(dir_.path(), c.sets, c.menus);
        ASSERT_FALSE(videoTs.empty());
        TCorvinDVDControl doc;
        ASSERT_EQ(doc.NewFromVideoTS((videoTs / "VIDEO_TS.IFO").string()), 0);
        const std::string label = std::to_string(c.sets) + (c.menus ? "m" : "");
        const fs::path image = dir_ / ("ours" + label + ".iso");
        ASSERT_EQ(doc.WriteImage(image.c_str(), nullptr, nullptr), 0);
        CheckPlaces(image, videoTs, c.sets);
        mediatest::ExpectFilesWhereIfosSay(image, c.sets);
        const fs::path theirs = mediatest::GenisoimageDvdVideo(videoTs, dir_ / ("theirs" + label + ".iso"));
        ASSERT_FALSE(theirs.empty());
        // Names without their versions: only the places are compared.
        const auto offsets = [](const fs::path& iso) {
            std::map<std::string, uint32_t> files;
            for (const auto& [name, at] : mediatest::IsoinfoVideoTs(iso)) files[name.substr(0, name.find(';'))] = at;
            const uint32_t vmg = files.count("VIDEO_TS.IFO") ? files.at("VIDEO_TS.IFO") : 0;
            for (auto& [name, at] : files) at -= vmg;
            return files;
        };
        EXPECT_EQ(offsets(image), offsets(theirs));
        // A player's reader finds the same titles on the image as in the folder.
        const auto titles = mediatest::LsdvdTitles(image);
        EXPECT_EQ(titles.size(), size_t(c.sets));
        EXPECT_EQ(titles, mediatest::LsdvdTitles(videoTs.parent_path()));
        EXPECT_EQ(doc.UpdateImage(nullptr, nullptr), 1);
    }
}

TEST_F(DvdDocument, OpensOtherImagesAndRefusesBadOnes) {
    REQUIRE_TOOL("genisoimage");
    const fs::path videoTs = mediatest::AuthorVideoTs(dir_.path(), 2);
    ASSERT_FALSE(videoTs.empty());
    const fs::path theirs = mediatest::GenisoimageDvdVideo(videoTs, dir_ / "theirs.iso", "-udf");
    ASSERT_FALSE(theirs.empty());
    {
        TCorvinDVDControl doc;
        ASSERT_EQ(doc.OpenImage(theirs.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_TRUE(IsDVDVideoImage(doc));
        const fs::path again = dir_ / "again.iso";
        ASSERT_EQ(doc.WriteImage(again.c_str(), nullptr, nullptr), 0);
        CheckPlaces(again, videoTs, 2, false);
    }
    // No AUDIO_TS: not a DVD-Video structure.
    const fs::path plain = dir_ / "plain.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -udf -o " + ShellQuote(plain.string()) + " -graft-points VIDEO_TS=" +
                         ShellQuote(videoTs.string()) + " 2>&1").status, 0);
    {
        TCorvinDVDControl doc;
        EXPECT_EQ(doc.OpenImage(plain.c_str(), 0, nullptr, nullptr), 46);
    }
    {
        TCorvinDVDControl doc;
        EXPECT_EQ(doc.NewFromVideoTS((dir_ / "none" / "VIDEO_TS.IFO").string()), 10);
        EXPECT_EQ(doc.NewFromVideoTS((videoTs / "VTS_01_0.IFO").string()), 1);
    }
    // A title-set IFO whose own last sector disagrees with its size: 43,
    // and nothing is written.
    Bytes ifo = testsupport::ReadFileBytes(videoTs / "VTS_02_0.IFO");
    PutBe32(ifo.data() + 28, ReadBe32(ifo.data() + 28) + 1);
    testsupport::WriteFileBytes(videoTs / "VTS_02_0.IFO", ifo);
    TCorvinDVDControl doc;
    ASSERT_EQ(doc.NewFromVideoTS((videoTs / "VIDEO_TS.IFO").string()), 0);
    EXPECT_EQ(doc.WriteImage((dir_ / "bad.iso").c_str(), nullptr, nullptr), 43);
    EXPECT_FALSE(fs::exists(dir_ / "bad.iso"));
}

TEST_F(DvdDocument, BurnedDiscEqualsTheSavedImage) {
    const fs::path videoTs = mediatest::AuthorVideoTs(dir_.path(), 1);
    ASSERT_FALSE(videoTs.empty());
    TCorvinDVDControl doc;
    ASSERT_EQ(doc.NewFromVideoTS((videoTs / "VIDEO_TS.IFO").string()), 0);
    const fs::path image = dir_ / "saved.iso";
    ASSERT_EQ(doc.WriteImage(image.c_str(), nullptr, nullptr), 0);
    const std::string drive = ",media=dvd-r,store=" + (dir_ / "disc.store").string();
    {
        opticaltest::EmulatedLayer layer(drive);
        ASSERT_GT(layer.Drives().Count(), 0);
        DvdCompilation compilation(doc);
        BurnEvents events;
        std::atomic<bool> cancel{false};
        BurnSettings settings;
        settings.drive = layer.Handle(0);
        settings.compilation = &compilation;
        settings.workFolder = dir_.path().string();
        BurnJob job(settings, events, cancel);
        job.Execute();
        ASSERT_EQ(job.Result(), 0) << job.FailedCommand().name;
    }
    const auto dump = RunCommand(std::string(QUARNELL_BIN_DIR) + "/emudisc " + ShellQuote(drive) + " dump iso " +
                                 ShellQuote((dir_ / "burned.iso").string()));
    ASSERT_EQ(dump.status, 0) << dump.output;
    const Bytes saved = testsupport::ReadFileBytes(image);
    const Bytes burned = testsupport::ReadFileBytes(dir_ / "burned.iso");
    ASSERT_GE(burned.size(), saved.size());
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), burned.begin()));
}

}  // namespace
