/*
 * Renders pictures for the records of a listing that lack one, on one worker thread, and hands
 * their numbers back by signal. Start queues indexes and launches Execute, which pops them one at
 * a time, renders each through the preview client and adds the result to the store. The queue is
 * shared under queueLock_. A run ends in ThreadEnded or in Stop; both join the worker, and until
 * then Running stays true. TThumbnailListing::Apply puts an announced number into the shown record
 * and on its node's tag, where ResolveIndex finds it later.
 */
#include "marlow/app/thumbnail_manager.h"

#include <QMetaObject>
#include <chrono>

#include "marlow/devices/device_manager.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(2);
constexpr uint32_t kWhite = 0xFFFFFF;

TPreviewOptions ThumbnailOptions() {
    TPreviewOptions options;
    options.Flag0 = 1;
    options.Background = kWhite;
    options.Byte270 = 1;
    return options;
}

bool Wanted(const TFileRecord& record) {
    return (record.Attributes & kAttrEncrypted) == 0 || (record.Attributes & kAttrDecryptedOk) != 0;
}

}  // namespace

TThumbnailManager::TThumbnailManager(TSourceOpener opener, TUiClock& clock, QObject* parent)
    : QObject(parent), opener_(std::move(opener)), clock_(clock), store_(180, 180), client_(clock) {
    store_.SetRing(kThumbnailRing);
}

TThumbnailManager::~TThumbnailManager() {
    // Whoever listened may be gone already: the last run ends unannounced.
    blockSignals(true);
    // Needed before the members go: the worker uses store_ and client_, and destroying a joinable
    // std::thread ends the program.
    Stop();
}

TThumbnailManager::TSourceOpener TThumbnailManager::DeviceOpener(TDeviceManager& manager) {
    return [&manager](const TFileRecord& record) { return OpenPreviewStream(record, manager); };
}

void TThumbnailManager::Progress(int state) {
    int percent = 0;
    if (state == kThumbProgress) {
        std::lock_guard<std::mutex> lock(queueLock_);
        const int left = static_cast<int>(queue_.size());
        // The file just done has already left the queue, so the first of four gives (4 - 3) * 100
        // / 4 = 25.
        percent = total_ > 0 ? (total_ - left) * 100 / total_ : 0;
    } else if (state == kThumbFinished) {
        percent = 100;
    }
    emit RunProgress(state, percent);
    std::this_thread::yield();
}

void TThumbnailManager::Start(uint64_t generation, const std::vector<TFileRecord>& records) {
    // Also true for a worker that has ended but is not joined yet; assigning to a joinable
    // std::thread would end the program.
    if (Running()) Stop();
    Progress(kThumbStarted);
    auto run = std::make_shared<TRun>(TRun{generation, records});
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        queue_.clear();
        // Queued last to first and taken from the back: the folder's first
        // file comes first.
        for (int i = static_cast<int>(run->Records.size()) - 1; i >= 0; --i) {
            TFileRecord& record = run->Records[static_cast<size_t>(i)];
            const int32_t number = ThumbOf(record);
            // kThumbNone marks a file that gave no picture before, so it is not tried again.
            if (store_.IsValid(number) || number == kThumbNone || !Wanted(record)) continue;
            SetThumbOf(record, kThumbUnknown);
            queue_.push_back(i);
        }
        total_ = static_cast<int>(queue_.size());
    }
    // Cleared before the thread starts: Stop leaves terminated_ set, and Execute would quit at
    // once.
    terminated_ = false;
    workerDone_ = false;
    worker_ = std::thread(&TThumbnailManager::Execute, this, run, ++serial_);
}

bool TThumbnailManager::Pop(int& index) {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.empty()) return false;
    index = queue_.back();
    queue_.pop_back();
    return true;
}

// Only moves an index that is still queued: {3, 2, 1, 0} with index 2 becomes {3, 1, 0, 2}. One
// already taken leaves the queue as it is. A number whose picture the ring has overwritten goes
// back to unknown first.
void TThumbnailManager::Bump(TFileRecord& record, int index) {
    if (ThumbOf(record) >= 0 && !store_.IsValid(ThumbOf(record))) SetThumbOf(record, kThumbUnknown);
    std::lock_guard<std::mutex> lock(queueLock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (*it == index) {
            queue_.erase(it);
            queue_.push_back(index);
            return;
        }
    }
}

int32_t TThumbnailManager::Thumbnail(const TFileRecord& record) {
    std::unique_ptr<TPreviewSource> source = opener_ ? opener_(record) : nullptr;
    if (!source) return kThumbNone;
    client_.Preview(source.get(), RecordName(record), ThumbnailOptions(), record.Size);
    // Detached while the source still lives; it is destroyed when this function returns.
    client_.DetachStream();
    const QImage picture = client_.Picture();
    if (picture.isNull() || terminated_) return kThumbNone;
    const int32_t number = store_.Add(picture);
    return number >= 0 ? number : kThumbNone;
}

