// marlow-preview: draws previews for Marlow. Marlow starts it with the
// instance number, its own process id and the five descriptors of the
// channel it made for this child alone; the program reads the file only
// through Marlow's answers and sends back pictures.
#include <sys/resource.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImageReader>
#include <cstdlib>
#include <string>

#include "marlow/preview/engine_link.h"
#include "marlow/preview/preview_render.h"

namespace {

constexpr int kImageAllocationLimitMb = 512;
constexpr rlim_t kCpuSeconds = 300;
constexpr rlim_t kAddressSpace = rlim_t(4) << 30;

void LimitResources() {
    const rlimit cpu{kCpuSeconds, kCpuSeconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer maps far more than this; its builds go without.
    const rlimit space{kAddressSpace, kAddressSpace};
    ::setrlimit(RLIMIT_AS, &space);
#endif
}

bool Send(TEngineLink& link, uint32_t request, std::vector<uint8_t> payload, int64_t result = 0) {
    TRemoteMessage msg;
    msg.Command = request;
    msg.SetResult(result);
    if (request == kReqReady) msg.Param1 = 1;
    msg.SetPayload(std::move(payload));
    return link.Request(msg);
}

void Load(TEngineLink& link, const TOpenRecord& record) {
    TRemoteDevice device(link, static_cast<int64_t>(record.Size));
    device.open(QIODevice::ReadOnly);
    TRendered rendered;
    bool ok = RenderPreview(device, record, rendered);
    if (ok)
        ok = Send(link, rendered.Thumbnail ? kReqThumbnail : kReqPicture,
                  rendered.Thumbnail ? BuildThumbnailPayload(rendered.Picture) : BuildPicturePayload(rendered));
    Send(link, kReqDone, {}, ok ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) return 2;
    LimitResources();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(kImageAllocationLimitMb);
    const pid_t parent = static_cast<pid_t>(std::atoll(argv[2]));
    TPreviewChannel channel;
    if (!channel.Adopt(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                       std::atoi(argv[7])))
        return 3;
    TEngineLink link(channel, parent);
    if (!Send(link, kReqReady, {})) return 4;

    TOpenRecord record;
    bool opened = false;
    const int frame[] = {channel.FrameEvent()};
    while (link.ParentAlive()) {
        if (previewevent::WaitAny(frame, 1000) != 0) continue;
        TRemoteMessage msg;
        ReadMsg(channel.Block(), msg);
        bool load = false;
        switch (msg.Command) {
        case kCmdVersion: msg.SetResult(10); break;
        case kCmdOpen:
            opened = ParseOpenRecord(msg.Payload, record);
            msg.SetResult(opened ? 1 : 0);
            break;
        case kCmdLoad:
            load = opened;
            msg.SetResult(load ? 1 : 0);
            break;
        case kCmdClose: msg.SetResult(1); break;
        case kCmdCancel: msg.SetResult(10); break;
        default: break;
        }
        msg.SetPayload({});
        WriteMsg(channel.Block(), msg);
        previewevent::Set(channel.WaitEvent());
        // Marlow reads the answer before anything of ours replaces it.
        previewevent::WaitTaken(channel.WaitEvent(), 1000);
        if (load) {
            opened = false;
            Load(link, record);
        }
    }
    return 0;
}
