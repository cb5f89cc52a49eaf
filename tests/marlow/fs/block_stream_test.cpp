// The block stream over a fake reader that serves a known pattern, counts its
// raw reads and can stop short.
#include <gtest/gtest.h>

#include <cstring>

#include "marlow/fs/block_file_stream.h"
#include "marlow/fs/file_system.h"

namespace {

// The pos / 251 term keeps the pattern from repeating every 256 bytes, so data taken from the
// wrong block does not match. Offset 0 gives 0, while offset 4096 gives (28672 + 16) & 0xFF = 16.
uint8_t PatternAt(int64_t pos) { return static_cast<uint8_t>((pos * 7 + pos / 251) & 0xFF); }

// Serves one file under handle 3, with one read position for the whole reader. The folder methods
// are stubs, since the stream is handed a ready record.
class PatternReader : public FileSystem {
public:
    PatternReader(int64_t size, uint32_t block) : FileSystem(nullptr), size_(size) { ClusterSize = block; }

    int GetFsCode() override { return 0; }
    bool Mount() override { return true; }
    bool Scan() override { return true; }
    bool IsSectorUsed(int64_t) override { return false; }
    int64_t GetFileFirstSector(const TFileRecord&) override { return -1; }
    int32_t FindFirst(std::u16string_view, TFileRecord&) override { return -1; }
    int32_t FindFirstIn(const TFileRecord&, TFileRecord&, const std::u16string*) override { return -1; }
    bool FindNext(int32_t, TFileRecord&) override { return false; }
    void FindClose(int32_t) override {}
    // Record id 404 stands for a file that cannot be opened; other ids get handle 3.
    int32_t OpenFile(const TFileRecord& rec, int32_t) override { return rec.Id == 404 ? -1 : (open_ = true, 3); }
    uint32_t ReadFile(int32_t h, void* buffer, uint32_t count) override {
        if (h != 3) return 0;
        // Counted before the length is worked out, so a raw read that delivers nothing counts too.
        ++rawReads;
        rawBytes.push_back(count);
        // Clamps to the nearer of the file's end and readableUpTo. GetFileSize still reports
        // size_, so a size of 20000 with readableUpTo at 6000 looks like a file that breaks off
        // early. At or past the limit n is zero or negative, and the read answers 0.
        int64_t n = std::min<int64_t>(count, std::min(size_, readableUpTo) - pos_);
        if (n <= 0) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < n; ++i) out[i] = PatternAt(pos_ + i);
        pos_ += n;
        return static_cast<uint32_t>(n);
    }
    bool CloseFile(int32_t& h) override {
        // Noted before h is overwritten with -1.
        closed = h == 3;
        h = -1;
        return true;
    }
    // Takes the offset as absolute whatever the origin says.
    int64_t SeekFile(int32_t, int64_t offset, int) override { return pos_ = offset; }
    bool IsEof(int32_t) override { return pos_ >= size_; }
    int64_t GetFileSize(int32_t) override { return size_; }

    int rawReads = 0;
    std::vector<uint32_t> rawBytes;
    int64_t readableUpTo = INT64_MAX;
    bool closed = false;

private:
    int64_t size_;
    int64_t pos_ = 0;
    bool open_ = false;
};

TFileRecord RecordOf(FileSystem& reader, int64_t id = 1) {
    TFileRecord rec;
    rec.Reader = &reader;
    rec.Id = id;
    return rec;
}

bool MatchesPattern(const std::vector<uint8_t>& data, int64_t from) {
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] != PatternAt(from + static_cast<int64_t>(i))) return false;
    return true;
}

TEST(BlockStream, ReadsAtTheEnd) {
    PatternReader reader(10000, 4096);
    TBlockFileStreamStorage s(RecordOf(reader), -1);
    ASSERT_EQ(s.GetSize(), 10000);
    std::vector<uint8_t> buf(10);
    s.Seek(0, 2);
    EXPECT_EQ(s.Read(buf.data(), 10), 0);
    EXPECT_EQ(s.Position, 10000);
    // 10000 is not a multiple of 4096: the last block starts at 8192 and holds 1808 bytes. From
    // 9995 five bytes are left of the ten asked for.
    s.Seek(9995, 0);
    EXPECT_EQ(s.Read(buf.data(), 10), 5);
    buf.resize(5);
    EXPECT_TRUE(MatchesPattern(buf, 9995));
    EXPECT_EQ(s.Write(buf.data(), 5), 0);
}

