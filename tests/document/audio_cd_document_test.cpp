// The audio-CD document of the windows: the move rules, pauses, deletes,
// the 64th file, playlists, and its save and export jobs read back by
// bchunk, soxi and ffprobe, and stopped midway by a cancel.
#include <gtest/gtest.h>

#include <algorithm>

#include "document/audio_document.h"
#include "tests/media/audio_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

class AudioCdDocumentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir;
        for (int i = 0; i < 4; ++i)
            waves_.push_back(mediatest::CdWave(dir_->path(), "t" + std::to_string(i) + ".wav", (15.0 + 8 * i) / 75));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        waves_.clear();
    }
    void SetUp() override { setenv("QUARNELL_CONFIG_DIR", (dir_->path() / "config").c_str(), 1); }

    // A document of the four waves, in order.
    static std::unique_ptr<AudioCdDocument> FourTracks() {
        auto doc = std::make_unique<AudioCdDocument>();
        for (const fs::path& wave : waves_) EXPECT_TRUE(doc->AddFile(wave.string()));
        return doc;
    }
    // Which wave sits at each place.
    static std::vector<int> Order(const AudioCdDocument& doc) {
        std::vector<int> order;
        for (int i = 0; i < doc.TrackCount(); ++i) {
            const auto at = std::find(waves_.begin(), waves_.end(), fs::path(doc.TrackPath(i)));
            order.push_back(static_cast<int>(at - waves_.begin()));
        }
        return order;
    }

    static testsupport::ScratchDir* dir_;
    static std::vector<fs::path> waves_;
};
testsupport::ScratchDir* AudioCdDocumentTest::dir_ = nullptr;
std::vector<fs::path> AudioCdDocumentTest::waves_;

TEST_F(AudioCdDocumentTest, MovesKeepTheBlockAtTheEdge) {
    struct Case {
        bool up;
        std::vector<int> selected;
        std::vector<int> order;
        std::vector<int> moved;
    } cases[] = {
        {true, {0}, {0, 1, 2, 3}, {}},
        {true, {0, 1}, {0, 1, 2, 3}, {}},
        {true, {0, 2}, {0, 2, 1, 3}, {1}},
        {true, {1, 2}, {1, 2, 0, 3}, {0, 1}},
        {true, {1, 3}, {1, 0, 3, 2}, {0, 2}},
        {false, {3}, {0, 1, 2, 3}, {}},
        {false, {2, 3}, {0, 1, 2, 3}, {}},
        {false, {0, 3}, {1, 0, 2, 3}, {1}},
        {false, {0, 1}, {2, 0, 1, 3}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.selected) + (c.up ? " up" : " down"));
        auto doc = FourTracks();
        doc->SetModified(false);
        const std::vector<int> moved = c.up ? doc->MoveUp(c.selected) : doc->MoveDown(c.selected);
        EXPECT_EQ(Order(*doc), c.order);
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(doc->IsModified(), !c.moved.empty());
    }
}

TEST_F(AudioCdDocumentTest, PausesDeletesAndTheTrackLimit) {
    auto doc = FourTracks();
    ASSERT_EQ(doc->PauseSectors(0), 150u);
    const uint64_t total = doc->TotalSectors();
    const std::string duration = doc->Rows()[0].duration;
    doc->SetPauseSeconds({0}, 3);
    EXPECT_EQ(doc->Rows()[0].pause, "00:03.00");
    EXPECT_EQ(doc->TotalSectors(), total + 75);
    EXPECT_NE(doc->Rows()[0].duration, duration);
    doc->SetPauseSeconds({0, 2}, 2);
    EXPECT_EQ(doc->PauseSectors(0), 150u);
    EXPECT_EQ(doc->PauseSectors(2), 150u);
    doc->SetPauseSeconds({1}, 0);
    EXPECT_EQ(doc->PauseSectors(1), 0u);
    EXPECT_EQ(doc->Rows()[1].pause, "00:00.00");

    doc->DeleteTracks({2, 0, 2, 9});
    EXPECT_EQ(Order(*doc), (std::vector<int>{1, 3}));

    AudioCdDocument full;
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(full.AddFile(waves_[0].string())) << i;
    EXPECT_FALSE(full.AddFile(waves_[0].string()));
    EXPECT_EQ(full.TrackCount(), 63);
}

