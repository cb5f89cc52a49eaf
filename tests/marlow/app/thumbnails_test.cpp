// Thumbnail runs through the real preview program and the stand-in: the
// order of the messages, the ring of pictures, the files left out, a
// listing replaced while pictures are on their way, and a hung program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QColor>
#include <future>
#include <map>
#include <set>

#include "marlow/app/preview_client.h"
#include "marlow/app/thumbnail_manager.h"
#include "tests/marlow/app/preview_fixtures.h"

namespace {

using previewtest::WaitUntil;

// A record as a listing would hold it, with its picture still unknown. A long name is cut so that
// the last unit of the Name array is never written.
TFileRecord Record(int id, const std::u16string& name, uint32_t attributes = 0, uint64_t size = 100) {
    TFileRecord r;
    r.Id = id;
    r.Attributes = attributes;
    r.Size = size;
    for (size_t i = 0; i < name.size() && i + 1 < kRecordNameUnits; ++i) r.Name[i] = name[i];
    SetThumbOf(r, kThumbUnknown);
    return r;
}

// One signal flattened to three numbers: 1276 carries a record index and a picture number, 1277 a
// run state and a percentage. The meaning of a and b therefore depends on message.
struct Event {
    int message;  // 1276 or 1277
    int a, b;
    bool operator==(const Event&) const = default;
};

// Every signal of a manager, in the order the UI thread sees them.
struct Recorder {
    // The manager is the context object of both connections, so signals emitted on another thread
    // are queued to the manager's thread and reach the list when its events are processed.
    explicit Recorder(TThumbnailManager& m) {
        QObject::connect(&m, &TThumbnailManager::ThumbnailReady, &m,
                         [this](quint64, int index, int picture) { events.push_back({1276, index, picture}); });
        QObject::connect(&m, &TThumbnailManager::RunProgress, &m,
                         [this](int state, int percent) { events.push_back({1277, state, percent}); });
    }
    // This compares only the newest event after pumping the queue, so it suits the closing message
    // of a run. An event followed by another in the same pump would be missed.
    bool WaitFor(Event last, int ms = 60000) {
        return WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                return !events.empty() && events.back() == last;
            },
            ms);
    }
    std::vector<Event> events;
};

TEST(Thumbnails, ThreeFilesArriveInOrderAndLookLikeTheirPictures) {
    const std::map<int64_t, std::vector<uint8_t>> files = {
        {0, previewtest::MakePicture("red.png", "-size 64x48 xc:red")},
        {1, previewtest::MakePicture("lime.jpg", "-size 400x300 xc:lime")},
        {2, previewtest::MakePicture("blue.bmp", "-size 30x90 xc:blue")},
    };
    for (const auto& f : files) ASSERT_FALSE(f.second.empty());
    // The record's Id picks the bytes to preview, and at() throws for an id that is not in the
    // map.
    TThumbnailManager manager([&](const TFileRecord& r) {
        return std::make_unique<TMemoryPreviewSource>(files.at(r.Id));
    });
    manager.Client().SetEnginePath(std::filesystem::path(QUARNELL_BIN_DIR) / "marlow-preview");
    Recorder seen(manager);
    std::vector<TFileRecord> records = {Record(0, u"red.png", 0, files.at(0).size()),
                                        Record(1, u"lime.jpg", 0, files.at(1).size()),
                                        Record(2, u"blue.bmp", 0, files.at(2).size())};
    manager.Start(7, records);
    ASSERT_TRUE(seen.WaitFor({1277, kThumbFinished, 100}));
    // One start message, a picture and a progress message for each of the three files, and one
    // finish message: 1 + 3 * 2 + 1 = 8.
    ASSERT_EQ(seen.events.size(), 8u);
    // The first value is a state, the other three are percentages from the progress messages at 2,
    // 4 and 6: one, two and three files of three, rounded down.
    const std::vector<int> states = {seen.events[0].a, seen.events[2].b, seen.events[4].b, seen.events[6].b};
    EXPECT_EQ(seen.events[0], (Event{1277, kThumbStarted, 0}));
    EXPECT_EQ(states, (std::vector<int>{kThumbStarted, 33, 66, 100}));
    const QColor expected[] = {Qt::red, QColor(0, 255, 0), Qt::blue};
    for (int i = 0; i < 3; ++i) {
        const Event& e = seen.events[static_cast<size_t>(1 + 2 * i)];
        ASSERT_EQ(e.message, 1276);
        EXPECT_EQ(e.a, i);
        ASSERT_GE(e.b, 0);
        // GetThumbnail finds the picture through the number kept in the record, so the number from
        // the message has to be stored there first.
        SetThumbOf(records[static_cast<size_t>(i)], e.b);
        const QImage picture = manager.GetThumbnail(records[static_cast<size_t>(i)]);
        ASSERT_EQ(picture.size(), QSize(180, 180));
        // The sources have different shapes but the thumbnails are square, so the centre is the
        // point sure to lie on the picture. The tolerance of 8 allows for the loss in JPEG
        // colours.
        const QColor centre = picture.pixelColor(90, 90);
        EXPECT_NEAR(centre.red(), expected[i].red(), 8) << i;
        EXPECT_NEAR(centre.green(), expected[i].green(), 8) << i;
        EXPECT_NEAR(centre.blue(), expected[i].blue(), 8) << i;
    }
}

