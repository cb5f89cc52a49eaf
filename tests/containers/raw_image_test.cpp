// The raw sector stream of track images: READ CD over every way a file
// stores sectors, checked against sectors framed here and against the
// independent EDC/ECC checker; pregaps, gaps, failing data files and the run
// cache.
#include "containers/raw_image.h"

#include <gtest/gtest.h>

#include <random>

#include "common/byte_order.h"
#include "containers/track_image_file.h"
#include "tests/support/cd_images.h"
#include "tests/support/edc_check.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {

constexpr uint32_t kSectors = 12;

_CORVIN_TRACK_STRUCTURE Point(uint8_t session, uint8_t point, uint32_t frames, uint8_t adrControl = 0x14) {
    _CORVIN_TRACK_STRUCTURE e;
    e.session = session;
    e.point = point;
    e.adrControl = adrControl;
    if (point == kPointLeadOut) FramesToTocEntry(e, frames);
    else e.pmin = static_cast<uint8_t>(frames);
    return e;
}

_CORVIN_TRACK_STRUCTURE TrackEntry(uint8_t session, uint8_t point, bool data, uint8_t mode, uint32_t lba,
                                   uint32_t length, uint32_t stride, uint64_t offset, uint32_t pregap) {
    _CORVIN_TRACK_STRUCTURE e;
    e.session = session;
    e.point = point;
    e.adrControl = data ? 0x14 : 0x10;
    e.mode = data ? mode : kModeAudio;
    e.stride = stride;
    e.mainSize = std::min<uint32_t>(stride, 2352);
    e.fileOffset = offset;
    e.length = length;
    e.pregap = pregap;
    FramesToTocEntry(e, lba + 150);
    EXPECT_TRUE(DescribeTrackSectors(e));
    return e;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The parts READ CD returns of a whole reference sector, by the command's
// own sizes: sync 12, header 4, subheader 8 (Mode 2), user data 2048 (Mode 1,
// Form 1) or 2324 plus its 4 EDC bytes (Form 2), EDC/ECC 288 / 280 / 4.
std::vector<uint8_t> Parts(const std::vector<uint8_t>& s, uint8_t flags) {
    const bool mode2 = s[15] == 2, form2 = mode2 && (s[18] & 0x20);
    std::vector<uint8_t> out;
    auto take = [&](size_t at, size_t n) { out.insert(out.end(), s.begin() + at, s.begin() + at + n); };
    if (flags & 0x80) take(0, 12);
    if (flags & 0x20) take(12, 4);
    if ((flags & 0x40) && mode2) take(16, 8);
    if (flags & 0x10) mode2 ? take(24, form2 ? 2328 : 2048) : take(16, 2048);
    if ((flags & 0x08) && !(form2 && (flags & 0x10))) mode2 ? (form2 ? take(2348, 4) : take(2072, 280)) : take(2064, 288);
    if ((flags & 0x06) == 0x02 || (flags & 0x06) == 0x04) out.insert(out.end(), 294, 0);
    return out;
}

struct StoreCase {
    const char* name;
    int mode;
    uint32_t stride;
    bool alternateForms;  // Mode 2: odd sectors are Form 2
    bool form2Only;
};

// The file bytes of one stored sector, cut from the whole sector.
std::vector<uint8_t> Stored(const std::vector<uint8_t>& whole, const StoreCase& c) {
    switch (c.stride) {
    case 2448: {
        auto v = whole;
        v.insert(v.end(), 96, 0xEE);  // sub-channel, never read as main channel
        return v;
    }
    case 2336: return {whole.begin() + 16, whole.end()};
    case 2324: return {whole.begin() + 24, whole.begin() + 24 + 2324};
    case 2048: return {whole.begin() + (c.mode == 1 ? 16 : 24), whole.begin() + (c.mode == 1 ? 16 : 24) + 2048};
    default: return whole;
    }
}

}  // namespace

