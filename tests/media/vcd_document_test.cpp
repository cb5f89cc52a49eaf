// The Video-CD document without MPEG data: the fixed trees, the track
// layout, and the structure files read through their nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "media/vcd_control.h"
#include "media/vcd_structure_files.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A track as a scan would leave it.
TCorvinMPEGSource* Scanned(uint32_t packs, double duration = 1.0, uint32_t height = 288, uint8_t format = 1) {
    // No file is opened; the fields a scan fills are set by hand. The caller owns the result until
    // AddSource accepts it.
    auto* source = new TCorvinMPEGSource;
    source->scanned = true;
    source->packCount = packs;
    source->duration = duration;
    source->height = height;
    source->videoFormat = format;
    source->frameRate = 25;
    source->audioLayout = 1;
    // One access point every 15 packs, half a second apart, while it lies inside both the packs
    // and the duration. For 100 packs and 1.0 second these are packs 0 and 15, as pack 30 gives
    // 2.0, which is not below 2.0.
    for (uint32_t p = 0; p < packs && p / 15.0 < duration * 2; p += 15) source->accessPoints.Append({p, p / 30.0});
    return source;
}

// A null or non-folder node gives null, so calls can be nested and a missing folder simply yields
// a missing file.
QuarnellNodeObject* Find(QuarnellNodeObject* folder, const char* name) {
    auto* tree = dynamic_cast<QuarnellNodeTree*>(folder);
    return tree ? tree->FindChild(name) : nullptr;
}

Bytes Contents(TCorvinVCDControl& doc, const char* folder, const char* name) {
    auto* file = dynamic_cast<QuarnellNodeFile*>(Find(Find(doc.Root(), folder), name));
    // Both lookups may fail; either way the failure is recorded with the path and an empty result
    // is returned.
    if (!file) {
        ADD_FAILURE() << folder << "/" << name << " missing";
        return {};
    }
    // The node's own size decides how much is read, in one call from offset 0, so a size that
    // disagrees with what the node can deliver shows up here.
    Bytes bytes(file->size);
    EXPECT_EQ(file->ReadData(bytes.data(), 0, uint32_t(bytes.size())), 0) << name;
    return bytes;
}

// Sorted, so the comparisons do not depend on the order of the children in the tree. A null folder
// gives an empty list.
std::vector<std::string> Names(QuarnellNodeObject* folder) {
    std::vector<std::string> names;
    auto* tree = dynamic_cast<QuarnellNodeTree*>(folder);
    for (int i = 0; tree && i < tree->children.Count(); ++i) names.push_back(tree->children[i]->name.Text());
    std::sort(names.begin(), names.end());
    return names;
}

using Names_ = std::vector<std::string>;

