// Video-CD BIN/CUE images made by vcdimager and by us, opened as documents
// with their tracks, saved again and read back by vcdxrip; a track file
// extracted as RIFF/CDXA and turned back into MPEG by cdxa2mpeg.
#include <gtest/gtest.h>

#include <map>

#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "media/vcd_control.h"
#include "media/vcd_node_file.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

using namespace mediatest;
namespace fs = std::filesystem;

// The four clips are made once and looked up by target name. Indexing the map with a name it does
// not hold would add an empty path rather than fail, so names must match the list below.
class VcdReopen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir;
        for (const char* target : {"pal-vcd", "ntsc-vcd", "pal-svcd", "ntsc-svcd"})
            clips_[target] = MakeTargetClip(dir_->path(), target);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // vcdimager's disc of type (vcd11, vcd2, svcd) from two clips, as
    // folder/v.cue and v.bin.
    static fs::path Vcdimager(const fs::path& folder, const std::string& type, const char* a, const char* b) {
        // Without the tool the path returned is empty.
        if (!testsupport::RequireTool("vcdimager")) return {};
        const auto result = testsupport::RunCommand("cd " + testsupport::ShellQuote(folder.string()) +
                                                    " && vcdimager -t " + type + " -c v.cue -b v.bin " +
                                                    testsupport::ShellQuote(clips_[a].string()) + " " +
                                                    testsupport::ShellQuote(clips_[b].string()) + " >/dev/null 2>&1");
        // The command's output is thrown away, so the message names the disc type to tell which
        // run failed.
        EXPECT_EQ(result.status, 0) << "vcdimager -t " << type;
        return folder / "v.cue";
    }

    static testsupport::ScratchDir* dir_;
    static std::map<std::string, fs::path> clips_;
};
testsupport::ScratchDir* VcdReopen::dir_ = nullptr;
std::map<std::string, fs::path> VcdReopen::clips_;

