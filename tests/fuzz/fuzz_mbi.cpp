// libFuzzer target: the input as a multi-boot project file, loaded, its data
// blocks read, and saved again when it loaded. With QUARNELL_FUZZ_SEED_DIR
// set it writes its seeds there (projects our writer saves) and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/mbi_entry.h"

namespace {

_CORVIN_BOOT_ITEM* AddItem(CorvinMultiBootImage& model, uint32_t kind, uint16_t key, const std::string& text,
                           const std::string& host = {}, uint8_t drive = 0) {
    auto item = std::make_unique<_CORVIN_BOOT_ITEM>();
    item->Kind = kind;
    item->HotKey = key;
    item->DriveNumber = drive;
    _CORVIN_BOOT_ITEM::SetText(item->Description, text);
    if (!host.empty()) {
        item->FromHostFile = 1;
        _CORVIN_BOOT_ITEM::SetText(item->ImagePath, host);
    }
    model.Items.push_back(std::move(item));
    return model.Items.back().get();
}

// A menu of every item kind, one of them with a data block, and a bare one.
void WriteSeeds(const std::string& dir) {
    const std::filesystem::path work = fuzzentry::FreshWorkDir();
    const std::string image = (work / "a.img").string();
    const uint8_t bytes[] = {'b', 'o', 'o', 't', ' ', 'i', 'm', 'a', 'g', 'e'};
    if (!fuzzentry::WriteBytes(image, bytes)) std::exit(1);
    CorvinMultiBootImage model;
    model.ResetToDefault();
    model.HelpLines = {"help"};
    AddItem(model, kBootItemReboot, 'R', "reboot");
    model.DefaultItem = AddItem(model, kBootItemImage, 'A', "image", image);
    AddItem(model, kBootItemDrive, 'D', "disk", {}, 0x80);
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