TEST_F(AudioCdDocumentTest, PlaylistsListTrimmedPathsFromTheirFolder) {
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "sub");
    fs::copy_file(waves_[1], dir / "sub" / "rel.wav");
    testsupport::WriteTextFile(dir / "note.txt", "no sound");
    const std::string list = "#EXTM3U\r\n\r\n   \t\r\n  sub/rel.wav  \r\n# " + waves_[2].string() + "\n\t" +
                             waves_[0].string() + " \nnote.txt\nmissing.mp3";
    testsupport::WriteTextFile(dir / "list.m3u", list);
    AudioCdDocument doc;
    std::vector<std::string> refused;
    ASSERT_EQ(doc.AddPlaylist((dir / "list.m3u").string(), [&](const std::string& p) { refused.push_back(p); }),
              PlaylistResult::kOk);
    ASSERT_EQ(doc.TrackCount(), 2);
    EXPECT_EQ(doc.TrackPath(0), (dir / "sub" / "rel.wav").string());
    EXPECT_EQ(doc.TrackPath(1), waves_[0].string());
    EXPECT_EQ(refused, (std::vector<std::string>{(dir / "note.txt").string(), (dir / "missing.mp3").string()}));

    EXPECT_EQ(doc.AddPlaylist((dir / "none.m3u").string(), {}), PlaylistResult::kCannotOpen);
    testsupport::WriteTextFile(dir / "long.m3u", waves_[0].string() + "\n" + std::string(kMaxPlaylistLineBytes + 1, 'a'));
    EXPECT_EQ(doc.AddPlaylist((dir / "long.m3u").string(), {}), PlaylistResult::kTooLarge);
    EXPECT_EQ(doc.TrackCount(), 2) << "a refused playlist adds nothing";
}

TEST_F(AudioCdDocumentTest, SavedImageGivesTheSamplesBackAndReopens) {
    REQUIRE_TOOL("bchunk");
    testsupport::ScratchDir dir;
    AudioCdDocument doc;
    ASSERT_TRUE(doc.AddFile(waves_[0].string()));
    ASSERT_TRUE(doc.AddFile(waves_[3].string()));
    std::vector<uint64_t> done;
    AudioSaveJob save(doc, (dir / "disc.cue").string(), [&](const JobProgress& p) { done.push_back(p.done); });
    ASSERT_EQ(save.Run(), kErrSuccess);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), doc.TotalSectors());
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && bchunk -w disc.bin disc.cue tr >/dev/null").status, 0);
    for (int t = 0; t < 2; ++t) {
        const auto source = mediatest::WaveData(waves_[t ? 3 : 0]);
        const auto got = mediatest::WaveData(dir / ("tr0" + std::to_string(t + 1) + ".wav"));
        ASSERT_GE(got.size(), source.size());
        EXPECT_TRUE(std::equal(source.begin(), source.end(), got.begin())) << "track " << t + 1;
    }
    auto reopened = AudioCdDocument::Open((dir / "disc.cue").string());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->TrackCount(), 2);
    EXPECT_EQ(reopened->TotalSectors(), doc.TotalSectors());
    EXPECT_FALSE(reopened->IsModified());
    EXPECT_EQ(AudioCdDocument::Open(waves_[0].string()), nullptr);

    AudioCdDocument empty;
    AudioSaveJob nothing(empty, (dir / "empty.cue").string());
    EXPECT_NE(nothing.Run(), kErrSuccess);
}