// Picture numbers keep growing while the storage is reused. After one addition beyond the ring,
// number 0 is gone and the numbers 1 to kThumbnailRing are valid.
TEST(Thumbnails, TheTenThousandthPictureTakesTheFirstOnesPlace) {
    TLargeImageList store(180, 180);
    store.SetRing(kThumbnailRing);
    QImage picture(4, 4, QImage::Format_RGB888);
    picture.fill(Qt::gray);
    for (int n = 0; n < kThumbnailRing; ++n) ASSERT_EQ(store.Add(picture), n);
    EXPECT_TRUE(store.IsValid(0));
    QImage canvas(180, 180, QImage::Format_RGB888);
    QPainter painter(&canvas);
    // Drawing number 0 before it is replaced leaves a decoded copy behind; the later Draw must
    // refuse the old number even so.
    EXPECT_TRUE(store.Draw(painter, canvas.rect(), 0));  // decoded into a slot
    ASSERT_EQ(store.Add(picture), kThumbnailRing);
    EXPECT_FALSE(store.IsValid(0));
    EXPECT_FALSE(store.Draw(painter, canvas.rect(), 0));
    EXPECT_TRUE(store.GetBitmap(0).isNull());
    EXPECT_TRUE(store.IsValid(1));
    EXPECT_TRUE(store.IsValid(kThumbnailRing));
    EXPECT_EQ(store.GetBitmap(kThumbnailRing).size(), QSize(180, 180));
    EXPECT_FALSE(store.IsValid(kThumbnailRing + 1));
    EXPECT_FALSE(store.IsValid(-1));
}

// Runs the manager against a scripted engine and a clock moved by hand, and notes the id of each
// file it asks to open. The manager is declared last, so it is destroyed before the set and the
// clock it uses.
struct ScriptedManager : ::testing::Test {
    void SetUp() override { manager.Client().SetEnginePath(MARLOW_SCRIPTED_ENGINE); }
    // A test may switch the script to "hang", so the normal one is put back for whichever test
    // runs next.
    void TearDown() override { previewtest::UseScript("ok"); }
    std::unique_ptr<TPreviewSource> Open(const TFileRecord& r) {
        opened.insert(r.Id);
        return std::make_unique<TMemoryPreviewSource>(std::vector<uint8_t>(64, 1));
    }
    std::set<int64_t> opened;
    previewtest::ManualClock clock;
    TThumbnailManager manager{[this](const TFileRecord& r) { return Open(r); }, clock};
};

