// The audio-CD document over files made by sox and lame: which sources are
// CD audio, the disc stream with its pauses, BIN/CUE saves read back by
// bchunk, cd-info and cdrdao, and the track exports read by soxi and ffprobe.
#include <gtest/gtest.h>

#include <cstring>

#include "imagemodel/preferences.h"
#include "media/audio_control.h"
#include "media/mp3_source.h"
#include "media/wave_probe.h"
#include "tests/media/audio_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

class AudioDocument : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUARNELL_CONFIG_DIR", (dir_.path() / "config").c_str(), 1); }
    fs::path Sox(const std::string& name, const std::string& format) {
        return mediatest::MakeSoundClip(dir_.path(), name, "sox",
                                        "sox -n " + format + " -t wav \"$OUT\" synth 1.5 sine 440 vol 0.5");
    }
    fs::path Lame(const std::string& name, const std::string& soxFormat, const std::string& lameOptions) {
        return mediatest::MakeSoundClip(dir_.path(), name, "lame",
                                        "sox -n " + soxFormat + " -t wav - synth 2 sine 300-3000 vol 0.5 | lame -S " +
                                            lameOptions + " - \"$OUT\"");
    }
    testsupport::ScratchDir dir_;
};

// A WAV with an odd-sized chunk (and its pad byte) before its data.
std::vector<uint8_t> OddChunkWave(uint32_t dataBytes) {
    auto le32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    le32(b, 4 + 24 + 8 + 3 + 1 + 8 + dataBytes);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
    le32(b, 16);
    b.insert(b.end(), {1, 0, 2, 0});
    le32(b, 44100);
    le32(b, 176400);
    b.insert(b.end(), {4, 0, 16, 0, 'j', 'u', 'n', 'k'});
    le32(b, 3);
    b.insert(b.end(), {'a', 'b', 'c', 0});
    b.insert(b.end(), {'D', 'A', 'T', 'A'});
    le32(b, dataBytes);
    for (uint32_t i = 0; i < dataBytes; ++i) b.push_back(static_cast<uint8_t>(i * 7));
    return b;
}

