// libFuzzer target: arbitrary names and tree paths through the export's
// safe-path builder must stay under the target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/export_names_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string target = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/export-names-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    if (!fuzzentry::ExportNamesEntry({data, size}, target)) std::abort();
    return 0;
}
