// libFuzzer target: the input as a multi-boot project file, loaded, its data
// blocks read, and saved again when it loaded. With QUARNELL_FUZZ_SEED_DIR
// set it writes its seeds there (projects our writer saves) and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/boot/multi_boot_fixtures.h"
#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/mbi_entry.h"

namespace {

// A menu of every item kind, one of them with a data block, and a bare one.
void WriteSeeds(const std::string& dir) {
    const std::filesystem::path work = fuzzentry::FreshWorkDir();
    const std::string image = (work / "a.img").string();
    const uint8_t bytes[] = {'b', 'o', 'o', 't', ' ', 'i', 'm', 'a', 'g', 'e'};
    if (!fuzzentry::WriteBytes(image, bytes)) std::exit(1);
    CorvinMultiBootImage model;
    model.ResetToDefault();
    model.HelpLines = {"help"};
    mbitest::Add(model, kBootItemReboot, 'R', "reboot");
    model.DefaultItem = mbitest::Add(model, kBootItemImage, 'A', "image", image);
    mbitest::Add(model, kBootItemDrive, 'D', "disk", {}, 0x80);
    CorvinMultiBootImage bare;
    bare.ResetToDefault();
    if (model.SaveToFile((dir + "/menu.mbi").c_str()) != 0 || bare.SaveToFile((dir + "/bare.mbi").c_str()) != 0)
        std::exit(1);
    std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("QUARNELL_FUZZ_SEED_DIR")) WriteSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::MbiEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