TEST_F(AudioCdDocumentTest, ExportsAreReadByOtherTools) {
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL("ffprobe");
    testsupport::ScratchDir dir;
    auto doc = FourTracks();
    for (bool mp3 : {false, true}) {
        AudioExtractJob job(*doc, {1, 3}, dir.path().string(), false, mp3);
        ASSERT_EQ(job.Run(), kErrSuccess);
    }
    for (const char* name : {"t1.wav", "t3.wav"}) {
        const std::string file = ShellQuote((dir / name).string());
        EXPECT_EQ(RunCommand("soxi -r " + file + " && soxi -c " + file).output, "44100\n2\n") << name;
        EXPECT_EQ(mediatest::WaveData(dir / name), mediatest::WaveData(waves_[name[1] - '0']));
    }
    for (const char* name : {"t1.mp3", "t3.mp3"}) {
        const auto info = RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                                     ShellQuote((dir / name).string()));
        EXPECT_EQ(info.output, "mp3,44100,2\n") << name;
    }
    EXPECT_FALSE(fs::exists(dir / "t0.wav"));
}

// A cancel asked while a job runs stops it within a block or two, reports
// the cancel, and leaves no partial file; a track exported whole before the
// cancel stays.
TEST_F(AudioCdDocumentTest, CancelStopsSaveAndExportMidway) {
    testsupport::ScratchDir dir;
    // Long enough that a job which ignores the cancel runs far past it.
    const fs::path long_wave = mediatest::CdWave(dir.path(), "long.wav", 30.0);
    ASSERT_FALSE(long_wave.empty());
    AudioCdDocument doc;
    ASSERT_TRUE(doc.AddFile(waves_[0].string()));
    ASSERT_TRUE(doc.AddFile(long_wave.string()));
    const uint64_t longSectors = 30 * AudioCdDocument::kSectorsPerSecond;

    enum class Kind { Save, Wav, Mp3 };
    struct Case {
        const char* label;
        Kind kind;
        std::vector<std::string> gone;  // no file of these names, nor a part of one
        std::string kept;               // the short track's whole export
    } cases[] = {
        {"save", Kind::Save, {"disc.cue", "disc.bin"}, ""},
        {"wav export", Kind::Wav, {"long.wav"}, "t0.wav"},
        {"mp3 export", Kind::Mp3, {"long.mp3"}, "t0.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path out = dir / c.label;
        fs::create_directories(out);
        std::vector<JobProgress> events;
        DocumentJob* running = nullptr;
        // Cancels once the long track (or the disc) is well under way.
        auto sink = [&](const JobProgress& p) {
            events.push_back(p);
            const bool inLong = c.kind == Kind::Save || p.currentPath == "long.wav";
            if (inLong && p.done >= 300) running->Cancel();
        };
        std::unique_ptr<DocumentJob> job;
        if (c.kind == Kind::Save) job = std::make_unique<AudioSaveJob>(doc, (out / "disc.cue").string(), sink);
        else job = std::make_unique<AudioExtractJob>(doc, std::vector<int>{0, 1}, out.string(), false,
                                                     c.kind == Kind::Mp3, sink);
        running = job.get();
        EXPECT_EQ(job->Run(), kErrCancelled);
        ASSERT_FALSE(events.empty());
        EXPECT_LT(events.back().done, 300u + 200u) << "the job ran on past the cancel";
        EXPECT_LT(events.back().done, longSectors);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
        for (const std::string& name : c.gone)
            for (const std::string& have : left) EXPECT_EQ(have.rfind(name, 0), std::string::npos) << have;
        if (!c.kept.empty()) {
            EXPECT_EQ(left, std::vector<std::string>{c.kept});
            if (c.kind == Kind::Wav) {
                EXPECT_EQ(mediatest::WaveData(out / c.kept), mediatest::WaveData(waves_[0]));
            }
        }
    }
    // The document stays usable: a save after the cancels runs to its end.
    AudioSaveJob save(doc, (dir / "disc.cue").string());
    ASSERT_EQ(save.Run(), kErrSuccess);
    EXPECT_EQ(fs::file_size(dir / "disc.bin"), doc.TotalSectors() * AudioCdDocument::kSectorBytes);
}

// Extract all as WAV: titles with dots keep them, and two tracks of one title
// get a file each, even where existing files are overwritten; so do titles
// alike but for letter case, which meet on a FAT or exFAT stick.
TEST_F(AudioCdDocumentTest, ExportedTitlesKeepTheirDotsAndNeverShareAFile) {
    testsupport::ScratchDir dir;
    const fs::path one = dir / "Dr. Dre - One.wav";
    const fs::path two = dir / "Dr. Dre - Two.wav";
    const fs::path again = dir / "again" / "Dr. Dre - One.wav";
    const fs::path intro = dir / "Intro.wav";
    const fs::path lower = dir / "again" / "intro.wav";
    fs::create_directories(again.parent_path());
    fs::copy_file(waves_[0], one);
    fs::copy_file(waves_[1], two);
    fs::copy_file(waves_[2], again);
    fs::copy_file(waves_[3], intro);
    fs::copy_file(waves_[1], lower);
    AudioCdDocument doc;
    for (const fs::path& file : {one, two, again, intro, lower}) ASSERT_TRUE(doc.AddFile(file.string()));
    const fs::path out = dir / "out";
    fs::create_directories(out);
    AudioExtractJob job(doc, {0, 1, 2, 3, 4}, out.string(), true, false);
    ASSERT_EQ(job.Run(), kErrSuccess);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Dr. Dre - One.wav", "Dr. Dre - One~2.wav", "Dr. Dre - Two.wav",
                                               "Intro.wav", "intro~2.wav"}));
    EXPECT_EQ(mediatest::WaveData(out / "Dr. Dre - One.wav"), mediatest::WaveData(waves_[0]));
    EXPECT_EQ(mediatest::WaveData(out / "Dr. Dre - Two.wav"), mediatest::WaveData(waves_[1]));
    EXPECT_EQ(mediatest::WaveData(out / "Dr. Dre - One~2.wav"), mediatest::WaveData(waves_[2]));
    EXPECT_EQ(mediatest::WaveData(out / "Intro.wav"), mediatest::WaveData(waves_[3]));
    EXPECT_EQ(mediatest::WaveData(out / "intro~2.wav"), mediatest::WaveData(waves_[1]));
}