TEST(RawImageReadCd, EveryStoredFormRebuildsWholeSectors) {
    const StoreCase cases[] = {
        {"Mode 1, 2352", 1, 2352, false, false},  {"Mode 1, 2448 with sub-channel", 1, 2448, false, false},
        {"Mode 1, 2048", 1, 2048, false, false},  {"Mode 2, 2352 forms mixed", 2, 2352, true, false},
        {"Mode 2, 2336 forms mixed", 2, 2336, true, false}, {"Mode 2 Form 1, 2048", 2, 2048, false, false},
        {"Mode 2 Form 2, 2324", 2, 2324, false, true},
    };
    ScratchDir dir;
    const auto user = RandomBytes(kSectors * 2324, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> whole;
        std::vector<uint8_t> file;
        for (uint32_t n = 0; n < kSectors; ++n) {
            const bool form2 = c.form2Only || (c.alternateForms && n % 2 == 1);
            auto s = cdimages::RawSector(user.data() + n * 2324, n, c.mode, form2);
            if (c.stride == 2324) std::fill(s.begin() + 2348, s.end(), 0);  // nothing to rebuild it from
            const auto stored = Stored(s, c);
            file.insert(file.end(), stored.begin(), stored.end());
            whole.push_back(std::move(s));
        }
        const fs::path data = dir / "track.bin";
        WriteFileBytes(data, file);
        const auto layout = BuildTrackLayout(
            data.string(), "",
            {Point(1, kPointFirstTrack, 1), Point(1, kPointLastTrack, 1), Point(1, kPointLeadOut, kSectors + 150),
             TrackEntry(1, 1, true, static_cast<uint8_t>(c.mode), 0, kSectors, c.stride, 0, 150)});
        CorvinRAWImage image;
        ASSERT_TRUE(image.OpenTrackFiles(layout));
        EXPECT_EQ(image.Size(), uint64_t{kSectors} * 2352);

        for (uint8_t flags : {0xF8, 0x10, 0xA0, 0x40, 0x08, 0x18, 0xFA, 0xFC, 0x80}) {
            SCOPED_TRACE(static_cast<int>(flags));
            std::vector<uint8_t> expected;
            for (const auto& s : whole) {
                const auto p = Parts(s, flags);
                expected.insert(expected.end(), p.begin(), p.end());
            }
            std::vector<uint8_t> got(kSectors * (2352 + 294) + 1);
            uint32_t sectors = 0, bytes = 0;
            ASSERT_TRUE(image.ReadCD(0, kSectors, got.data(), static_cast<uint32_t>(got.size()), &sectors, &bytes, flags,
                                     kSectorAny));
            EXPECT_EQ(sectors, kSectors);
            got.resize(bytes);
            EXPECT_EQ(got, expected);
        }
        // Rebuilt sectors pass a checker that shares nothing with the engine.
        std::vector<uint8_t> two(2 * 2352);
        ASSERT_TRUE(image.ReadCD(kSectors - 2, 2, two.data(), 2 * 2352, nullptr, nullptr, 0xF8, kSectorAny));
        EXPECT_TRUE(edccheck::SectorIsSound(two.data()));
        EXPECT_TRUE(edccheck::SectorIsSound(two.data() + 2352));

        // Expected sector types.
        const bool form2At0 = c.form2Only;
        struct TypeCase { uint8_t type; bool ok; };
        const std::vector<TypeCase> types =
            c.mode == 1 ? std::vector<TypeCase>{{1, false}, {2, true}, {3, false}, {4, false}}
                        : std::vector<TypeCase>{{1, false}, {2, false}, {3, true}, {4, !form2At0}, {5, form2At0}};
        for (const auto& t : types) {
            std::vector<uint8_t> one(2352);
            EXPECT_EQ(image.ReadCD(0, 1, one.data(), 2352, nullptr, nullptr, 0x10, t.type), t.ok) << int(t.type);
        }
        // A buffer one byte short of the next sector stops there, with success.
        std::vector<uint8_t> small(2 * 2352 - 1);
        uint32_t done = 9;
        EXPECT_TRUE(image.ReadCD(0, 3, small.data(), static_cast<uint32_t>(small.size()), &done, nullptr, 0xF8, 0));
        EXPECT_EQ(done, 1u);
        EXPECT_FALSE(image.ReadCD(0, 1, small.data(), 2352, nullptr, nullptr, 0, 0)) << "no parts asked";
    }
}

