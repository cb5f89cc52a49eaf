// Shared by the libFuzzer targets and their replay test: arbitrary bytes as
// requests of the preview program to Marlow (read from a block, answered,
// written back), and as a file the preview program draws.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <span>
#include <vector>

#include "marlow/app/preview_adaptor.h"
#include "marlow/app/preview_stream.h"
#include "marlow/preview/preview_render.h"

namespace fuzzentry {

// The input is a run of blocks: each one is read as a message from a block
// of its own length (so its header's length is checked against it), then
// handled and written back.
inline bool PreviewMessagesEntry(std::span<const uint8_t> data) {
    TRemoteStreamAdaptor adaptor;
    TMemoryPreviewSource source(std::vector<uint8_t>(data.begin(), data.end()));
    adaptor.SetStream(&source);
    size_t at = 0;
    bool ok = true;
    while (at + kHeaderSize <= data.size()) {
        // The first byte after the header picks the block's length.
        const size_t length = std::min<size_t>(data.size() - at, kHeaderSize + 64 * size_t(1 + data[at] % 64));
        std::vector<uint8_t> block(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + length));
        TRemoteMessage msg;
        ReadMsg(block, msg);
        ok = ok && msg.Payload.size() == msg.Length && msg.Length <= block.size() - kHeaderSize;
        adaptor.HandleRequest(msg);
        if (msg.Command == kReqRead) ok = ok && msg.Result() == static_cast<int64_t>(msg.Payload.size());
        WriteMsg(block, msg);
        ok = ok && msg.Payload.size() == msg.Length;
        const QImage picture = adaptor.Picture();
        ok = ok && (picture.isNull() || int64_t(picture.width()) * picture.height() <= kMaxPicturePixels);
        at += length;
    }
    return ok;
}

// The bytes as a file drawn as a thumbnail, as a picture and as a disk;
// whatever is drawn travels and comes back through the BMP reader.
inline bool PreviewRenderEntry(std::span<const uint8_t> data) {
    const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    bool ok = true;
    for (int form = 0; form < 3; ++form) {
        QBuffer device;
        device.setData(bytes);
        device.open(QIODevice::ReadOnly);
        TOpenRecord record;
        record.Size = data.size();
        record.Name = u"fuzz.bin";
        record.Options.Flag0 = form == 0;
        record.Options.Embed = form != 0;
        record.Options.WholeDisk = form == 2;
        TRendered out;
        if (!RenderPreview(device, record, out)) continue;
        const QImage& p = out.Picture;
        ok = ok && !p.isNull() && p.width() <= kPictureMaxWidth && p.height() <= kPictureMaxHeight;
        if (form == 0) ok = ok && p.width() == kThumbnailSide && p.height() == kThumbnailSide;
        const std::vector<uint8_t> payload =
            out.Thumbnail ? BuildThumbnailPayload(p) : BuildPicturePayload(out);
        TRemoteStreamAdaptor adaptor;
        TRemoteMessage msg;
        msg.Command = out.Thumbnail ? kReqThumbnail : kReqPicture;
        msg.SetPayload(payload);
        adaptor.HandleRequest(msg);
        ok = ok && adaptor.Picture().size() == p.size();
    }
    return ok;
}

}  // namespace fuzzentry