TEST_F(ScriptedManager, EncryptedFoldersAndFailedFilesAreLeftOut) {
    Recorder seen(manager);
    TFileRecord noPicture = Record(4, u"none.bin");
    SetThumbOf(noPicture, kThumbNone);
    // Five records, two of which may be opened: the plain file and the encrypted one marked as
    // decrypted. Encryption without that mark, a folder, and a record already known to have no
    // picture each keep a file from being opened, yet the run still finishes at 100 percent.
    const std::vector<TFileRecord> records = {
        Record(0, u"plain.bin"), Record(1, u"secret.bin", kAttrEncrypted),
        Record(2, u"opened.bin", kAttrEncrypted | kAttrDecryptedOk), Record(3, u"folder", kAttrDirectory),
        noPicture};
    manager.Start(1, records);
    ASSERT_TRUE(seen.WaitFor({1277, kThumbFinished, 100}));
    EXPECT_EQ(opened, (std::set<int64_t>{0, 2}));
}

TEST_F(ScriptedManager, PicturesForAReplacedListingWriteNothing) {
    TThumbnailListing listing;
    // SetRecords returns the generation of this listing. The run carries it in its messages, which
    // lets Apply tell them from messages meant for a later listing.
    const uint64_t first = listing.SetRecords({Record(0, u"a"), Record(1, u"b"), Record(2, u"c")}, &manager);
    std::atomic<int> sent{0};
    QObject::connect(&manager, &TThumbnailManager::ThumbnailReady, &manager,
                     [&](quint64 generation, int index, int picture) {
                         listing.Apply(generation, index, picture, &manager);
                     });
    // The direct connection counts on the emitting thread, without waiting for the event loop, so
    // the test can see that three pictures were sent while their queued deliveries are still
    // pending. That is why the counter is atomic.
    QObject::connect(&manager, &TThumbnailManager::ThumbnailReady, &manager, [&] { ++sent; },
                     Qt::DirectConnection);
    manager.Start(first, listing.Records());
    ASSERT_TRUE(WaitUntil([&] { return sent == 3; }));
    // The next folder replaces the records while three pictures wait.
    listing.SetRecords({Record(9, u"other")}, &manager);
    QCoreApplication::processEvents();
    manager.Stop();
    // A second pump delivers whatever was still queued when the run stopped, before the record is
    // checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(listing.Records().size(), 1u);
    EXPECT_EQ(ThumbOf(listing.Records()[0]), kThumbUnknown);
}

TEST_F(ScriptedManager, StopKillsAProgramThatHangsForTenSeconds) {
    previewtest::UseScript("hang");
    Recorder seen(manager);
    manager.Start(1, {Record(0, u"a"), Record(1, u"b")});
    // Stopping before the engine has begun loading would not exercise the kill, so the test waits
    // for that and then notes the process id.
    ASSERT_TRUE(WaitUntil([&] { return manager.Client().Loading.load(); }));
    const pid_t engine = manager.Client().EnginePid();
    ASSERT_GT(engine, 0);
    // Stop blocks until the engine is gone, so it runs on another thread while this one moves the
    // clock.
    auto stopped = std::async(std::launch::async, [&] { manager.Stop(); });
    // Real time passes here but the manual clock stands still, so Stop must still be waiting after
    // 300 ms. Advancing by kStopWaitMs is what ends its patience.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    clock.Advance(kStopWaitMs);
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH means it has also
    // been reaped, since a zombie would still be found.
    EXPECT_TRUE(::kill(engine, 0) != 0 && errno == ESRCH);
    QCoreApplication::processEvents();
    std::vector<int> states;
    for (const Event& e : seen.events) {
        EXPECT_EQ(e.message, 1277);  // no picture arrived
        states.push_back(e.a);
    }
    EXPECT_EQ(states, (std::vector<int>{kThumbStarted, kThumbCancelling, kThumbStopped}));
}

}  // namespace
