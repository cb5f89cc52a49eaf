// The ISO page tests' image, made by xorriso at test time: Rock Ridge, Joliet
// and an El Torito boot file, with a file of 1,500 bytes, folders (one empty,
// one with two files and a subfolder) and a shell script. Also readers of
// what isoinfo lists, so the tests check our views and saves against it.
#pragma once

#include <QAbstractItemView>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/fixtures.h"

namespace isopagetest {

namespace fs = std::filesystem;

struct IsoImage {
    fs::path image;
    fs::path bootFile;
};

inline IsoImage MakeIsoImage(const fs::path& dir) {
    IsoImage made;
    if (!testsupport::RequireTool("xorriso")) return made;
    const fs::path src = dir / "src";
    fs::create_directories(src / "docs" / "inner");
    fs::create_directories(src / "empty");
    fs::create_directories(src / "boot");
    testsupport::WriteTextFile(src / "readme.txt", std::string(1500, 'r'));
    testsupport::WriteTextFile(src / "docs" / "a.txt", "alpha\n");
    testsupport::WriteTextFile(src / "docs" / "B.txt", std::string(5000, 'b'));
    testsupport::WriteTextFile(src / "run.sh", "#!/bin/sh\necho hi\n");
    testsupport::WriteTextFile(src / "zeta.dat", testsupport::PatternBytes(70000, 3));
    made.bootFile = src / "boot" / "boot.img";
    testsupport::WriteTextFile(made.bootFile, testsupport::PatternBytes(2048 * 4, 9));
    made.image = dir / "page.iso";
    const auto result = testsupport::RunCommand(
        "xorriso -as mkisofs -quiet -R -J -V ISOPAGE -b boot/boot.img -no-emul-boot -boot-load-size 4 -o " +
        testsupport::ShellQuote(made.image.string()) + " " + testsupport::ShellQuote(src.string()) + " 2>&1");
    if (result.status != 0) ADD_FAILURE() << "xorriso failed: " << result.output;
    return made;
}

// One entry of `isoinfo -l`: its size, first sector, file flags and its
// recorded day as yyyymmdd.
struct Listed {
    uint64_t size = 0;
    uint32_t sector = 0;
    unsigned flags = 0;
    int day = 0;
};

inline int MonthNumber(const std::string& name) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int at = 0; at < 12; ++at)
        if (name == months[at]) return at + 1;
    return 0;
}

// The entries of one folder ("/" or "/docs") as `isoinfo -R -l` lists them,
// by Rock Ridge name; "." and ".." left out.
inline std::map<std::string, Listed> IsoinfoFolder(const fs::path& image, const std::string& folder) {
    std::map<std::string, Listed> entries;
    const auto listing =
        testsupport::RunCommand("isoinfo -R -l -i " + testsupport::ShellQuote(image.string()) + " 2>/dev/null");
    std::istringstream lines(listing.output);
    std::string line;
    bool inside = false;
    // "-r--r--r--   1 0 0   1500 Dec 14 2026 [     34 00]  readme.txt"
    const std::regex entry(
        R"(^\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+(\S+)\s+(\d+)\s+(\d+)\s+\[\s*(\d+)\s+([0-9a-fA-F]+)\]\s+(.*)$)");
    while (std::getline(lines, line)) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            std::string listed = line.substr(21);
            if (listed.size() > 1 && listed.back() == '/') listed.pop_back();
            inside = listed == folder;
            continue;
        }
        std::smatch m;
        if (!inside || !std::regex_match(line, m, entry)) continue;
        std::string name = m[7];
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == "..") continue;
        entries[name] = {std::stoull(m[1]), static_cast<uint32_t>(std::stoul(m[5])),
                         static_cast<unsigned>(std::stoul(m[6], nullptr, 16)),
                         std::stoi(m[4]) * 10000 + MonthNumber(m[2]) * 100 + std::stoi(m[3])};
    }
    return entries;
}

// A line of `isoinfo -d` (with extra options such as "-J") that starts with
// key, without the key; empty when none does.
inline std::string IsoinfoField(const fs::path& image, const std::string& options, const std::string& key) {
    const auto info = testsupport::RunCommand("isoinfo -d " + options + " -i " +
                                              testsupport::ShellQuote(image.string()) + " 2>/dev/null");
    std::istringstream lines(info.output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return {};
}

}  // namespace isopagetest
