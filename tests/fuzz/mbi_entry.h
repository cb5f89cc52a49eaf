// The entry the multi-boot project fuzz target calls on each input, kept in
// a header so the ordinary suite replays it: the input is the whole .mbi
// file; it is loaded, every data block it names is read, and a model that
// loaded is saved and loaded again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "boot/mbi_format.h"
#include "boot/multi_boot_image.h"
#include "tests/fuzz/fuzz_work.h"

namespace fuzzentry {

// False when a loaded model breaks what the rest of the program relies on.
inline bool MbiEntry(std::span<const uint8_t> input, const std::filesystem::path& work) {
    const std::filesystem::path file = work / "in.mbi", copy = work / "copy.mbi";
    if (!WriteBytes(file, input)) return true;
    CorvinMultiBootImage model;
    for (int32_t index = -1; index < 4; ++index) {
        _bufferPtr<char> block;
        uint32_t length = 0;
        model.MbiPath = file.string();
        if (model.ReadDataBlock(index, block, length) == 0 && length > mbi::kMaxBlockBytes) return false;
    }
    model.MbiPath.clear();
    if (model.LoadFromFile(file.c_str()) != 0) return model.Items.empty() && model.MbiPath.empty();
    if (model.DefaultItem && model.IndexOf(model.DefaultItem) < 0) return false;
    for (const auto& item : model.Items)
        if (item->Description.TextLength() > int(mbi::kMaxDescriptionBytes)) return false;
    const int saved = model.SaveToFile(copy.c_str());
    if (saved != 0) return !std::filesystem::exists(copy);
    CorvinMultiBootImage again;
    return again.LoadFromFile(copy.c_str()) == 0 && again.Items.size() == model.Items.size() &&
           again.HeaderLines == model.HeaderLines && again.HelpLines == model.HelpLines;
}

}  // namespace fuzzentry
