// A stand-in for the preview program that misbehaves on purpose, for the
// client's failure tests. It speaks the channel as the real one does; the
// environment variable MARLOW_PREVIEW_SCRIPT picks what goes wrong:
//   ok           answers everything and sends a 2 by 2 thumbnail
//   never-ready  never reports ready
//   refuse-open  refuses command 1000
//   hang         takes the load and then answers nothing
//   die          takes the load and exits
//   lie-thumb    a thumbnail whose record size is not 503
//   lie-text     a picture whose first text claims more than it sends
//   huge-bmp     a thumbnail whose BMP claims 60000 by 60000 pixels
// Each start appends its process id to MARLOW_PREVIEW_STARTS when set.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "marlow/app/preview_wire.h"

namespace {

pid_t g_parent = 0;
TPreviewChannel g_channel;

bool ParentAlive() { return ::getppid() == g_parent; }

void Idle() {
    while (ParentAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::exit(0);
}

bool Request(TRemoteMessage& msg) {
    WriteMsg(g_channel.Block(), msg);
    previewevent::Set(g_channel.MainEvent());
    const int wait[] = {g_channel.WaitEvent()};
    for (int i = 0; i < 30; ++i) {
        if (previewevent::WaitAny(wait, 1000, false) == 0) {
            ReadMsg(g_channel.Block(), msg);
            previewevent::Reset(g_channel.WaitEvent());
            return true;
        }
        if (!ParentAlive()) std::exit(0);
    }
    return false;
}

// A bottom-up 24-bit BMP of the given size holding `pixels` bytes of data.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, size_t pixels) {
    std::vector<uint8_t> b(54 + pixels, 0x80);
    b[0] = 'B';
    b[1] = 'M';
    PutLe32(&b[2], static_cast<uint32_t>(b.size()));
    PutLe32(&b[6], 0);
    PutLe32(&b[10], 54);
    PutLe32(&b[14], 40);
    PutLe32(&b[18], static_cast<uint32_t>(width));
    PutLe32(&b[22], static_cast<uint32_t>(height));
    b[26] = 1;
    b[27] = 0;
    b[28] = 24;
    b[29] = 0;
    for (size_t i = 30; i < 54; ++i) b[i] = 0;
    return b;
}

void Send(uint32_t request, std::vector<uint8_t> payload, int64_t result = 0) {
    TRemoteMessage msg;
    msg.Command = request;
    msg.SetResult(result);
    msg.SetPayload(std::move(payload));
    Request(msg);
}

std::vector<uint8_t> Thumb(uint32_t recordSize, const std::vector<uint8_t>& bmp) {
    std::vector<uint8_t> p(4 + kThumbRecordSize, 0);
    PutLe32(p.data(), recordSize);
    p.insert(p.end(), bmp.begin(), bmp.end());
    return p;
}

void Load(const std::string& script) {
    if (script == "hang") Idle();
    if (script == "die") std::_Exit(1);
    if (script == "lie-thumb") {
        Send(kReqThumbnail, Thumb(502, Bmp(2, 2, 16)));
    } else if (script == "lie-text") {
        std::vector<uint8_t> p(kInfoRecordSize, 0);
        PutLe32(p.data(), kInfoRecordSize);
        p.resize(p.size() + 4);
        PutLe32(p.data() + kInfoRecordSize, 5000);  // claims 5000 bytes, sends 10
        p.insert(p.end(), 10, 'x');
        Send(kReqPicture, p);
    } else if (script == "huge-bmp") {
        Send(kReqThumbnail, Thumb(kThumbRecordSize, Bmp(60000, 60000, 64)));
    } else {
        // Reads the first bytes as the real program would.
        TRemoteMessage read;
        read.Command = kReqRead;
        read.Param1 = 16;
        Request(read);
        Send(kReqThumbnail, Thumb(kThumbRecordSize, Bmp(2, 2, 16)));
    }
    Send(kReqDone, {}, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) return 2;
    g_parent = static_cast<pid_t>(std::atoll(argv[2]));
    if (!g_channel.Adopt(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                         std::atoi(argv[7])))
        return 3;
    const char* env = std::getenv("MARLOW_PREVIEW_SCRIPT");
    const std::string script = env ? env : "ok";
    if (const char* starts = std::getenv("MARLOW_PREVIEW_STARTS")) {
        if (FILE* f = std::fopen(starts, "a")) {
            std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
            std::fclose(f);
        }
    }
    if (script == "never-ready") Idle();
    TRemoteMessage ready;
    ready.Command = kReqReady;
    ready.Param1 = 1;
    if (!Request(ready)) return 4;
    const int frame[] = {g_channel.FrameEvent()};
    while (ParentAlive()) {
        if (previewevent::WaitAny(frame, 200) != 0) continue;
        TRemoteMessage msg;
        ReadMsg(g_channel.Block(), msg);
        bool load = false;
        switch (msg.Command) {
        case kCmdVersion: msg.SetResult(10); break;
        case kCmdOpen: msg.SetResult(script == "refuse-open" ? 0 : 1); break;
        case kCmdLoad: msg.SetResult(1); load = true; break;
        case kCmdClose: msg.SetResult(1); break;
        case kCmdCancel: msg.SetResult(10); break;
        default: break;
        }
        msg.SetPayload({});
        WriteMsg(g_channel.Block(), msg);
        previewevent::Set(g_channel.WaitEvent());
        previewevent::WaitTaken(g_channel.WaitEvent(), 1000);
        if (load) Load(script);
    }
    return 0;
}
