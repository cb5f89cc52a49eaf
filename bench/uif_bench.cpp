// Engine program for bench/uif_bench.sh: compresses an image into a UIF file,
// reads one back into a plain image, or verifies one, so the script can time
// each step against the usual tools.
//   uif_bench pack zlib|lzma IMAGE OUT.uif
//   uif_bench unpack IN.uif OUT.img
//   uif_bench verify IN.uif
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/uif_file.h"
#include "containers/uif_writer.h"

namespace {

int Pack(const char* scheme, const char* in, const char* out) {
    CorvinFile source, output;
    if (!source.Open(in, "rb") || !output.Create(out)) {
        std::fprintf(stderr, "cannot open %s or create %s\n", in, out);
        return 1;
    }
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    options.scheme = std::strcmp(scheme, "lzma") == 0 ? 1 : 0;
    const bool ok = WriteUIFImage(&source, &output, options);
    output.Close();
    if (!ok) std::fprintf(stderr, "write failed: result %d\n", options.result);
    return ok ? 0 : 1;
}

int Unpack(const char* in, const char* out) {
    CorvinUIFFile file;
    if (!file.Open(in, "rb")) {
        std::fprintf(stderr, "cannot open %s\n", in);
        return 1;
    }
    FILE* target = std::fopen(out, "wb");
    if (!target) return 1;
    std::vector<char> piece(1 << 20);
    uint64_t total = 0;
    for (uint32_t got; (got = file.Read(piece.data(), static_cast<uint32_t>(piece.size()))) > 0; total += got)
        if (std::fwrite(piece.data(), 1, got, target) != got) return 1;
    return std::fclose(target) == 0 && total == file.size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pack" && argc == 5) return Pack(argv[2], argv[3], argv[4]);
    if (mode == "unpack" && argc == 4) return Unpack(argv[2], argv[3]);
    if (mode == "verify" && argc == 3) return VerifyUIFImage(argv[2], nullptr, nullptr) ? 0 : 1;
    std::fprintf(stderr, "usage: uif_bench pack zlib|lzma IMAGE OUT | unpack IN OUT | verify IN\n");
    return 2;
}
