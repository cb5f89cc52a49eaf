// Driver of bench/fat_image.sh: adds every entry of a host folder to the
// root of a FAT image and saves it in place, or extracts the whole image
// into a host folder. Prints nothing; the script times it.
//
//   fat_image_bench add IMAGE HOST_FOLDER
//   fat_image_bench extract IMAGE OUT_FOLDER
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "boot/fat_control.h"
#include "boot/fat_nodes.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s add|extract IMAGE FOLDER\n", argv[0]);
        return 2;
    }
    CorvinFATControl doc;
    if (int rc = doc.Open(argv[2])) {
        std::fprintf(stderr, "open: %#x\n", rc);
        return 1;
    }
    if (std::strcmp(argv[1], "add") == 0) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[3]))
            if (int rc = doc.FatRoot()->AddHostPath(entry.path().c_str(), nullptr)) {
                std::fprintf(stderr, "add %s: %#x\n", entry.path().c_str(), rc);
                return 1;
            }
        if (int rc = doc.Save(nullptr, nullptr)) {
            std::fprintf(stderr, "save: %#x\n", rc);
            return 1;
        }
        return 0;
    }
    if (int rc = doc.Root->Extract(argv[3], 1, nullptr, nullptr)) {
        std::fprintf(stderr, "extract: %#x\n", rc);
        return 1;
    }
    return 0;
}
