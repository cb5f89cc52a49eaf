// The preview program's renderers: a picture through the image readers, a
// text as text, anything else (and whole disks) as hex. They read only
// through the device they are given and treat its bytes as hostile.
#pragma once

#include <QIODevice>
#include <QImage>
#include <cstdint>
#include <string>

#include "marlow/app/preview_wire.h"

inline constexpr int kThumbnailSide = 180;
inline constexpr int kPictureMaxWidth = 800;
inline constexpr int kPictureMaxHeight = 600;
// Pictures larger than this many pixels are not decoded.
inline constexpr int64_t kMaxSourcePixels = int64_t(20000) * 20000;
// Bytes looked at for text, and the bytes the hex view shows.
inline constexpr int64_t kTextProbeBytes = 64 * 1024;
inline constexpr int64_t kHexBytes = 512;

struct TRendered {
    QImage Picture;
    std::string Description;  // first text: the file and what it is
    std::string Kind;         // second text: "Picture", "Text" or "Hex"
    bool Thumbnail = false;   // sent as 1004 (180 by 180) rather than 1006
};

// False when nothing could be drawn.
bool RenderPreview(QIODevice& device, const TOpenRecord& record, TRendered& out);

// The two payloads, each with a BMP of the picture.
std::vector<uint8_t> BuildThumbnailPayload(const QImage& picture);
std::vector<uint8_t> BuildPicturePayload(const TRendered& rendered);