TEST(RawImageReadCd, PregapsGapsAndAFailingDataFile) {
    ScratchDir dir;
    // Session 1: Mode 1 track 1 (LBA 0-19, raw), audio track 2 at 25 whose
    // 5-sector pregap the file holds. Session 2: Mode 1 track 3 at 60 stored
    // as 2048-byte sectors, its 10-sector pregap not stored.
    const auto user1 = RandomBytes(20 * 2048, 1);
    const auto audio = RandomBytes(15 * 2352, 2);  // pregap and track
    const auto user3 = RandomBytes(10 * 2048, 3);
    const auto raw1 = cdimages::Frame(user1, 1);
    std::vector<uint8_t> file = raw1;
    file.insert(file.end(), audio.begin(), audio.end());
    file.insert(file.end(), user3.begin(), user3.end());
    const fs::path data = dir / "disc.bin";
    WriteFileBytes(data, file);
    const std::vector<_CORVIN_TRACK_STRUCTURE> entries = {
        Point(1, kPointFirstTrack, 1), Point(1, kPointLastTrack, 2), Point(1, kPointLeadOut, 35 + 150),
        TrackEntry(1, 1, true, 1, 0, 20, 2352, 0, 150),
        TrackEntry(1, 2, false, 0, 25, 10, 2352, 25 * 2352, 5),
        Point(2, kPointFirstTrack, 3), Point(2, kPointLastTrack, 3), Point(2, kPointLeadOut, 70 + 150),
        TrackEntry(2, 3, true, 1, 60, 10, 2048, 35 * 2352, 10),
    };
    const auto layout = BuildTrackLayout(data.string(), "", entries);
    CorvinRAWImage image;
    ASSERT_TRUE(image.OpenTrackFiles(layout));
    ASSERT_EQ(image.Size(), 70u * 2352);

    std::vector<uint8_t> buffer(10 * 2352);
    uint32_t done = 0;
    // The audio pregap the file holds is read from it.
    ASSERT_TRUE(image.ReadCD(20, 5, buffer.data(), 5 * 2352, &done, nullptr, 0xF8, kSectorAudio));
    EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 5 * 2352, buffer.begin()));
    // Between the sessions there is no sector.
    EXPECT_FALSE(image.ReadCD(35, 1, buffer.data(), 2352, &done, nullptr, 0xF8, 0));
    EXPECT_FALSE(image.ReadCD(49, 1, buffer.data(), 2352, &done, nullptr, 0xF8, 0));
    // A pregap the file does not hold reads as zeros in the track's shape.
    ASSERT_TRUE(image.ReadCD(50, 10, buffer.data(), 10 * 2352, &done, nullptr, 0xF8, kSectorMode1));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
    uint32_t bytes = 0;
    ASSERT_TRUE(image.ReadCD(59, 1, buffer.data(), 2352, &done, &bytes, 0x10, 0));
    EXPECT_EQ(bytes, 2048u);
    // Sectors stored as user data come back whole, header at their own address.
    ASSERT_TRUE(image.ReadCD(60, 10, buffer.data(), 10 * 2352, &done, nullptr, 0xF8, kSectorMode1));
    EXPECT_EQ(buffer, cdimages::Frame(user3, 1, 60));
    EXPECT_TRUE(edccheck::SectorIsSound(buffer.data() + 9 * 2352));

    // The stream: every sector in place, zeros where the disc has none.
    std::vector<uint8_t> expected = raw1;
    expected.insert(expected.end(), audio.begin(), audio.end());
    expected.insert(expected.end(), 25 * 2352, 0);
    const auto rebuilt = cdimages::Frame(user3, 1, 60);
    expected.insert(expected.end(), rebuilt.begin(), rebuilt.end());
    std::vector<uint8_t> all(expected.size() + 100);
    EXPECT_EQ(image.Read(all.data(), 1, all.size()), expected.size());
    all.resize(expected.size());
    EXPECT_EQ(all, expected);
    EXPECT_EQ(image.Seek(0, 0, 2), 0);
    EXPECT_EQ(image.Read(all.data(), 1, 10), 0u);
    EXPECT_EQ(image.Seek(SeekLow(-5), SeekHigh(-5), 0), 0);
    EXPECT_EQ(image.Tell(), 0u);

    // A data file cut inside track 3: the read stops at the first sector it
    // cannot deliver, never zeros in its place.
    file.resize(file.size() - 5 * 2048 - 100);
    WriteFileBytes(data, file);
    CorvinRAWImage cut;
    ASSERT_TRUE(cut.OpenTrackFiles(layout));
    EXPECT_FALSE(cut.ReadCD(60, 10, buffer.data(), 10 * 2352, &done, nullptr, 0xF8, 0));
    EXPECT_EQ(done, 4u);
    std::vector<uint8_t> stream(70 * 2352);
    ASSERT_EQ(cut.Read(stream.data(), 1, stream.size()), 64u * 2352);
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + 64 * 2352, expected.begin()));
}