// Each kind is checked on a fresh document with no tracks, so what is found are the nodes the
// constructor makes. Comparing whole name lists also catches a file that belongs to another kind.
TEST(VcdDocument, FixedTreesOfEachKind) {
    struct Case {
        uint8_t kind;
        Names_ root;
        const char* folder;
        Names_ files;
        const char* ext;
        Names_ extFiles;
    } cases[] = {
        {kVcd11, {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"}, "VCD", {"ENTRIES.VCD", "INFO.VCD"}, "EXT", {}},
        {kVcd20, {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"}, "VCD", {"ENTRIES.VCD", "INFO.VCD", "LOT.VCD", "PSD.VCD"},
         "EXT", {"LOT_X.VCD", "PSD_X.VCD"}},
        {kSvcd, {"EXT", "MPEG2", "SVCD"}, "SVCD",
         {"ENTRIES.SVD", "INFO.SVD", "LOT.SVD", "PSD.SVD", "SEARCH.DAT", "TRACKS.SVD"}, "EXT", {"SCANDATA.DAT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        TCorvinVCDControl doc(c.kind);
        EXPECT_EQ(Names(doc.Root()), c.root);
        EXPECT_EQ(Names(Find(doc.Root(), c.folder)), c.files);
        EXPECT_EQ(Names(Find(doc.Root(), c.ext)), c.extFiles);
        for (int i = 0; i < doc.Root()->children.Count(); ++i)
            EXPECT_TRUE(doc.Root()->children[i]->flags & kNodeLocked);
        EXPECT_EQ(doc.frontMarginSectors, c.kind == kSvcd ? 0u : 30u);
        EXPECT_EQ(doc.FileSystems().jolietOn, 0u);
    }
}

// Each track takes 152 sectors before its packs and 75 after them, 227 in all. With 1000 packs in
// the first, the second starts at 152 + 1000 + 75 + 152 = 1379, the third at 2106, and the next
// free sector is 2106 + 200 + 75 = 2381.
TEST(VcdDocument, LayoutFollowsAddsAndRemovals) {
    TCorvinVCDControl doc(kVcd20);
    EXPECT_EQ(doc.AddSource(Scanned(1000)), 0);
    EXPECT_EQ(doc.AddSource(Scanned(500)), 1);
    EXPECT_EQ(doc.AddSource(Scanned(200)), 2);
    EXPECT_EQ(doc.Track(0)->startSector, 152u);
    EXPECT_EQ(doc.Track(1)->startSector, 1379u);
    EXPECT_EQ(doc.Track(2)->startSector, 1379u + 500 + 75 + 152);
    EXPECT_EQ(doc.nextTrackSector, 3u * 227 + 1700);
    EXPECT_EQ(Names(Find(doc.Root(), "MPEGAV")), (Names_{"AVSEQ01.DAT", "AVSEQ02.DAT", "AVSEQ03.DAT"}));
    auto* second = dynamic_cast<QuarnellNodeFile*>(Find(Find(doc.Root(), "MPEGAV"), "AVSEQ02.DAT"));
    ASSERT_NE(second, nullptr);
    // The node counts 2048 bytes for each pack, not the 2324 that a Form 2 sector carries.
    EXPECT_EQ(second->size, 500u * 2048);
    EXPECT_EQ(second->providerByte, 2);

    EXPECT_EQ(doc.RemoveSource(3), nullptr);
    // RemoveSource hands the source back to the caller, who must delete it. The tracks behind it
    // move up: the 500-pack one now starts at 152, the 200-pack one at 879, and the files are
    // numbered again from 01.
    std::unique_ptr<TCorvinMPEGSource> removed(doc.RemoveSource(0));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->packCount, 1000u);
    EXPECT_EQ(doc.Track(0)->startSector, 152u);
    EXPECT_EQ(doc.Track(1)->startSector, 152u + 500 + 75 + 152);
    EXPECT_EQ(Names(Find(doc.Root(), "MPEGAV")), (Names_{"AVSEQ01.DAT", "AVSEQ02.DAT"}));
    EXPECT_EQ(doc.totalPacks, 700u);
}

TEST(VcdDocument, NinetyNinthTrackIsRefused) {
    TCorvinVCDControl doc(kSvcd);
    for (int i = 0; i < kMaxVcdTracks; ++i) ASSERT_EQ(doc.AddSource(Scanned(2)), i);
    // A refused source stays with the caller, hence the unique_ptr. The checks below make sure
    // that the refusal left the track count, the next sector and the folder as they were.
    std::unique_ptr<TCorvinMPEGSource> extra(Scanned(2));
    const uint32_t next = doc.nextTrackSector;
    EXPECT_EQ(doc.AddSource(extra.get()), -1);
    EXPECT_EQ(doc.TrackCount(), kMaxVcdTracks);
    EXPECT_EQ(doc.nextTrackSector, next);
    EXPECT_EQ(Names(Find(doc.Root(), "MPEG2")).size(), size_t(kMaxVcdTracks));
    // The names are sorted and their numbers have two digits, so the last one carries the highest
    // number.
    EXPECT_EQ(Names(Find(doc.Root(), "MPEG2")).back(), "AVSEQ98.MPG");
}

TEST(VcdDocument, StructureFiles) {
    {
        // No tracks: the play sequence is the end list alone.
        TCorvinVCDControl doc(kVcd20);
        const Bytes info = Contents(doc, "VCD", "INFO.VCD");
        ASSERT_EQ(info.size(), 2048u);
        EXPECT_EQ(std::string(info.begin(), info.begin() + 8), "VIDEO_CD");
        EXPECT_EQ(info[8], 2);
        EXPECT_EQ(std::string(info.begin() + 10, info.begin() + 26), std::string(16, ' '));
        // The big-endian length of PSD.VCD, which holds only the 8-byte end list here. The count
        // at offset 52 is likewise 1, for that one list.
        EXPECT_EQ((Bytes{info.begin() + 44, info.begin() + 48}), (Bytes{0, 0, 0, 8}));
        EXPECT_EQ((Bytes{info.begin() + 52, info.begin() + 54}), (Bytes{0, 1}));
        EXPECT_EQ(Contents(doc, "VCD", "PSD.VCD"), (Bytes{0x1F, 0, 0, 0, 0, 0, 0, 0}));
    }
    {
        TCorvinVCDControl doc(kVcd20);
        // Set by hand because no image is written that would work it out; the disc addresses in
        // ENTRIES.VCD build on it.
        doc.isoTrackSectors = 300;
        doc.AddSource(Scanned(100));
        doc.AddSource(Scanned(100, 1.0, 240, 2));
        const Bytes entries = Contents(doc, "VCD", "ENTRIES.VCD");
        EXPECT_EQ(std::string(entries.begin(), entries.begin() + 8), "ENTRYVCD");
        // Two entries, the first for track 2, as track 1 holds the file system. Its address is 150
        // + 300 + 152 = 602 frames, which is 00:08:02 in BCD.
        EXPECT_EQ((Bytes{entries.begin() + 10, entries.begin() + 16}), (Bytes{0, 2, 0x02, 0x00, 0x08, 0x02}));
        EXPECT_EQ(Contents(doc, "VCD", "INFO.VCD")[30], 0x01) << "only the 625-line track is PAL";
        const Bytes psd = Contents(doc, "EXT", "PSD_X.VCD");
        // Two 16-byte play lists and the 8-byte end list.
        ASSERT_EQ(psd.size(), 40u);
        // The list of the second track. Offsets count in units of 8 bytes: the previous list is at
        // 0, the next at 4 * 8 = 32, where the end list starts. The last two bytes name disc track
        // 3.
        EXPECT_EQ((Bytes{psd.begin() + 16, psd.begin() + 32}),
                  (Bytes{0x10, 1, 0, 2, 0, 0, 0, 4, 0, 4, 0, 0, 5, 0, 0, 3}));
        const Bytes lot = Contents(doc, "VCD", "LOT.VCD");
        // Two-byte slots, the first unused: list 1 lies at offset 0 and list 2 at 2 * 8 = 16. The
        // slot after them reads 0xFFFF.
        EXPECT_EQ((Bytes{lot.begin(), lot.begin() + 8}), (Bytes{0, 0, 0, 0, 0, 2, 0xFF, 0xFF}));
    }
    {
        TCorvinVCDControl doc(kSvcd);
        doc.AddSource(Scanned(3000, 65.0));
        // Two scan points a second over 65 seconds make 130. At 3 bytes each behind a 13-byte
        // header, SEARCH.DAT comes to 403 bytes.
        EXPECT_EQ(ScanPointCount(doc), 130u);
        EXPECT_EQ(Contents(doc, "SVCD", "SEARCH.DAT").size(), 403u);
    }
    {
        // Two hours: TRACKS.SVD holds the longest time it can, SCANDATA the
        // end time modulo 100 minutes. An unknown 525-line format is NTSC.
        TCorvinVCDControl doc(kSvcd);
        doc.AddSource(Scanned(30, 7200.0, 240, 0));
        const Bytes tracks = Contents(doc, "SVCD", "TRACKS.SVD");
        // Two hours do not fit two BCD digits of minutes, so the time stops at 99:59:74, the last
        // frame that can be written.
        EXPECT_EQ((Bytes{tracks.begin() + 11, tracks.begin() + 15}), (Bytes{0x99, 0x59, 0x74, (1 << 6) | (3 << 3)}));
        const Bytes scan = Contents(doc, "EXT", "SCANDATA.DAT");
        // 7200 seconds are 120 minutes, and modulo 100 that leaves 20:00:00 in BCD.
        EXPECT_EQ((Bytes{scan.begin() + 16, scan.begin() + 19}), (Bytes{0x20, 0x00, 0x00}));
        EXPECT_EQ(Contents(doc, "SVCD", "INFO.SVD")[30], 0x00);
    }
}

}  // namespace