TEST_F(AudioDocument, SourcesThatAreCdAudio) {
    struct Case {
        std::string name;
        fs::path file;
        int added;
    };
    const Case cases[] = {
        {"cd wav", Sox("cd.wav", "-r 44100 -c 2 -b 16 -e signed-integer"), kAudioOk},
        {"48 kHz wav", Sox("r48.wav", "-r 48000 -c 2 -b 16 -e signed-integer"), kAudioFailed},
        {"22 kHz wav", Sox("r22.wav", "-r 22050 -c 2 -b 16 -e signed-integer"), kAudioFailed},
        {"mono wav", Sox("mono.wav", "-r 44100 -c 1 -b 16 -e signed-integer"), kAudioFailed},
        {"24-bit wav", Sox("b24.wav", "-r 44100 -c 2 -b 24 -e signed-integer"), kAudioFailed},
        {"float wav", Sox("float.wav", "-r 44100 -c 2 -b 32 -e floating-point"), kAudioFailed},
        {"id3v2 mp3", Lame("id3v2.mp3", "-r 44100 -c 2", "--add-id3v2 --tt Title"), kAudioOk},
        {"id3v1 mp3", Lame("id3v1.mp3", "-r 44100 -c 2", "--id3v1-only --tt Title"), kAudioOk},
        {"mono mp3", Lame("mono.mp3", "-r 44100 -c 1", "-m m"), kAudioOk},
        {"48 kHz mp3", Lame("r48.mp3", "-r 48000 -c 2", ""), kAudioFailed},
        // Bytes after the last frame that players step over: past the
        // decoder's resync reach, and before an ID3v1 tag.
        {"zero padded mp3", mediatest::Mp3WithTail(dir_.path(), "tailzero.mp3", std::string(2048, '\0'), false),
         kAudioOk},
        {"lyrics3 mp3", mediatest::Mp3WithTail(dir_.path(), "lyrics.mp3", mediatest::Lyrics3Tag(3000), true),
         kAudioOk},
        // Its frame scan steps over the noise, its decode does not: every
        // save or burn of it would stop there.
        {"damaged mp3", mediatest::DamagedMp3(dir_.path(), "damaged.mp3"), kAudioDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        TCorvinAudioControl doc;
        EXPECT_EQ(doc.AddFile(c.file), c.added);
        if (c.added != kAudioOk) {
            EXPECT_TRUE(doc.tracks.empty());
            continue;
        }
        ASSERT_EQ(doc.tracks.size(), 1u);
        TCorvinAudioTrack& track = *doc.tracks[0];
        EXPECT_EQ(track.name, c.file.filename().string());
        EXPECT_EQ(track.pause, 150u);
        // The track's audio is every sample of the source, the last frame
        // filled up with silence.
        const std::vector<uint8_t> want = c.file.extension() == ".mp3" ? mediatest::Mpg123Samples(dir_.path(), c.file, true)
                                                                        : mediatest::WaveData(c.file);
        ASSERT_EQ(track.AudioSectors(), (want.size() + kAudioSectorBytes - 1) / kAudioSectorBytes);
        std::vector<uint8_t> got(size_t{track.span} * kAudioSectorBytes);
        ASSERT_EQ(track.OpenSource(), kAudioOk);
        ASSERT_EQ(track.ReadSectors(0, track.span, got.data()), track.span);
        track.CloseSource();
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + want.size(), got.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(AudioDocument, WaveChunksAndTags) {
    // An odd chunk's pad byte, and "DATA" found as "data".
    const auto odd = dir_ / "odd.wav";
    testsupport::WriteFileBytes(odd, OddChunkWave(2352 * 3 + 100));
    uint64_t length = 0;
    wavebinfile* window = nullptr;
    ASSERT_EQ(ProbeWaveFile(odd, length, &window), kWaveOk);
    std::unique_ptr<wavebinfile> owned(window);
    EXPECT_EQ(length, 2352u * 3 + 100);
    uint8_t first[3];
    ASSERT_EQ(window->Read(first, 3), 3);
    EXPECT_EQ(first[1], 7);
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.AddFile(odd), kAudioOk);
    EXPECT_EQ(doc.tracks[0]->AudioSectors(), 4u);

    // A tag followed by padding: the data begin at the last 0xFF of the run.
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 't', 'a', 'g', 's', 0xFF, 0xFF, 0xFB, 0x90};
    tagged.resize(300, 0x55);
    std::memcpy(tagged.data() + 300 - 128, "TAG", 3);
    const auto tagFile = dir_ / "tagged.mp3";
    testsupport::WriteFileBytes(tagFile, tagged);
    struct Reader {
        static bool Read(void* user, uint64_t at, void* out, size_t n) {
            const auto& b = *static_cast<std::vector<uint8_t>*>(user);
            if (at > b.size() || b.size() - at < n) return false;
            std::memcpy(out, b.data() + at, n);
            return true;
        }
    };
    Mp3DataWindow where;
    ASSERT_TRUE(LocateMp3Data(&Reader::Read, &tagged, tagged.size(), where));
    EXPECT_EQ(where.offset, 15u);
    EXPECT_EQ(where.length, 300u - 15 - 128);
    EXPECT_EQ(where.id3v1[0], 'T');
    // A tag that claims more than the file holds leaves no data.
    tagged[6] = 0x7F;
    EXPECT_FALSE(LocateMp3Data(&Reader::Read, &tagged, tagged.size(), where));
}

TEST_F(AudioDocument, StreamPausesAndLimits) {
    const auto wav = mediatest::CdWave(dir_.path(), "t1000.wav", 1000.0 / 75);
    ASSERT_FALSE(wav.empty());
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.AddFile(wav), kAudioOk);
    TCorvinAudioTrack& track = *doc.tracks[0];
    EXPECT_EQ(track.span, 1150u);
    std::vector<uint8_t> buffer(20 * kAudioSectorBytes, 0xEE);
    ASSERT_EQ(track.OpenSource(), kAudioOk);
    ASSERT_EQ(track.ReadSectors(990, 20, buffer.data()), 20u);
    track.CloseSource();
    EXPECT_TRUE(std::any_of(buffer.begin(), buffer.begin() + 10 * kAudioSectorBytes, [](uint8_t b) { return b != 0; }));
    EXPECT_TRUE(std::all_of(buffer.begin() + 10 * kAudioSectorBytes, buffer.end(), [](uint8_t b) { return b == 0; }));

    // Pauses in seconds and back: 100 sectors show as 1 s and become 75.
    track.SetPause(100);
    EXPECT_EQ(doc.total, 1100u);
    track.SetPause(track.pause / kAudioSectorsPerSecond * kAudioSectorsPerSecond);
    EXPECT_EQ(track.pause, 75u);
    EXPECT_EQ(doc.total, 1075u);

    for (uint32_t i = 1; i < kMaxAudioFileTracks; ++i) ASSERT_EQ(doc.AddFile(wav), kAudioOk);
    EXPECT_EQ(doc.AddFile(wav), kAudioTooMany);
    EXPECT_EQ(doc.tracks.size(), 63u);
    doc.DeleteTrack(63);
    doc.DeleteTrack(0);
    EXPECT_EQ(doc.tracks.size(), 62u);
    EXPECT_EQ(doc.total, 62u * 1150);

    // New tracks take the preference's pause, at most 270,000 sectors.
    const Preferences kept = g_Preferences;
    g_Preferences.audio_pause = 300;
    TCorvinAudioControl other;
    ASSERT_EQ(other.AddFile(wav), kAudioOk);
    EXPECT_EQ(other.tracks[0]->span, 1300u);
    g_Preferences.audio_pause = 999999;
    EXPECT_EQ(TCorvinAudioControl().defaultPause, kMaxAudioPause);
    g_Preferences = kept;
}

