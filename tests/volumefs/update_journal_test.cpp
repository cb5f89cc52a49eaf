// The undo journal of in-place updates: what it saves, that a rollback gives
// back exactly the old bytes, and that a write whose old bytes cannot be
// saved never reaches the image.
#include "volumefs/update_journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "byteio/engine_error.h"
#include "volumefs/update_journal_format.h"
#include "tests/fuzz/journal_entry.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// Caps the size of files this process writes (a full disk without one);
// writes past it fail instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit capped = old_;
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    sighandler_t previous_;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

void WriteAt(CorvinFile& file, uint64_t offset, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(file.Seek(SeekLow(int64_t(offset)), SeekHigh(int64_t(offset)), 0), 0);
    ASSERT_EQ(file.Write(bytes.data(), uint32_t(bytes.size())), bytes.size());
}

TEST(UpdateJournalTest, RollbackRestoresOverlappingWrites) {
    testsupport::ScratchDir scratch;
    const fs::path image = scratch / "image.bin";
    const auto original = Pattern(10 * 2048 + 100, 3);
    testsupport::WriteFileBytes(image, original);

    CorvinFile file;
    ASSERT_TRUE(file.Open(image.c_str(), "rb+"));
    JournaledImageFile journal(&file);
    const fuzzentry::HeldPlace held(image);
    ASSERT_EQ(journal.Begin(held.place), kErrSuccess);
    EXPECT_EQ(journal.OriginalLength(), original.size());

    WriteAt(journal, 2048, Pattern(4096, 90));          // [2048, 6144)
    WriteAt(journal, 1000, Pattern(2048, 91));          // overlaps the start
    WriteAt(journal, 5000, Pattern(3000, 92));          // overlaps the end
    WriteAt(journal, 3000, Pattern(100, 93));           // wholly inside: nothing new to save
    WriteAt(journal, original.size() - 50, Pattern(5000, 94));  // runs past the old end
    EXPECT_EQ(journal.SavedBytes(), (8000 - 1000) + 50u);
    ASSERT_NE(testsupport::ReadFileBytes(image), original);

    ASSERT_EQ(journal.Rollback(), kErrSuccess);
    file.Close();
    EXPECT_EQ(testsupport::ReadFileBytes(image), original);
    journal.Discard();
    EXPECT_FALSE(fs::exists(held.place.JournalPath()));
}

TEST(UpdateJournalTest, WriteIsRefusedWhenOldBytesCannotBeSaved) {
    testsupport::ScratchDir scratch;
    const fs::path image = scratch / "image.bin";
    const auto original = Pattern(4096, 5);
    testsupport::WriteFileBytes(image, original);
    CorvinFile file;
    ASSERT_TRUE(file.Open(image.c_str(), "rb+"));

    const fuzzentry::HeldPlace held(image);
    JournaledImageFile noFolder(&file);
    EXPECT_EQ(noFolder.Begin(ImagePlace{-1, "image.bin", image.string()}), kErrCreateTempFile);
    const auto bytes = Pattern(100, 1);
    EXPECT_EQ(noFolder.Write(bytes.data(), 100), 0u);
    // Never over a file that is already there (another update's journal).
    testsupport::WriteTextFile(held.place.JournalPath(), "");
    JournaledImageFile existing(&file);
    EXPECT_EQ(existing.Begin(held.place), kErrCreateTempFile);
    fs::remove(held.place.JournalPath());

    // A journal that cannot grow: every save fails.
    JournaledImageFile full(&file);
    ASSERT_EQ(full.Begin(held.place), kErrSuccess);
    // Past the old end nothing needs saving, so that write goes through.
    ASSERT_EQ(full.Seek(4096, 0, 0), 0);
    EXPECT_EQ(full.Write(bytes.data(), 100), 100u);
    {
        FileSizeLimit limit(100);
        ASSERT_EQ(full.Seek(0, 0, 0), 0);
        EXPECT_EQ(full.Write(bytes.data(), 100), 0u);
    }
    file.Close();
    auto now = testsupport::ReadFileBytes(image);
    now.resize(original.size());
    EXPECT_EQ(now, original);
}

