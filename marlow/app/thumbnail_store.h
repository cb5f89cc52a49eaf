// The store of thumbnails: every picture kept compressed (JPEG, quality 90)
// in a ring of up to 10,000, and the last 128 drawn kept decoded. Picture
// numbers only grow, so a number whose entry was reused stops being valid.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr int kDecodedSlots = 128;
inline constexpr int kThumbnailRing = 10000;
inline constexpr int kThumbnailJpegQuality = 90;

class TLargeImageList {
public:
    TLargeImageList(int width, int height);

    void SetRing(int capacity);
    // The new picture's number, or -1 when it could not be stored.
    int32_t Add(const QImage& picture);
    bool IsValid(int32_t number) const;
    // Stretches the picture into the rectangle; false for an invalid number.
    bool Draw(QPainter& painter, const QRect& rect, int32_t number);
    // A new picture of the list's size, or null.
    QImage GetBitmap(int32_t number);
    void Clear();
    void Evict(int32_t number);

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Bytes held by the compressed entries and the decoded slots.
    int64_t MemoryBytes() const;

    bool Jpeg = true;

private:
    struct Entry {
        int32_t Number = -1;
        std::vector<uint8_t> Data;
        bool Jpeg = true;
    };
    struct Slot {
        QImage Picture;
        int32_t Number = -1;
    };
    bool IsValidLocked(int32_t number) const;
    size_t EntryOf(int32_t number) const;
    QImage Decode(const Entry& entry) const;
    void EvictLocked(int32_t number);

    mutable std::mutex lock_;
    int width_, height_;
    std::vector<Entry> entries_;
    int nextSlot_ = 0;
    int32_t added_ = 0;
    std::array<Slot, kDecodedSlots> slots_;
    bool ring_ = false;
    int capacity_ = 0;
};