namespace {

// A data file that counts the reads that reach it.
class CountingFile : public CorvinRAWFile {
public:
    size_t Read(void* buffer, size_t size, size_t count) override {
        ++reads;
        return CorvinRAWFile::Read(buffer, size, count);
    }
    int reads = 0;
};

// A data file whose bytes from `bad` on cannot be read: a read that reaches
// them fails whole.
class FailingFile : public CorvinRAWFile {
public:
    size_t Read(void* buffer, size_t size, size_t count) override {
        if (Tell() + size * count > bad) return 0;
        return CorvinRAWFile::Read(buffer, size, count);
    }
    uint64_t bad = 0;
};

}  // namespace

// A read-ahead that meets a read error is dropped: every sector before the
// bad one still reads, and the bad one fails rather than reading as zeros.
TEST(RawImageStream, ReadAheadKeepsAReadErrorWithItsSector) {
    ScratchDir dir;
    const auto user = RandomBytes(40 * 2048, 5);
    const auto raw = cdimages::Frame(user, 1);
    WriteFileBytes(dir / "e.bin", raw);
    const auto layout = BuildTrackLayout("", "",
                                         {Point(1, kPointFirstTrack, 1), Point(1, kPointLastTrack, 1),
                                          Point(1, kPointLeadOut, 40 + 150), TrackEntry(1, 1, true, 1, 0, 40, 2352, 0, 150)});
    auto* failing = new FailingFile();
    ASSERT_TRUE(failing->Open((dir / "e.bin").c_str(), "rb"));
    failing->bad = 30 * 2352 + 100;
    CorvinImageFile file;
    ASSERT_TRUE(file.BuildTrackTable(layout, failing));
    std::vector<uint8_t> buffer(40 * 2352);
    uint32_t done = 0;
    EXPECT_FALSE(file.rawImage->ReadCD(0, 40, buffer.data(), 40 * 2352, &done, nullptr, 0xF8, kSectorMode1));
    EXPECT_EQ(done, 30u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 30 * 2352, buffer.begin()));
    // The 2048-byte stream stops at the same sector.
    std::vector<uint8_t> all(40 * 2048);
    EXPECT_EQ(file.Read(all.data(), static_cast<uint32_t>(all.size())), 30u * 2048);
    EXPECT_TRUE(std::equal(user.begin(), user.begin() + 30 * 2048, all.begin()));
}