// An update killed part way leaves its journal; replaying it gives back the
// old file whatever stage the journal had reached.
class JournalReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = scratch / "image.iso";
        journalPath = UpdateJournalPath(image.string());
        original = Pattern(40 * 2048, 9);
        // The plain-image container wants a volume descriptor at sector 16.
        const uint8_t descriptor[] = {1, 'C', 'D', '0', '0', '1', 1};
        std::memcpy(&original[16 * 2048], descriptor, sizeof descriptor);
        testsupport::WriteFileBytes(image, original);
    }

    // Begins an update, writes over old bytes and past the end, then stops
    // as a killed process would: nothing is rolled back.
    void KilledUpdate() {
        CorvinFile file;
        ASSERT_TRUE(file.Open(image.c_str(), "rb+"));
        JournaledImageFile journal(&file);
        ASSERT_EQ(journal.Begin(fuzzentry::HeldPlace(image).place), kErrSuccess);
        WriteAt(journal, 17 * 2048, Pattern(3 * 2048, 50));
        WriteAt(journal, 30 * 2048, Pattern(20 * 2048, 51));  // runs past the old end
        WriteAt(journal, 18 * 2048 + 100, Pattern(300, 52));  // over bytes saved before
        file.Close();
    }

    testsupport::ScratchDir scratch;
    fs::path image;
    std::string journalPath;
    std::vector<uint8_t> original;
};

TEST_F(JournalReplayTest, ReplayGivesBackTheOldFileAndDropsTheJournal) {
    KilledUpdate();
    ASSERT_NE(testsupport::ReadFileBytes(image), original);
    // Bytes of a record that was being appended when the process died.
    std::ofstream(journalPath, std::ios::app | std::ios::binary) << "PIEC\x10\x00";

    JournalFinding found;
    ASSERT_EQ(ReplayUpdateJournal(fuzzentry::HeldPlace(image).place, -1, &found), kErrSuccess);
    EXPECT_EQ(found.what, JournalReplay::kReplayed);
    EXPECT_EQ(testsupport::ReadFileBytes(image), original);
    EXPECT_FALSE(fs::exists(journalPath));
    // Nothing left to do the second time.
    ASSERT_EQ(ReplayUpdateJournal(fuzzentry::HeldPlace(image).place, -1, &found), kErrSuccess);
    EXPECT_EQ(found.what, JournalReplay::kNone);
}

// A save that shrinks the image cuts away a tail of zeros (the padding image
// makers leave), which is journalled as a piece with no body. Killed after
// the cut, the old image comes back whole: from this version's journals, and
// from earlier ones, which stored 0 as the CRC of their cut record.
TEST_F(JournalReplayTest, AKilledCutOfZerosIsUndone) {
    constexpr uint64_t kCutAt = 30 * 2048, kZerosFrom = 36 * 2048;
    std::fill(original.begin() + kZerosFrom, original.end(), 0);
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "earlier journal" : "this version's journal");
        testsupport::WriteFileBytes(image, original);
        {
            CorvinFile file;
            ASSERT_TRUE(file.Open(image.c_str(), "rb+"));
            JournaledImageFile journal(&file);
            ASSERT_EQ(journal.Begin(fuzzentry::HeldPlace(image).place), kErrSuccess);
            // Saved first, so that the cut journals the zeros after it apart.
            WriteAt(journal, kZerosFrom, Pattern(2048, 60));
            ASSERT_EQ(journal.BeforeCut(kCutAt), kErrSuccess);
            file.Close();
            fs::resize_file(image, kCutAt);
        }
        if (earlier) {
            auto bytes = testsupport::ReadFileBytes(journalPath);
            const std::string tag(updatejournal::kCutTag, sizeof updatejournal::kCutTag);
            const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
            ASSERT_NE(at, bytes.end());
            std::fill_n(at + updatejournal::kPieceCrc, 4, 0);
            testsupport::WriteFileBytes(journalPath, bytes);
        }
        JournalFinding found;
        ASSERT_EQ(ReplayUpdateJournal(fuzzentry::HeldPlace(image).place, -1, &found), kErrSuccess);
        EXPECT_EQ(found.what, JournalReplay::kReplayed) << found.reason;
        EXPECT_EQ(testsupport::ReadFileBytes(image), original);
        EXPECT_FALSE(fs::exists(journalPath));
    }
}

