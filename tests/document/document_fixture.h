// A small image made by xorriso for the document tests, with host files to
// add to it, in a scratch folder of the test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace documenttest {

// xorriso -R -J of: a.txt, sub/b.bin (40 KiB), sub/c.txt, and files more
// files in many/; host/new.txt and host/dir/d.txt lie beside it to be added.
inline std::filesystem::path MakeImage(const std::filesystem::path& dir, int files = 3) {
    namespace fs = std::filesystem;
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    fs::create_directories(src / "many");
    testsupport::WriteTextFile(src / "a.txt", "alpha\n");
    testsupport::WriteFileBytes(src / "sub" / "b.bin", std::vector<uint8_t>(40960, 0x5B));
    testsupport::WriteTextFile(src / "sub" / "c.txt", "charlie\n");
    for (int i = 0; i < files; ++i)
        testsupport::WriteTextFile(src / "many" / ("f" + std::to_string(i) + ".txt"), std::string(100 + i, 'm'));
    fs::create_directories(dir / "host" / "dir");
    testsupport::WriteTextFile(dir / "host" / "new.txt", "new file\n");
    testsupport::WriteTextFile(dir / "host" / "a.txt", "replacement\n");
    testsupport::WriteTextFile(dir / "host" / "dir" / "d.txt", "delta\n");
    const fs::path image = dir / "image.iso";
    const auto made = testsupport::RunCommand("xorriso -as mkisofs -quiet -R -J -V DOCTEST -o " +
                                              testsupport::ShellQuote(image.string()) + " " +
                                              testsupport::ShellQuote(src.string()) + " 2>&1");
    if (made.status != 0) ADD_FAILURE() << "xorriso failed: " << made.output;
    return image;
}

}  // namespace documenttest
