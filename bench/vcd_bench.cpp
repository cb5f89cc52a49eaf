// The Video-CD benchmark's driver (bench/vcd.sh):
//   vcd_bench scan FILE        scans an MPEG program stream, prints its packs
//   vcd_bench save FILE SHEET  saves it as a one-track Video CD (SHEET and
//                              its ".bin")
#include <cstdio>
#include <cstring>

#include "media/vcd_control.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0) {
        TCorvinMPEGSource source;
        if (source.OpenFile(argv[2]) != 0 || source.Scan() != 0) return 1;
        std::printf("%u packs, %d access points, %.2f s\n", source.packCount, source.accessPoints.Count(),
                    source.duration);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "save") == 0) {
        TCorvinVCDControl doc(kVcd20);
        auto* source = new TCorvinMPEGSource;
        if (source->OpenFile(argv[2]) != 0 || doc.AddSource(source) < 0) {
            delete source;
            return 1;
        }
        const int rc = doc.WriteImage(argv[3], nullptr, nullptr);
        if (rc != 0) std::fprintf(stderr, "save failed: %d (%d)\n", rc, doc.lastSaveError);
        return rc == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: vcd_bench scan FILE | save FILE SHEET\n");
    return 2;
}