TEST(RawImageStream, RunsAreCachedAndLayoutsChecked) {
    ScratchDir dir;
    const auto user = RandomBytes(40 * 2048, 4);
    const fs::path data = dir / "t.bin";
    WriteFileBytes(data, cdimages::Frame(user, 1));
    const auto layout = BuildTrackLayout("", "",
                                         {Point(1, kPointFirstTrack, 1), Point(1, kPointLastTrack, 1),
                                          Point(1, kPointLeadOut, 40 + 150), TrackEntry(1, 1, true, 1, 0, 40, 2352, 0, 150)});
    auto* counting = new CountingFile();
    ASSERT_TRUE(counting->Open(data.c_str(), "rb"));
    CorvinImageFile file;
    ASSERT_TRUE(file.BuildTrackTable(layout, counting));  // the file owns the stream now
    CorvinRAWImage* image = file.rawImage;
    ASSERT_NE(image, nullptr);
    const int opening = counting->reads;
    char byte;
    ASSERT_EQ(image->Seek(0, 0, 0), 0);
    ASSERT_EQ(image->Read(&byte, 1, 1), 1u);
    EXPECT_EQ(counting->reads - opening, 1) << "the data file is read ahead in one request, not one per sector";
    const int afterFirst = counting->reads;
    std::vector<uint8_t> piece(3000);
    ASSERT_EQ(image->Seek(2352 * 14, 0, 0), 0);
    ASSERT_EQ(image->Read(piece.data(), 1, 3000), 3000u);  // sectors 14-15: cached
    ASSERT_EQ(image->Seek(2352 * 15, 0, 0), 0);
    ASSERT_EQ(image->Read(piece.data(), 1, 3000), 3000u);  // 15-16 leave the block, not the read-ahead
    EXPECT_EQ(counting->reads, afterFirst);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), cdimages::Frame(user, 1).begin() + 2352 * 15));
    image->DropCache();  // the medium under it was written: read again
    ASSERT_EQ(image->Seek(2352 * 15, 0, 0), 0);
    ASSERT_EQ(image->Read(piece.data(), 1, 3000), 3000u);
    EXPECT_GT(counting->reads, afterFirst);

    // The kept layout, and its copy only into a buffer large enough.
    const uint32_t size = file.GetTrackLayoutSize();
    ASSERT_EQ(size, layout.size());
    std::vector<uint8_t> copy(size, 0xCC);
    PutLe32(copy.data(), size - 1);
    EXPECT_FALSE(file.GetTrackTable(copy.data()));
    EXPECT_EQ(copy[8], 0xCC);
    PutLe32(copy.data(), size);
    ASSERT_TRUE(file.GetTrackTable(copy.data()));
    TrackLayoutView view;
    ASSERT_TRUE(ParseTrackLayout(copy, view));
    EXPECT_EQ(view.entries[0].start, 0xFFFFFFFFu) << "points other than tracks and lead-out";
    EXPECT_EQ(view.entries[3].start, 150u);
    file.Close();
    EXPECT_EQ(file.GetTrackLayoutSize(), 0u);

    // Layouts a stream refuses.
    auto bad = [&](auto change) {
        auto entries = std::vector<_CORVIN_TRACK_STRUCTURE>{
            Point(1, kPointFirstTrack, 1), Point(1, kPointLastTrack, 2), Point(1, kPointLeadOut, 40 + 150),
            TrackEntry(1, 1, true, 1, 0, 20, 2352, 0, 150), TrackEntry(1, 2, true, 1, 20, 20, 2352, 20 * 2352, 0)};
        auto block = BuildTrackLayout(data.string(), "", entries);
        change(entries, block);
        if (block.empty()) block = BuildTrackLayout(data.string(), "", entries);
        CorvinRAWImage probe;
        return !probe.OpenTrackFiles(block);
    };
    EXPECT_TRUE(bad([](auto& e, auto& b) { e[3].session = 2, b.clear(); })) << "sessions go down";
    EXPECT_TRUE(bad([](auto& e, auto& b) { std::swap(e[3], e[4]), b.clear(); })) << "tracks go down";
    EXPECT_TRUE(bad([](auto& e, auto& b) { e.erase(e.begin() + 2), b.clear(); })) << "no lead-out";
    EXPECT_TRUE(bad([](auto&, auto& b) { PutLe32(b.data() + 8, 1000); })) << "records past the block";
    EXPECT_TRUE(bad([](auto&, auto& b) { PutLe32(b.data(), uint32_t(b.size() + 1)); })) << "size past the buffer";
    EXPECT_TRUE(bad([&](auto&, auto& b) { b[64 + data.string().size()] = 'x'; })) << "unterminated name";
    EXPECT_FALSE(bad([](auto&, auto&) {}));
}