TEST_F(AudioDocument, SaveReadsBackThroughOtherTools) {
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("cd-info");
    REQUIRE_TOOL("cdrdao");
    const auto wav = mediatest::CdWave(dir_.path(), "a.wav", 1000.0 / 75);
    const auto mp3 = Lame("b.mp3", "-r 44100 -c 2", "--add-id3v2 --tt B");
    ASSERT_FALSE(wav.empty());
    ASSERT_FALSE(mp3.empty());
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.AddFile(wav), kAudioOk);
    ASSERT_EQ(doc.AddFile(mp3), kAudioOk);
    doc.tracks[1]->SetPause(0);
    const auto out = dir_ / "out";
    fs::create_directories(out);
    std::vector<uint32_t> reports;
    auto report = [](TCorvinAudioControl*, void* user, int, uint32_t done, uint32_t) {
        static_cast<std::vector<uint32_t>*>(user)->push_back(done);
    };
    ASSERT_EQ(doc.SaveImage((out / "disc.cue").string(), report, &reports), kAudioOk);
    EXPECT_EQ(reports.back(), doc.total);
    EXPECT_EQ(fs::file_size(out / "disc.bin"), uint64_t{doc.total} * kAudioSectorBytes);
    const std::string cue = RunCommand("cat " + ShellQuote((out / "disc.cue").string())).output;
    EXPECT_NE(cue.find("FILE \"disc.bin\" BINARY\r\n"), std::string::npos);
    EXPECT_NE(cue.find("TRACK 02 AUDIO\r\n      INDEX 01 00:15:25\r\n"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);

    // bchunk splits the BIN by the sheet: each source's samples, then its pause.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(out.string()) + " && bchunk -w disc.bin disc.cue tr >/dev/null").status, 0);
    const std::vector<uint8_t> sources[] = {mediatest::WaveData(wav), mediatest::Mpg123Samples(dir_.path(), mp3)};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const std::vector<uint8_t> got = mediatest::WaveData(out / ("tr0" + std::to_string(t + 1) + ".wav"));
        const size_t audio = sources[t].size();
        ASSERT_EQ(got.size(), size_t{doc.tracks[t]->span} * kAudioSectorBytes);
        ASSERT_LE(audio, got.size());
        EXPECT_TRUE(std::equal(sources[t].begin(), sources[t].end(), got.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + audio, got.end(), [](uint8_t b) { return b == 0; }));
    }
    const std::string info = RunCommand("cd-info --no-header --no-device-info --cue-file " +
                                        ShellQuote((out / "disc.cue").string()) + " 2>&1").output;
    EXPECT_NE(info.find("00:17:25"), std::string::npos) << info;  // track 2 at 1150 + 150
    EXPECT_NE(info.find("audio"), std::string::npos) << info;
    const std::string toc = RunCommand("cd " + ShellQuote(out.string()) + " && cdrdao show-toc disc.cue 2>&1").output;
    EXPECT_NE(toc.find("TRACK  2  Mode AUDIO"), std::string::npos) << toc;
    EXPECT_NE(toc.find("START  00:15:25(  1150)"), std::string::npos) << toc;
}

