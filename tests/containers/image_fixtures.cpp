/*
 * Builds the images that the container tests open and wraps the reader calls they share. MakeIso
 * has xorriso turn a generated folder tree into an ISO, and FrameRaw wraps such an image's sectors
 * into raw CD sectors. ReadAll and SeekTo then drive any CorvinFile reader, so a test can compare
 * what it delivers with the bytes that went in.
 */
#include "tests/containers/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "containers/corvin_file.h"
#include "byteio/edc_ecc.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace imagetest {

fs::path MakeIso(const fs::path& dir, const std::string& name) {
    if (!testsupport::RequireTool("xorriso")) return {};
    const fs::path tree = dir / (name + ".tree");
    fs::create_directories(tree / "docs" / "deep");
    // The fixed seed keeps the blob the same from run to run.
    std::mt19937 rng(17);
    std::vector<uint8_t> blob(150000);
    for (auto& b : blob) b = static_cast<uint8_t>(rng());
    testsupport::WriteFileBytes(tree / "blob.bin", blob);
    testsupport::WriteTextFile(tree / "docs" / "readme.txt", "plain text\n");
    testsupport::WriteTextFile(tree / "docs" / "deep" / "note.txt", std::string(5000, 'n'));
    const fs::path iso = dir / name;
    const auto result = RunCommand("xorriso -as mkisofs -quiet -J -R -V FIXTURE -o " + ShellQuote(iso.string()) +
                                   " " + ShellQuote(tree.string()) + " 2>&1");
    // A failed run is recorded here without stopping the caller, so callers test the returned path
    // for emptiness before using it.
    EXPECT_EQ(result.status, 0) << result.output;
    return result.status == 0 ? iso : fs::path();
}

std::vector<uint8_t> FrameRaw(const std::vector<uint8_t>& iso, int mode) {
    // The division drops a trailing partial sector; the input should be a whole number of sectors
    // to survive framing complete.
    const size_t sectors = iso.size() / kUserDataSize;
    std::vector<uint8_t> raw(sectors * kRawSectorSize, 0);
    int frame = 150;  // 00:02:00
    // Packs two decimal digits into one byte: 59 becomes 5 * 16 + 9 = 0x59.
    const auto bcd = [](int v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); };
    for (size_t n = 0; n < sectors; ++n, ++frame) {
        uint8_t* s = raw.data() + n * kRawSectorSize;
        // The sync pattern is 00, ten FF bytes, 00. Its two zero bytes come from the buffer's zero
        // fill.
        std::memset(s + 1, 0xFF, 10);
        // Minute, second and frame at 75 frames a second: frame 150 gives 00:02:00 and frame 4500
        // gives 01:00:00.
        s[12] = bcd(frame / 4500);
        s[13] = bcd(frame / 75 % 60);
        s[14] = bcd(frame % 75);
        s[15] = static_cast<uint8_t>(mode);
        if (mode == 1) {
            std::memcpy(s + 16, iso.data() + n * kUserDataSize, kUserDataSize);
            // The checksum covers sync, header and data, so it comes after all of them are in
            // place.
            FinishMode1Sector(s);
        } else {
            // The four-byte subheader is stored twice, which moves the user data from byte 16 to
            // byte 24.
            const uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
            std::memcpy(s + 16, sub, 8);
            std::memcpy(s + 24, iso.data() + n * kUserDataSize, kUserDataSize);
            FinishMode2Form1Sector(s);
        }
    }
    return raw;
}

std::vector<uint8_t> ReadAll(CorvinFile& file, uint32_t piece) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        const uint32_t got = file.Read(buffer.data(), piece);
        // A short read does not end the loop, only an empty one; just the bytes delivered are
        // kept.
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        if (got == 0) break;
    }
    return all;
}

int SeekTo(CorvinFile& file, int64_t offset, int origin) {
    // Seek takes the 64-bit offset as two halves. Negative offsets work with origin 1, as in a
    // step back from the current position.
    return file.Seek(SeekLow(offset), SeekHigh(offset), origin);
}

}  // namespace imagetest