TEST(WrapFile, PresentsARawFileWithoutOwningItUntilDestroyed) {
    ScratchDir dir;
    WriteFileBytes(dir / "w.bin", std::vector<uint8_t>(5000, 0x5A));
    CorvinRAWFile raw;
    ASSERT_TRUE(raw.Open((dir / "w.bin").c_str(), "rb"));
    ASSERT_EQ(raw.Seek(100, 0, 0), 0);
    CorvinWrapFile wrap;
    EXPECT_FALSE(wrap.Attach(nullptr));
    ASSERT_TRUE(wrap.Attach(&raw));
    EXPECT_EQ(wrap.size, 5000u);
    EXPECT_EQ(wrap.Tell(), 0u) << "put back to its start";
    std::vector<uint8_t> got(6000);
    EXPECT_EQ(wrap.Read(got.data(), 6000), 5000u);
    EXPECT_FALSE(wrap.Open((dir / "w.bin").c_str(), "rb"));
    EXPECT_FALSE(wrap.Create((dir / "x.bin").c_str()));
    wrap.Close();
    EXPECT_FALSE(wrap.IsOpen());
    EXPECT_TRUE(raw.IsOpen()) << "Close forgets, never closes";
    // Destroyed while attached: the raw file is closed and deleted with it
    // (the leak checker would see it otherwise).
    auto* owned = RawFileOpen((dir / "w.bin").c_str(), "rb");
    ASSERT_NE(owned, nullptr);
    auto* wrapper = new CorvinWrapFile();
    ASSERT_TRUE(wrapper->Attach(owned));
    delete wrapper;
}

TEST(RawImageReadCd, AddressesAtTheTopOfTheRangeEnd) {
    // A track whose length reaches past the last 32-bit address: reads there
    // end (they used to find a run of no sectors and never finish).
    ScratchDir dir;
    WriteFileBytes(dir / "t.bin", cdimages::Frame(RandomBytes(4 * 2048, 6), 1));
    const auto layout = BuildTrackLayout(
        (dir / "t.bin").string(), "",
        {Point(1, kPointFirstTrack, 1), Point(1, kPointLastTrack, 2), Point(1, kPointLeadOut, 4 + 150),
         TrackEntry(1, 1, true, 1, 0, 4, 2352, 0, 150), TrackEntry(1, 2, true, 1, 10, 0xFFFFFFF8u, 2352, 0, 0)});
    CorvinRAWImage image;
    ASSERT_TRUE(image.OpenTrackFiles(layout));
    std::vector<uint8_t> buffer(3 * 2352);
    for (uint32_t lba : {0xFFFFFFFFu, 0xFFFFFFEFu, 0xFFFFFFFEu}) {
        uint32_t done = 0;
        EXPECT_FALSE(image.ReadCD(lba, 2, buffer.data(), 3 * 2352, &done, nullptr, 0xF8, 0)) << lba;
        EXPECT_EQ(done, 0u);
    }
    uint32_t done = 0;
    EXPECT_FALSE(image.ReadCD(2, 3, buffer.data(), 3 * 2352, &done, nullptr, 0xF8, 0)) << "between the tracks";
    EXPECT_EQ(done, 2u);
}
