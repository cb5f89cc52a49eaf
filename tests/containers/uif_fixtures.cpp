/*
 * Makes UIF files for the tests in two ways and reads them back. Write sends bytes through the
 * real writer by way of a temporary source file, while Builder lays out the bytes by hand so that
 * a test can break single fields. A Builder is filled with its Add calls first, since each stored
 * block's offset is the data size at that moment, and Build then appends the block table and the
 * 64-byte trailer. ReadBack closes the loop through the real reader.
 */
#include "tests/containers/uif_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/byte_order.h"
#include "containers/uif_file.h"
#include "tests/containers/image_fixtures.h"
#include "tests/support/fixtures.h"

namespace uiftest {

UIFSaveOptions Options(uint8_t scheme) {
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    options.scheme = scheme;
    return options;
}

int Write(const std::vector<uint8_t>& image, const std::filesystem::path& out, UIFSaveOptions& options) {
    const auto sourcePath = out.string() + ".source";
    testsupport::WriteFileBytes(sourcePath, image);
    CorvinFile source, output;
    EXPECT_TRUE(source.Open(sourcePath.c_str(), "rb"));
    EXPECT_TRUE(output.Create(out.c_str()));
    const int result = WriteUIFImage(&source, &output, options);
    output.Close();
    std::filesystem::remove(sourcePath);
    return result;
}

// A failed open gives an empty vector, just as an empty image would, so callers must look at
// `opened` before trusting the bytes.
std::vector<uint8_t> ReadBack(const std::filesystem::path& path, bool& opened, const char* password) {
    CorvinUIFFile file;
    if (password) file.SetPassword(password);
    opened = file.Open(path.c_str(), "rb");
    if (!opened) return {};
    return imagetest::ReadAll(file, 70000);
}

void Builder::AddStored(const std::vector<uint8_t>& bytes, uint32_t firstSector, uint32_t count) {
    entries.push_back({data.size(), static_cast<uint32_t>(bytes.size()), firstSector, count, 1});
    data.insert(data.end(), bytes.begin(), bytes.end());
}

void Builder::AddZeroRun(uint32_t firstSector, uint32_t count) { entries.push_back({0, 0, firstSector, count, 3}); }

std::vector<uint8_t> Builder::Build() const {
    std::vector<uint8_t> file = data;
    const uint64_t recordArea = file.size();
    auto put32 = [&file](uint32_t v) {
        uint8_t b[4];
        PutLe32(b, v);
        file.insert(file.end(), b, b + 4);
    };
    file.insert(file.end(), {'b', 'l', 'h', 'r'});
    // The length counts what follows the tag and itself: two 4-byte words and 24 bytes an entry,
    // so three entries give 80. The zero after it marks a table stored plain.
    put32(static_cast<uint32_t>(8 + entries.size() * 24));
    put32(0);
    put32(entryCountOverride ? entryCountOverride : static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        uint8_t b[24];
        PutLe64(b, e.offset);
        PutLe32(b + 8, e.storedLength);
        PutLe32(b + 12, e.firstSector);
        PutLe32(b + 16, e.sectorCount);
        PutLe32(b + 20, e.type);
        file.insert(file.end(), b, b + 24);
    }
    uint8_t t[64] = {'b', 'b', 'i', 's'};
    PutLe32(t + 4, 64);
    PutLe16(t + 8, revision);
    PutLe16(t + 10, version);
    PutLe32(t + 12, flags);
    PutLe32(t + 16, sectorCount);
    PutLe32(t + 20, sectorSize);
    PutLe32(t + 24, lastSectorBytes);
    PutLe64(t + 28, recordAreaOverride >= 0 ? static_cast<uint64_t>(recordAreaOverride) : recordArea);
    // Counts from the record area through the trailer's end: three entries give 16 + 72 + 64 =
    // 152.
    PutLe32(t + 36, static_cast<uint32_t>(file.size() - recordArea + 64));
    file.insert(file.end(), t, t + 64);
    return file;
}

}  // namespace uiftest