void TThumbnailManager::Execute(std::shared_ptr<TRun> run, uint64_t serial) {
    // An exception leaving a thread function would end the program; here it ends the run, and the
    // steps after the catch still happen.
    try {
        int index = 0;
        while (!terminated_ && Pop(index)) {
            const TFileRecord& record = run->Records[static_cast<size_t>(index)];
            if (record.Attributes & kAttrDirectory) continue;
            const int32_t number = Thumbnail(record);
            if (terminated_) break;
            emit ThumbnailReady(run->Generation, index, number);
            Progress(kThumbProgress);
        }
    } catch (...) {
        LogText("GetPreview Exceptions");
    }
    workerDone_ = true;
    // The worker cannot join itself, so this object's thread does it; after a Stop, Stop joins.
    if (!terminated_)
        QMetaObject::invokeMethod(this, [this, serial] { ThreadEnded(serial); }, Qt::QueuedConnection);
}

// If run 4's call arrives after run 5 began, 4 != 5 drops it; joining then would block until run 5
// ends.
void TThumbnailManager::ThreadEnded(uint64_t serial) {
    // Stop took the worker over, or a newer run has started.
    if (serial != serial_ || !worker_.joinable() || terminated_) return;
    worker_.join();
    Progress(kThumbFinished);
}

void TThumbnailManager::Stop() {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        queue_.clear();
    }
    if (worker_.joinable()) {
        Progress(kThumbCancelling);
        terminated_ = true;
        auto waitFor = [this](int64_t ms) {
            const int64_t start = clock_.NowMs();
            while (!workerDone_ && clock_.NowMs() - start < ms) std::this_thread::sleep_for(kWaitStep);
        };
        waitFor(kStopWaitMs);
        if (!workerDone_) {
            // The program hangs: ending it ends the preview the worker waits for.
            client_.Cancel(kStatusCanceled);
            waitFor(kStopAfterCancelMs);
        }
        worker_.join();
        Progress(kThumbStopped);
    }
    total_ = 0;
}

int32_t TThumbnailManager::ResolveIndex(const TFileRecord& record) {
    if (IsDotEntry(record)) return kThumbUnknown;
    int32_t number = ThumbOf(record);
    // Only -1 asks the tag; -10 is already an answer. A node without a tag, or with another kind,
    // leaves -1.
    if (number == kThumbUnknown && devices_) {
        if (auto* tag = dynamic_cast<TThumbnailTag*>(devices_->GetItemTag(record))) number = tag->Number;
    }
    return number;
}

// A -10 is kept too, which spares later listings another try at the file.
void TThumbnailManager::RememberIndex(const TFileRecord& record, int32_t number) {
    if (devices_ && !IsDotEntry(record)) devices_->SetItemTag(record, std::make_unique<TThumbnailTag>(number));
}

bool TThumbnailManager::DrawThumbnail(QPainter& painter, const QRect& rect, const TFileRecord& record) {
    const int32_t number = ResolveIndex(record);
    return number >= 0 && store_.Draw(painter, rect, number);
}

QImage TThumbnailManager::GetThumbnail(const TFileRecord& record) {
    const int32_t number = ResolveIndex(record);
    return number >= 0 ? store_.GetBitmap(number) : QImage();
}

int32_t TThumbnailManager::AddPictureIfIdle(const QImage& picture) {
    return Running() ? -1 : store_.Add(picture);
}

void ResetThumbnailNumbers(std::vector<TFileRecord>& records, TThumbnailManager* manager) {
    for (TFileRecord& record : records) ResetThumbnailNumber(record, manager);
}

void ResetThumbnailNumber(TFileRecord& record, TThumbnailManager* manager) {
    // Reset first, because ResolveIndex asks the tag only for -1 and would return a leftover 0 as
    // it stands.
    SetThumbOf(record, kThumbUnknown);
    if (manager) SetThumbOf(record, manager->ResolveIndex(record));
}

uint64_t TThumbnailListing::SetRecords(std::vector<TFileRecord> records, TThumbnailManager* manager) {
    records_ = std::move(records);
    ResetThumbnailNumbers(records_, manager);
    return ++generation_;
}

// A picture for generation 3 is dropped once SetRecords has made it 4; true means the record was
// changed.
bool TThumbnailListing::Apply(uint64_t generation, int index, int picture, TThumbnailManager* manager) {
    if (generation != generation_ || index < 0 || static_cast<size_t>(index) >= records_.size()) return false;
    SetThumbOf(records_[static_cast<size_t>(index)], picture);
    if (manager) manager->RememberIndex(records_[static_cast<size_t>(index)], picture);
    return true;
}
