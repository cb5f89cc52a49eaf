// Thumbnails of a folder's files, one after the other on a worker thread
// through a preview client of our own, each shown as soon as it arrives.
// The worker works on copies of the records it queued; each picture is
// announced with the listing's generation and the record's index, so a
// listing that has since been replaced ignores it.
#pragma once

#include <QImage>
#include <QObject>
#include <QPainter>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "marlow/app/preview_client.h"
#include "marlow/app/preview_stream.h"
#include "marlow/app/thumbnail_store.h"
#include "marlow/base/file_record.h"

class TDeviceManager;

inline constexpr int32_t kThumbUnknown = -1;
inline constexpr int32_t kThumbNone = -10;
// Set on an encrypted file that was decrypted successfully.
inline constexpr uint32_t kAttrDecryptedOk = 0x80000;

// Run states of the progress signal.
enum TThumbRunState { kThumbCancelling = 0, kThumbStopped = 1, kThumbStarted = 2, kThumbProgress = 3, kThumbFinished = 4 };

// How long Stop waits for the worker before it kills the program, and after.
inline constexpr int64_t kStopWaitMs = 10000;
inline constexpr int64_t kStopAfterCancelMs = 5000;

// The picture number of a record, kept on its tree node for later listings.
struct TThumbnailTag : TItemTag {
    explicit TThumbnailTag(int32_t number) : Number(number) {}
    int32_t Number;
};

inline int32_t ThumbOf(const TFileRecord& record) { return static_cast<int32_t>(record.ThumbnailIndex); }
inline void SetThumbOf(TFileRecord& record, int32_t number) { record.ThumbnailIndex = static_cast<uint32_t>(number); }

class TThumbnailManager : public QObject {
    Q_OBJECT
public:
    using TSourceOpener = std::function<std::unique_ptr<TPreviewSource>(const TFileRecord&)>;
    explicit TThumbnailManager(TSourceOpener opener, TUiClock& clock = SystemUiClock(), QObject* parent = nullptr);
    ~TThumbnailManager() override;
    // Streams through the device manager, which also keeps each record's
    // picture number as the item tag of its node.
    static TSourceOpener DeviceOpener(TDeviceManager& manager);
    void SetDeviceManager(TDeviceManager* manager) { devices_ = manager; }

    void Start(uint64_t generation, const std::vector<TFileRecord>& records);
    void Stop();
    // The record at this index of the running listing is done next.
    void Bump(TFileRecord& record, int index);
    bool DrawThumbnail(QPainter& painter, const QRect& rect, const TFileRecord& record);
    QImage GetThumbnail(const TFileRecord& record);
    int32_t ResolveIndex(const TFileRecord& record);
    int32_t AddPicture(const QImage& picture) { return store_.Add(picture); }
    // Pictures of the side preview: only while no run is active.
    int32_t AddPictureIfIdle(const QImage& picture);
    // Keeps the number on the record's node.
    void RememberIndex(const TFileRecord& record, int32_t number);
    bool Running() const { return worker_.joinable(); }

    TLargeImageList& Store() { return store_; }
    TRemotePreviewClient& Client() { return client_; }

signals:
    // After each file of a run: the picture number, or -10.
    void ThumbnailReady(quint64 generation, int index, int picture);
    // At each change of the run (TThumbRunState) with its percentage.
    void RunProgress(int state, int percent);

private:
    struct TRun {
        uint64_t Generation = 0;
        std::vector<TFileRecord> Records;
    };
    void Execute(std::shared_ptr<TRun> run, uint64_t serial);
    bool Pop(int& index);
    void Progress(int state);
    void ThreadEnded(uint64_t serial);
    int32_t Thumbnail(const TFileRecord& record);

    TSourceOpener opener_;
    TUiClock& clock_;
    TDeviceManager* devices_ = nullptr;
    TLargeImageList store_;
    TRemotePreviewClient client_;
    std::mutex queueLock_;
    std::deque<int> queue_;
    int total_ = 0;
    std::thread worker_;
    uint64_t serial_ = 0;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> workerDone_{false};
};

// The thumbnail cells' side of the main window's file list: the records of
// the listing shown now and its generation. A picture for another
// generation, or for an index the listing does not hold, is dropped.
// Numbers of a new listing: each record's from its node's tag, or -1
// (readers hand records over with 0, which would name a stored picture).
void ResetThumbnailNumbers(std::vector<TFileRecord>& records, TThumbnailManager* manager);
void ResetThumbnailNumber(TFileRecord& record, TThumbnailManager* manager);

class TThumbnailListing {
public:
    // A new listing (a new generation); each record's number is resolved
    // from its node's tag, or -1.
    uint64_t SetRecords(std::vector<TFileRecord> records, TThumbnailManager* manager);
    bool Apply(uint64_t generation, int index, int picture, TThumbnailManager* manager);
    uint64_t Generation() const { return generation_; }
    std::vector<TFileRecord>& Records() { return records_; }

private:
    uint64_t generation_ = 0;
    std::vector<TFileRecord> records_;
};
