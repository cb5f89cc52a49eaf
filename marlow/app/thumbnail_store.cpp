/*
 * Keeps pictures encoded in memory and decodes them on demand. Add shrinks and encodes a picture
 * before taking lock_, then stores it under the next number. Draw decodes into a small set of
 * slots and reuses them, while GetBitmap decodes afresh and leaves the slots alone. lock_ guards
 * entries, slots and counters, so one thread can add while another draws; the methods ending in
 * Locked expect it to be held.
 */
#include "marlow/app/thumbnail_store.h"

#include <QBuffer>
#include <QByteArray>

#include "marlow/base/log.h"

TLargeImageList::TLargeImageList(int width, int height) : width_(width), height_(height) {}

// Call it before the first Add: number n is looked up at n % capacity_, so a later change would
// misplace stored pictures. A capacity of 0 turns the ring off, which keeps that division from
// seeing 0.
void TLargeImageList::SetRing(int capacity) {
    std::lock_guard<std::mutex> lock(lock_);
    ring_ = capacity > 0;
    capacity_ = capacity;
}

int32_t TLargeImageList::Add(const QImage& source) {
    if (source.isNull()) return -1;
    // Larger pictures are kept at the list's size: that is all a cell shows.
    const QImage picture = source.width() > width_ || source.height() > height_
                               ? source.scaled(width_, height_, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               : source;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Read once, so the encoder and the entry's flag agree.
    const bool jpeg = Jpeg;
    if (!picture.save(&buffer, jpeg ? "JPG" : "BMP", jpeg ? kThumbnailJpegQuality : -1)) {
        LogText("Can't add Pictures to large image list");
        return -1;
    }
    std::lock_guard<std::mutex> lock(lock_);
    Entry* entry;
    // With a capacity of 10000, number 10000 replaces entry 0, and the decoded copy of number 0
    // goes with it.
    if (ring_ && added_ >= capacity_) {
        entry = &entries_[static_cast<size_t>(added_ % capacity_)];
        EvictLocked(entry->Number);
    } else {
        entries_.emplace_back();
        entry = &entries_.back();
    }
    entry->Jpeg = jpeg;
    entry->Data.assign(bytes.begin(), bytes.end());
    entry->Data.shrink_to_fit();
    entry->Number = added_;
    const int32_t number = added_++;
    return ring_ ? number : static_cast<int32_t>(entry - entries_.data());
}

bool TLargeImageList::IsValidLocked(int32_t number) const {
    if (number < 0) return false;
    if (!ring_) return static_cast<size_t>(number) < entries_.size();
    const size_t at = static_cast<size_t>(number % capacity_);
    // Numbers 2 and 12 share entry 2 in a ring of 10; only the one stored there now is valid.
    return at < entries_.size() && entries_[at].Number == number;
}

bool TLargeImageList::IsValid(int32_t number) const {
    std::lock_guard<std::mutex> lock(lock_);
    return IsValidLocked(number);
}

size_t TLargeImageList::EntryOf(int32_t number) const {
    return ring_ ? static_cast<size_t>(number % capacity_) : static_cast<size_t>(number);
}

QImage TLargeImageList::Decode(const Entry& entry) const {
    QImage decoded;
    decoded.loadFromData(entry.Data.data(), static_cast<int>(entry.Data.size()), entry.Jpeg ? "JPG" : "BMP");
    if (decoded.isNull()) return {};
    QImage canvas(width_, height_, QImage::Format_RGB888);
    // A smaller picture sits at the top left: 180 x 90 fills the upper half and the rest stays
    // white.
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, decoded);
    return canvas;
}

bool TLargeImageList::Draw(QPainter& painter, const QRect& rect, int32_t number) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!IsValidLocked(number)) return false;
    for (const Slot& slot : slots_) {
        if (slot.Number == number && !slot.Picture.isNull()) {
            painter.drawImage(rect, slot.Picture);
            return true;
        }
    }
    // Slots are replaced in turn; a hit above does not move nextSlot_. A failed decode leaves -1,
    // which matches no valid number.
    Slot& slot = slots_[static_cast<size_t>(nextSlot_)];
    slot.Picture = Decode(entries_[EntryOf(number)]);
    slot.Number = slot.Picture.isNull() ? -1 : number;
    nextSlot_ = (nextSlot_ + 1) % kDecodedSlots;
    if (slot.Picture.isNull()) return false;
    painter.drawImage(rect, slot.Picture);
    return true;
}

QImage TLargeImageList::GetBitmap(int32_t number) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!IsValidLocked(number)) return {};
    return Decode(entries_[EntryOf(number)]);
}

void TLargeImageList::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    entries_.clear();
    entries_.shrink_to_fit();
    // Numbers start again at 0, so holders must forget the old ones. The slots are emptied too, or
    // an old picture 0 would be drawn for the new one.
    added_ = 0;
    nextSlot_ = 0;
    for (Slot& slot : slots_) slot = Slot{};
}

void TLargeImageList::EvictLocked(int32_t number) {
    for (Slot& slot : slots_) {
        if (slot.Number == number) slot = Slot{};
    }
}

void TLargeImageList::Evict(int32_t number) {
    std::lock_guard<std::mutex> lock(lock_);
    EvictLocked(number);
}

int64_t TLargeImageList::MemoryBytes() const {
    std::lock_guard<std::mutex> lock(lock_);
    int64_t bytes = static_cast<int64_t>(entries_.capacity() * sizeof(Entry));
    for (const Entry& entry : entries_) bytes += static_cast<int64_t>(entry.Data.capacity());
    for (const Slot& slot : slots_) bytes += slot.Picture.sizeInBytes();
    return bytes;
}