TEST(BlockStream, SmallReadsComeFromTheCachedBlock) {
    PatternReader reader(20000, 4096);
    TBlockFileStreamStorage s(RecordOf(reader), -1);
    std::vector<uint8_t> a(100), b(100);
    EXPECT_EQ(s.Read(a.data(), 100), 100);
    EXPECT_EQ(s.Read(b.data(), 100), 100);
    // The first read loads the block at 0, and bytes 100 to 199 then come from it without a second
    // raw read.
    EXPECT_EQ(reader.rawReads, 1);
    EXPECT_TRUE(MatchesPattern(a, 0));
    EXPECT_TRUE(MatchesPattern(b, 100));
    // Across a boundary: one raw read of two blocks, the second one cached.
    s.Seek(3 * 4096 - 50, 0);
    // The range runs from 12238 to 12338, so it touches the blocks at 8192 and 12288.
    std::vector<uint8_t> c(100);
    EXPECT_EQ(s.Read(c.data(), 100), 100);
    EXPECT_TRUE(MatchesPattern(c, 3 * 4096 - 50));
    EXPECT_EQ(reader.rawReads, 2);
    EXPECT_EQ(reader.rawBytes.back(), 8192u);
    // The cache keeps the later of the two blocks, which is why the next 100 bytes, from 12338 on,
    // need no raw read.
    EXPECT_EQ(s.CachePos, 3 * 4096);
    std::vector<uint8_t> d(100);
    EXPECT_EQ(s.Read(d.data(), 100), 100);
    EXPECT_EQ(reader.rawReads, 2);
    EXPECT_TRUE(MatchesPattern(d, 3 * 4096 + 50));
}

TEST(BlockStream, AShortReaderGivesAShortAnswer) {
    PatternReader reader(20000, 4096);
    reader.readableUpTo = 6000;
    TBlockFileStreamStorage s(RecordOf(reader), -1);
    std::vector<uint8_t> buf(20000, 0xEE);
    // The bytes delivered, not the count asked for: the rest was never filled.
    EXPECT_EQ(s.Read(buf.data(), 20000), 6000);
    EXPECT_EQ(s.Position, 6000);
    // The pattern byte at 6000 would be 0x27, so 0xEE shows that the stream left the buffer alone
    // past the delivered bytes.
    EXPECT_EQ(buf[6000], 0xEE);
    buf.resize(6000);
    EXPECT_TRUE(MatchesPattern(buf, 0));
    // The size still promises 14000 more bytes, yet a read where the reader stops answers 0.
    EXPECT_EQ(s.Read(buf.data(), 100), 0);
}

TEST(BlockStream, SeekTable) {
    PatternReader reader(1000, 512);
    TBlockFileStreamStorage s(RecordOf(reader), -1);
    struct Case {
        int64_t offset;
        int origin;
        int64_t expected;
    };
    // The cases share one stream and run in order: {7, 1} gives 12 because the case before it left
    // the position at 5. From the end, 10 and -10 both land on 990. Targets outside the file go to
    // its end, 1000, and the two INT64 extremes must get there without overflowing the sum or the
    // negation.
    const Case cases[] = {{-10, 2, 990}, {10, 2, 990}, {-1, 0, 1000}, {1001, 0, 1000}, {5, 0, 5},
                          {7, 1, 12}, {INT64_MAX, 1, 1000}, {INT64_MIN, 2, 1000}};
    for (const Case& c : cases) EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.offset << "," << c.origin;
}

TEST(BlockStream, UnopenedAndPaddedStreams) {
    PatternReader reader(1000, 0);
    {
        TBlockFileStreamStorage missing(RecordOf(reader, 404), -1);
        EXPECT_EQ(missing.GetSize(), 0);
        EXPECT_EQ(missing.BlockSize, kDefaultStreamBlock);  // a reader block size of 0
        uint8_t b;
        EXPECT_EQ(missing.Read(&b, 1), 0);
    }
    TFileRecord none;
    TBlockFileStreamStorage noReader(none, -1);
    EXPECT_EQ(noReader.GetSize(), 0);
    // Raw padded: sizes and raw results rise to whole 512-byte sectors. The
    // fake reader has no named streams, so open through the main data.
    struct Padded : TBlockFileStreamStorage {
        explicit Padded(const TFileRecord& r) : TBlockFileStreamStorage(r, Deferred{}) { OpenMain(); }
    } padded(RecordOf(reader));
    // 1000 bytes rise to two sectors, 1024. The reader delivers 1000, and the stream must write
    // the last 24 as zeros, since the buffer was filled with 0xEE.
    padded.Size = 1024;
    padded.PadReads = true;
    std::vector<uint8_t> buf(1024, 0xEE);
    EXPECT_EQ(padded.Read(buf.data(), 1024), 1024);
    EXPECT_EQ(buf[1000], 0);
    EXPECT_EQ(buf[1023], 0);
}

// The stream lives in an inner scope, so its destructor has run before the flag is checked, while
// the reader it refers to is still alive.
TEST(BlockStream, ClosesItsHandle) {
    PatternReader reader(100, 512);
    { TBlockFileStreamStorage s(RecordOf(reader), -1); }
    EXPECT_TRUE(reader.closed);
}

}  // namespace