// Rips the image and compares each stream byte for byte with its source, in track order. A failed
// rip ends the helper early, but the calling test goes on.
void ExpectRipEquals(const fs::path& cue, const std::vector<fs::path>& sources) {
    // Named after the sheet, so that rips of several sheets in one folder stay apart: again.cue
    // goes to rip-again.
    const fs::path rip = cue.parent_path() / ("rip-" + cue.stem().string());
    fs::create_directories(rip);
    const auto result = testsupport::RunCommand("cd " + testsupport::ShellQuote(rip.string()) +
                                                " && vcdxrip -q --cue-file=" + testsupport::ShellQuote(cue.string()) + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    for (size_t i = 0; i < sources.size(); ++i) {
        char name[32];
        // The tool numbers its files from 1, so sources[0] is compared with avseq01.mpg.
        std::snprintf(name, sizeof name, "avseq%02zu.mpg", i + 1);
        EXPECT_EQ(testsupport::ReadFileBytes(rip / name), testsupport::ReadFileBytes(sources[i])) << name;
    }
}

std::vector<std::string> Names(QuarnellNodeObject* folder) {
    std::vector<std::string> names;
    auto* tree = dynamic_cast<QuarnellNodeTree*>(folder);
    // A null node, or one that is no folder, ends the loop at once and gives an empty list.
    for (int i = 0; tree && i < tree->children.Count(); ++i) names.push_back(tree->children[i]->name.Text());
    std::sort(names.begin(), names.end());
    return names;
}

// Callback for OpenImage. Requests other than the one for the sources are answered with 0 and
// leave data and answer alone, since the casts below hold for that request only.
uint32_t CountSources(CorvinFile*, uint32_t request, void* data, void* answer) {
    if (request != kQueryVcdSources) return 0;
    auto* doc = static_cast<TCorvinVCDControl*>(data);
    auto* list = static_cast<std::vector<TCorvinMPEGSource*>*>(answer);
    // As the scan window does: every source scanned before it is added.
    for (TCorvinMPEGSource* source : *list) source->Scan();
    // The count travels in the pointer field as a plain number, not as an address. The test reads
    // it back after opening and then clears the field.
    doc->callbackUser = reinterpret_cast<void*>(list->size());
    return 0;
}

TEST_F(VcdReopen, VcdimagerImagesOpenAndSaveAgain) {
    REQUIRE_TOOL("vcdxrip");
    struct Case {
        // Each disc pairs a PAL clip with an NTSC one, so the formats checked below would differ
        // if the two tracks changed places.
        const char* type;
        uint8_t kind;
        const char *a, *b, *folder;
        std::vector<std::string> files;
    } cases[] = {
        {"vcd11", kVcd11, "pal-vcd", "ntsc-vcd", "VCD", {"ENTRIES.VCD", "INFO.VCD"}},
        {"vcd2", kVcd20, "pal-vcd", "ntsc-vcd", "VCD", {"ENTRIES.VCD", "INFO.VCD", "LOT.VCD", "PSD.VCD"}},
        {"svcd", kSvcd, "pal-svcd", "ntsc-svcd", "SVCD",
         {"ENTRIES.SVD", "INFO.SVD", "LOT.SVD", "PSD.SVD", "SEARCH.DAT", "TRACKS.SVD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        testsupport::ScratchDir dir;
        const fs::path cue = Vcdimager(dir.path(), c.type, c.a, c.b);
        TCorvinVCDControl doc;
        ASSERT_EQ(doc.OpenImage(cue.c_str(), 0, CountSources, nullptr), 0);
        EXPECT_EQ(reinterpret_cast<size_t>(doc.callbackUser), 2u) << "request 256 lists both tracks";
        doc.callbackUser = nullptr;
        EXPECT_EQ(doc.kind, c.kind);
        ASSERT_EQ(doc.TrackCount(), 2);
        for (int t = 0; t < 2; ++t) {
            TCorvinMPEGSource plain;
            // The reference is a fresh scan of the clip the track was made from, so the expected
            // values owe nothing to the image.
            ASSERT_EQ(plain.OpenFile(clips_[t ? c.b : c.a].c_str()), 0);
            ASSERT_EQ(plain.Scan(), 0);
            EXPECT_TRUE(doc.Track(t)->IsTrackSource());
            EXPECT_EQ(doc.Track(t)->accessPoints.Count(), plain.accessPoints.Count());
            EXPECT_DOUBLE_EQ(doc.Track(t)->duration, plain.duration);
            EXPECT_EQ(doc.Track(t)->videoFormat, plain.videoFormat);
        }
        auto* folder = doc.Root()->FindChild(c.folder);
        std::vector<std::string> files;
        // Names without a dot are skipped, and a version suffix is cut off: INFO.VCD;1 becomes
        // INFO.VCD. Where there is no semicolon, find gives npos and substr keeps the whole name.
        for (const auto& name : Names(folder))
            if (name.find('.') != std::string::npos) files.push_back(name.substr(0, name.find(';')));
        EXPECT_EQ(files, c.files);
        // Saved under another name, because the opened tracks still read their sectors from v.bin.
        ASSERT_EQ(doc.WriteImage((dir / "again.cue").c_str(), nullptr, nullptr), 0) << doc.lastSaveError;
        ExpectRipEquals(dir / "again.cue", {clips_[c.a], clips_[c.b]});
    }
}

TEST_F(VcdReopen, OurImageOpensWithItsTracksAndNoneOtherIsTaken) {
    testsupport::ScratchDir dir;
    {
        // The inner block destroys the first document before the image is opened, so what the
        // second one knows comes from the saved files.
        TCorvinVCDControl made(kVcd20);
        // NTSC goes first here, so the height of 240 lines expected of track 0 below also proves
        // that the order was kept.
        for (const char* target : {"ntsc-vcd", "pal-vcd"}) {
            auto* source = new TCorvinMPEGSource;
            ASSERT_EQ(source->OpenFile(clips_[target].c_str()), 0);
            // Taken before the call, because AddSource changes the count and the order in which
            // two arguments are evaluated is not fixed.
            const int index = made.TrackCount();
            ASSERT_EQ(made.AddSource(source), index);
        }
        ASSERT_EQ(made.WriteImage((dir / "ours.cue").c_str(), nullptr, nullptr), 0);
    }
    TCorvinVCDControl doc;
    // No callback is given this time; the tracks must be taken in all the same.
    ASSERT_EQ(doc.OpenImage((dir / "ours.cue").c_str(), 0, nullptr, nullptr), 0);
    ASSERT_EQ(doc.TrackCount(), 2);
    EXPECT_EQ(doc.Track(0)->width, 352u);
    EXPECT_EQ(doc.Track(0)->height, 240u);
    ASSERT_EQ(doc.WriteImage((dir / "again.cue").c_str(), nullptr, nullptr), 0);
    ExpectRipEquals(dir / "again.cue", {clips_["ntsc-vcd"], clips_["pal-vcd"]});

    // A data disc is no Video CD.
    REQUIRE_TOOL("genisoimage");
    fs::create_directories(dir / "data");
    testsupport::WriteTextFile(dir / "data" / "a.txt", "a");
    ASSERT_EQ(testsupport::RunCommand("genisoimage -quiet -o " + testsupport::ShellQuote((dir / "data.iso").string()) + " " +
                                      testsupport::ShellQuote((dir / "data").string())).status, 0);
    TCorvinVCDControl other;
    // A readable file system is not enough: an image without the Video CD structure is refused
    // with 1.
    EXPECT_EQ(other.OpenImage((dir / "data.iso").c_str(), 0, nullptr, nullptr), 1);
}

TEST_F(VcdReopen, ExtractedTrackIsRiffCdxaOfItsStream) {
    REQUIRE_TOOL("cdxa2mpeg");
    testsupport::ScratchDir dir;
    // The NTSC clip is second on the disc, so AVSEQ02.DAT must give back that clip.
    const fs::path cue = Vcdimager(dir.path(), "vcd2", "pal-vcd", "ntsc-vcd");
    TCorvinVCDControl doc;
    ASSERT_EQ(doc.OpenImage(cue.c_str(), 0, nullptr, nullptr), 0);
    auto* folder = dynamic_cast<QuarnellNodeTree*>(doc.Root()->FindChild("MPEGAV"));
    ASSERT_NE(folder, nullptr);
    auto* node = dynamic_cast<QuarnellVCDNodeFile*>(folder->FindChild("AVSEQ02.DAT"));
    ASSERT_NE(node, nullptr);
    const fs::path out = dir / "out";
    ASSERT_EQ(node->Extract(out.c_str(), 0, nullptr, nullptr), 0);
    // Extraction gives the .DAT node an .mpg name, although the file written is a RIFF container.
    const auto riff = testsupport::ReadFileBytes(out / "AVSEQ02.mpg");
    // Must hold before the next lines, which read the header bytes and subtract 44 from an
    // unsigned size.
    ASSERT_GT(riff.size(), 44u);
    EXPECT_EQ(std::string(riff.begin() + 8, riff.begin() + 16), "CDXAfmt ");
    // Behind the 44-byte header stand whole raw sectors and nothing else.
    EXPECT_EQ((riff.size() - 44) % 2352, 0u);
    const auto result = testsupport::RunCommand("cdxa2mpeg " + testsupport::ShellQuote((out / "AVSEQ02.mpg").string()) +
                                                " " + testsupport::ShellQuote((out / "back.mpg").string()) + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    // A tool with its own reading of the format must get the very bytes of the clip back, so
    // header and sector framing both have to be right.
    EXPECT_EQ(testsupport::ReadFileBytes(out / "back.mpg"), testsupport::ReadFileBytes(clips_["ntsc-vcd"]));

    // Read back as a source it scans as the stream it holds; a second
    // extraction without overwriting keeps the first file.
    TCorvinMPEGSource source, plain;
    ASSERT_EQ(source.OpenFile((out / "AVSEQ02.mpg").c_str()), 0);
    // The name ends in .mpg, yet the file is taken as a track, so the header decides and not the
    // extension.
    EXPECT_TRUE(source.IsTrackSource());
    ASSERT_EQ(source.Scan(), 0);
    ASSERT_EQ(plain.OpenFile(clips_["ntsc-vcd"].c_str()), 0);
    ASSERT_EQ(plain.Scan(), 0);
    EXPECT_EQ(source.accessPoints.Count(), plain.accessPoints.Count());
    // Four bytes take the place of the extracted file. If the size is still 4 after the next call,
    // that call wrote nothing over it, and it must still return 0, as an existing file is no
    // error.
    testsupport::WriteTextFile(out / "AVSEQ02.mpg", "kept");
    EXPECT_EQ(node->Extract(out.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(fs::file_size(out / "AVSEQ02.mpg"), 4u);
}

}  // namespace