// Titles alike but for case in any script (Latin, Vietnamese, Greek with
// accents, full-width forms) get a file each under names that a FAT volume
// keeps apart too: copied onto one with mtools, none meets another. Exported
// again with Overwrite off, every file there is kept and said to be.
TEST_F(AudioCdDocumentTest, CasePairedTitlesStayApartOnAFatVolume) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdir"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const std::vector<std::string> titles = {"Intro", "intro", "Ärger", "ärger", "Ơn", "ơn", "Ấy",
                                             "ấy", "Άνοιξη", "άνοιξη", "Ÿes", "ÿes", "Ａ", "ａ"};
    AudioCdDocument doc;
    std::vector<int> all;
    for (size_t i = 0; i < titles.size(); ++i) {
        // One folder each: the sources themselves may lie on a volume that
        // folds case.
        const fs::path source = dir / "src" / std::to_string(i) / (titles[i] + ".wav");
        fs::create_directories(source.parent_path());
        fs::copy_file(waves_[i % waves_.size()], source);
        ASSERT_TRUE(doc.AddFile(source.string()));
        all.push_back(int(i));
    }
    const fs::path out = dir / "out";
    fs::create_directories(out);
    AudioExtractJob job(doc, all, out.string(), false, false);
    ASSERT_EQ(job.Run(), kErrSuccess);
    EXPECT_TRUE(job.Diagnostics().empty());
    size_t exported = 0;
    for (const auto& entry : fs::directory_iterator(out)) exported += entry.is_regular_file() ? 1 : 0;
    ASSERT_EQ(exported, titles.size());

    const fs::path fat = dir / "fat.img";
    ASSERT_EQ(RunCommand("mkfs.fat -C " + ShellQuote(fat.string()) + " 8192 >/dev/null").status, 0);
    const std::string mtools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
    // A clash is skipped (-D s): only names the volume takes apart arrive.
    // mcopy can loop on a clash of full-width names: it is bounded.
    const auto copied = RunCommand("cd " + ShellQuote(out.string()) + " && " + mtools +
                                   "timeout -s KILL 120 mcopy -D s -i " + ShellQuote(fat.string()) +
                                   " * ::/ </dev/null 2>&1");
    const auto listed = RunCommand(mtools + "mdir -b -i " + ShellQuote(fat.string()) + " ::/");
    EXPECT_EQ(size_t(std::count(listed.output.begin(), listed.output.end(), '\n')), titles.size())
        << copied.output << listed.output;

    // Again with Overwrite off: nothing is written over, and each file kept is named.
    const auto before = mediatest::WaveData(out / "Intro.wav");
    AudioExtractJob again(doc, all, out.string(), false, false);
    ASSERT_EQ(again.Run(), kErrSuccess);
    EXPECT_EQ(again.Diagnostics().size(), titles.size());
    EXPECT_EQ(mediatest::WaveData(out / "Intro.wav"), before);
}