TEST_F(AudioDocument, WaveTailThatIsNoWholeFrameIsKept) {
    REQUIRE_TOOL("bchunk");
    // 2.5 s is 187.5 frames: the half frame at the end is sound, then silence.
    const auto wav = mediatest::CdWave(dir_.path(), "tail.wav", 2.5);
    ASSERT_FALSE(wav.empty());
    const std::vector<uint8_t> pcm = mediatest::WaveData(wav);
    ASSERT_EQ(pcm.size(), 441000u);
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.AddFile(wav), kAudioOk);
    ASSERT_EQ(doc.AddFile(wav), kAudioOk);
    doc.tracks[0]->SetPause(0);
    EXPECT_EQ(doc.tracks[0]->AudioSectors(), 188u);
    ASSERT_EQ(doc.SaveImage((dir_ / "disc.cue").string(), nullptr, nullptr), kAudioOk);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir_.path().string()) + " && bchunk -w disc.bin disc.cue tr >/dev/null").status, 0);
    for (const char* track : {"tr01.wav", "tr02.wav"}) {
        SCOPED_TRACE(track);
        const std::vector<uint8_t> got = mediatest::WaveData(dir_ / track);
        ASSERT_GE(got.size(), 188u * kAudioSectorBytes);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin()));
        EXPECT_TRUE(std::any_of(got.begin() + 439824, got.begin() + 441000, [](uint8_t b) { return b != 0; }));
        EXPECT_TRUE(std::all_of(got.begin() + 441000, got.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(AudioDocument, OpensAudioImagesOnly) {
    REQUIRE_TOOL("xorriso");
    const auto a = mediatest::CdWave(dir_.path(), "a.wav", 1000.0 / 75);
    ASSERT_FALSE(a.empty());
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.AddFile(a), kAudioOk);
    ASSERT_EQ(doc.AddFile(a), kAudioOk);
    doc.tracks[1]->SetPause(0);
    ASSERT_EQ(doc.SaveImage((dir_ / "disc.cue").string(), nullptr, nullptr), kAudioOk);

    // The saved sheet's tracks come back with their spans (pause inside)
    // and the same sectors.
    TCorvinAudioControl opened;
    ASSERT_EQ(opened.OpenImage((dir_ / "disc.cue").string()), kAudioOk);
    ASSERT_TRUE(IsAudioCDImage((dir_ / "disc.cue").string()));
    ASSERT_EQ(opened.tracks.size(), 2u);
    EXPECT_EQ(opened.tracks[0]->span, 1150u);
    EXPECT_EQ(opened.tracks[0]->pause, 0u);
    EXPECT_EQ(opened.tracks[1]->name, "Track 2");
    EXPECT_EQ(opened.total, doc.total);
    std::vector<uint8_t> ours(size_t{doc.total} * kAudioSectorBytes), theirs(ours.size());
    ASSERT_EQ(doc.ReadSectors(0, ours.data(), doc.total), doc.total);
    ASSERT_EQ(opened.ReadSectors(0, theirs.data(), opened.total), opened.total);
    EXPECT_EQ(ours, theirs);

    // A data track is no audio disc; a plain file is no CUE-type image.
    testsupport::WriteTextFile(dir_ / "data.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    TCorvinAudioControl refused;
    EXPECT_EQ(refused.OpenImage((dir_ / "data.cue").string()), kAudioNotAudio);
    EXPECT_FALSE(IsAudioCDImage((dir_ / "data.cue").string()));
    EXPECT_EQ(refused.OpenImage(a.string()), kAudioFailed);
}

TEST_F(AudioDocument, SaveRefusals) {
    const auto wav = mediatest::CdWave(dir_.path(), "short.wav", 2);
    ASSERT_FALSE(wav.empty());
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.AddFile(wav), kAudioOk);
    const auto out = dir_ / "out";
    fs::create_directories(out);
    // A sheet named .bin would be overwritten by its own data.
    EXPECT_EQ(doc.SaveImage((out / "disc.BIN").string(), nullptr, nullptr), kAudioFailed);
    EXPECT_TRUE(fs::is_empty(out));
    // The name without extension gets ".bin" beside it; a dotted folder stays.
    fs::create_directories(out / "a.b");
    ASSERT_EQ(doc.SaveImage((out / "a.b" / "disc").string(), nullptr, nullptr), kAudioOk);
    EXPECT_TRUE(fs::exists(out / "a.b" / "disc.bin"));
    // A source removed after adding fails the save, and nothing is left.
    fs::remove(wav);
    EXPECT_EQ(doc.SaveImage((out / "gone.cue").string(), nullptr, nullptr), kAudioFailed);
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find("gone"), std::string::npos) << entry.path();
}