TEST_F(JournalReplayTest, JournalsThatProtectNothingHereAreDroppedOrLeftAlone) {
    struct Case {
        const char* name;
        std::string journal;  // written over the journal the killed update left; empty keeps it
        bool replaceImage;    // the image path names another file since
        JournalReplay expected;
        bool journalRemains;
        bool firstLayout = false;  // the killed update's journal, as the first layout had it
        bool copiedOver = false;   // another image's bytes copied into the same file
    };
    const Case cases[] = {
        {"torn header", "QJOUR", false, JournalReplay::kDropped, false},
        {"empty journal", std::string(), false, JournalReplay::kDropped, false},
        {"someone else's file", "notes of mine", false, JournalReplay::kUntrusted, true},
        {"image replaced since", "", true, JournalReplay::kSetAside, false},
        {"first layout, which cannot be checked", "", false, JournalReplay::kSetAside, false, true},
        {"another image copied over it", "", false, JournalReplay::kSetAside, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(journalPath);
        testsupport::WriteFileBytes(image, original);
        if (c.journal.empty() && std::string(c.name) == "empty journal") {
            testsupport::WriteTextFile(journalPath, "");
        } else if (!c.journal.empty()) {
            testsupport::WriteTextFile(journalPath, c.journal);
        } else {
            KilledUpdate();
        }
        if (c.firstLayout) {
            auto journal = testsupport::ReadFileBytes(journalPath);
            journal[7] = '2';
            testsupport::WriteFileBytes(journalPath, journal);
        }
        if (c.copiedOver) testsupport::WriteFileBytes(image, Pattern(45 * 2048, 77));
        std::vector<uint8_t> before = testsupport::ReadFileBytes(image);
        if (c.replaceImage) {
            // A new image renamed into place: another inode.
            testsupport::WriteFileBytes(scratch / "new.iso", original);
            fs::rename(scratch / "new.iso", image);
            before = original;
        }
        JournalFinding found;
        ASSERT_EQ(ReplayUpdateJournal(fuzzentry::HeldPlace(image).place, -1, &found), kErrSuccess);
        EXPECT_EQ(found.what, c.expected);
        EXPECT_EQ(fs::exists(journalPath), c.journalRemains);
        EXPECT_EQ(testsupport::ReadFileBytes(image), before);
        if (c.expected == JournalReplay::kSetAside) {
            EXPECT_TRUE(fs::exists(found.setAsidePath)) << found.setAsidePath;
            fs::remove(found.setAsidePath);
        }
    }
}

// Replays what the fuzz target tries: records inside, across and past the old
// length, torn and damaged ones, and journals with no sound header at all.
TEST(JournalFuzzReplay, AReplayNeverSizesTheImageOtherThanItsHeaderSays) {
    using Bytes = std::vector<uint8_t>;
    auto seed = [](uint32_t oldLength, std::initializer_list<Bytes> records) {
        Bytes out(4);
        PutLe32(out.data(), oldLength & ~1u);
        for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
        return out;
    };
    const Bytes some = Pattern(3000, 4);
    const std::vector<Bytes> seeds = {
        seed(65536, {fuzzentry::JournalRecord(0, some), fuzzentry::JournalRecord(62536, some)}),
        seed(4096, {fuzzentry::JournalRecord(2048, some)}),      // runs past the old length
        seed(200000, {fuzzentry::JournalRecord(150000, some)}),  // the file grows back
        seed(65536, {fuzzentry::JournalRecord(UINT64_MAX - 10, some)}),
        Bytes{1, 'Q', 'J', 'O', 'U', 'R', 'N', 'L', '3'},
        Bytes{},
    };
    for (const Bytes& s : seeds) {
        EXPECT_TRUE(fuzzentry::JournalEntry(s));
        for (size_t at = 4; at < std::min<size_t>(s.size(), 40); at += 3) {
            Bytes damaged = s;
            damaged[at] ^= 0x5A;
            EXPECT_TRUE(fuzzentry::JournalEntry(damaged)) << at;
            damaged.resize(at);
            EXPECT_TRUE(fuzzentry::JournalEntry(damaged)) << at;
        }
    }
}

}  // namespace