// Audio images with two seconds before track 1's INDEX 01, however their
// sheet marks them: saved again, every sector of the BIN stays (cmp) with
// INDEX 01 where it was; extracted, track 1 is its song alone, as bchunk
// splits it, and the two seconds are a file of their own before it only
// when they hold sound.
TEST_F(AudioCdDocumentTest, EverySectorBeforeTrackOneStaysAndTrackOneExportsAsItsSong) {
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("sox");
    struct Case {
        const char* name;
        const char* pregap;  // what sox makes of the first two seconds
        const char* indexes;
        bool hidden;         // the two seconds are exported apart
    };
    const Case cases[] = {
        {"tone, INDEX 00 at the start", "synth 2 sine 500", "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n", true},
        {"tone, no INDEX 00", "synth 2 sine 500", "    INDEX 01 00:02:00\n", true},
        {"tone, INDEX 00 past the start", "synth 2 sine 500", "    INDEX 00 00:01:00\n    INDEX 01 00:02:00\n", true},
        {"silence, INDEX 00 at the start", "trim 0 2", "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        const std::string in = "cd " + ShellQuote(dir.path().string()) + " && ";
        const std::string raw = "sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw ";
        // Two seconds before INDEX 01, three of track 1, one of track 2.
        ASSERT_EQ(RunCommand(in + raw + "pre.raw " + c.pregap + " && " + raw + "one.raw synth 3 sine 700 && " + raw +
                             "two.raw synth 1 sine 900 && cat pre.raw one.raw two.raw > disc.bin")
                      .status,
                  0);
        testsupport::WriteTextFile(dir / "disc.cue", std::string("FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n") +
                                                         c.indexes + "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n");
        auto doc = AudioCdDocument::Open((dir / "disc.cue").string());
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->TotalSectors(), 6u * AudioCdDocument::kSectorsPerSecond);
        AudioSaveJob save(*doc, (dir / "saved.cue").string());
        ASSERT_EQ(save.Run(), kErrSuccess);
        EXPECT_EQ(RunCommand(in + "cmp disc.bin saved.bin").status, 0) << "the saved BIN differs from the opened one";
        const std::string sheet = testsupport::ReadTextFile(dir / "saved.cue");
        EXPECT_NE(sheet.find("INDEX 01 00:02:00"), std::string::npos) << sheet;
        ASSERT_EQ(RunCommand(in + "bchunk -w disc.bin disc.cue a >/dev/null && bchunk -w saved.bin saved.cue b >/dev/null")
                      .status,
                  0);
        for (const char* track : {"01", "02"})
            EXPECT_EQ(RunCommand(in + "cmp a" + track + ".wav b" + track + ".wav").status, 0) << "track " << track;

        AudioExtractJob extract(*doc, {0, 1}, (dir / "out").string(), false, false);
        fs::create_directories(dir / "out");
        ASSERT_EQ(extract.Run(), kErrSuccess);
        EXPECT_EQ(RunCommand(in + "cmp a01.wav 'out/Track 1.wav' && cmp a02.wav 'out/Track 2.wav'").status, 0);
        EXPECT_EQ(fs::exists(dir / "out" / "Track 0.wav"), c.hidden);
        if (c.hidden) {
            EXPECT_EQ(RunCommand(in + "sox -t raw -r 44100 -c 2 -b 16 -e signed-integer pre.raw pre.wav && "
                                      "cmp pre.wav 'out/Track 0.wav'")
                          .status,
                      0);
        }
    }
}

}  // namespace