TEST_F(AudioDocument, SavingOverAPairThatIsOpenReplacesBothFiles) {
    // The sheet there names the BIN the document reads from: the new data
    // go under a spare name until the new sheet is in place, then take the
    // BIN's name, and nothing else is left beside them.
    const auto wav = mediatest::CdWave(dir_.path(), "a.wav", 1);
    ASSERT_FALSE(wav.empty());
    const auto out = dir_ / "out";
    fs::create_directories(out);
    TCorvinAudioControl first;
    ASSERT_EQ(first.AddFile(wav), kAudioOk);
    ASSERT_EQ(first.SaveImage((out / "disc.cue").string(), nullptr, nullptr), kAudioOk);
    TCorvinAudioControl opened;
    ASSERT_EQ(opened.OpenImage((out / "disc.cue").string()), kAudioOk);
    ASSERT_EQ(opened.AddFile(wav), kAudioOk);
    ASSERT_EQ(opened.SaveImage((out / "disc.cue").string(), nullptr, nullptr), kAudioOk);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"disc.bin", "disc.cue"}));
    TCorvinAudioControl again;
    ASSERT_EQ(again.OpenImage((out / "disc.cue").string()), kAudioOk);
    ASSERT_EQ(again.tracks.size(), 2u);
    EXPECT_EQ(fs::file_size(out / "disc.bin"), uint64_t{again.total} * kAudioSectorBytes);
    // Both tracks hold what the first save wrote, read back from the file
    // that the second save replaced while reading it.
    std::vector<uint8_t> before(size_t{first.total} * kAudioSectorBytes), after(before.size() * 2);
    ASSERT_EQ(first.ReadSectors(0, before.data(), first.total), first.total);
    ASSERT_EQ(again.ReadSectors(0, after.data(), again.total), again.total);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin() + before.size()));
}

TEST_F(AudioDocument, ExportsKeepRateChannelsAndLength) {
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL("ffprobe");
    const auto wav = mediatest::CdWave(dir_.path(), "my.song.wav", 3);
    ASSERT_FALSE(wav.empty());
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.AddFile(wav), kAudioOk);
    TCorvinAudioTrack& track = *doc.tracks[0];
    const auto out = dir_ / "export";
    ASSERT_EQ(track.ExportWav(out.string(), false, nullptr, nullptr), kAudioOk);
    ASSERT_EQ(track.ExportMp3(out.string(), false, nullptr, nullptr), kAudioOk);
    // Only the file's own extension is replaced: the title keeps its dots.
    const std::string exported = ShellQuote((out / "my.song.wav").string());
    EXPECT_EQ(RunCommand("soxi -r " + exported + "; soxi -c " + exported + "; soxi -s " + exported).output,
              "44100\n2\n" + std::to_string(track.AudioSectors() * 588) + "\n");
    EXPECT_EQ(mediatest::WaveData(out / "my.song.wav").size(), size_t{track.AudioSectors()} * kAudioSectorBytes);
    const std::string probe = RunCommand("ffprobe -v error -show_entries stream=sample_rate,channels:format=duration -of "
                                         "default=nw=1 " + ShellQuote((out / "my.song.mp3").string())).output;
    EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    // The flushed end: the MP3 lasts as long as the track (to a frame).
    const double seconds = std::stod(probe.substr(probe.find("duration=") + 9));
    EXPECT_NEAR(seconds, track.AudioSectors() / 75.0, 0.08);

    // An existing file is kept (and said to be) unless overwriting is asked;
    // a folder fails.
    testsupport::WriteTextFile(out / "my.song.wav", "mine");
    ASSERT_EQ(track.ExportWav(out.string(), false, nullptr, nullptr), kAudioKept);
    EXPECT_EQ(fs::file_size(out / "my.song.wav"), 4u);
    fs::remove(out / "my.song.mp3");
    fs::create_directories(out / "my.song.mp3");
    EXPECT_EQ(track.ExportMp3(out.string(), true, nullptr, nullptr), kAudioFailed);
}

}  // namespace
