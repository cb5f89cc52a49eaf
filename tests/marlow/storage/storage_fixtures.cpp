/*
 * Runs partitioning and probing tools on image files and turns their text into extents, counted in
 * sectors and sorted by start, that can be compared with what the disk manager lists. The listing
 * parsers share one path: a command with a quoted image path goes through Out, a regular
 * expression picks the numbers from the text, and Sorted puts them in order. Out drops the exit
 * status, so a tool that prints nothing yields an empty list and not a test failure. The helpers
 * that write and read images count in bytes, unlike the extents.
 */
#include "tests/marlow/storage/storage_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace storagetest {

bool Sh(const std::string& command) {
    const auto r = RunCommand(command + " >/dev/null 2>&1");
    // ADD_FAILURE records the failure without leaving the function, so the caller has to look at
    // the result if it must stop.
    if (r.status != 0) ADD_FAILURE() << "command failed: " << command;
    return r.status == 0;
}

std::string Out(const std::string& command) { return RunCommand(command + " 2>/dev/null").output; }

void MakeSparse(const fs::path& path, uint64_t bytes) {
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    // The stream is closed by now and the file is empty, so growing it gives zeros throughout,
    // even where an older file stood.
    fs::resize_file(path, bytes);
}

void Patch(const fs::path& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for reading as well as writing keeps the existing contents; with out alone the file
    // would be emptied first.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadAtOffset(const fs::path& path, uint64_t offset, size_t n) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    // The vector starts as zeros and keeps its length, so a read past the end of the file gives n
    // bytes with a zero tail.
    std::vector<uint8_t> out(n);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    return out;
}

std::vector<TPartitionInformation> Listed(TStorageWithPartitions& device) {
    std::vector<TPartitionInformation> out;
    for (const auto& p : device.Partitions)
        if (p.Kind != kPartUnallocated) out.push_back(p);
    // Ordering by start makes the result independent of the order in which the device holds its
    // partitions.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
    return out;
}

std::vector<TPartitionInformation> FreeAreas(TStorageWithPartitions& device) {
    std::vector<TPartitionInformation> out;
    for (const auto& p : device.Partitions)
        if (p.Kind == kPartUnallocated) out.push_back(p);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
    return out;
}

std::vector<Extent> Extents(const std::vector<TPartitionInformation>& parts) {
    std::vector<Extent> out;
    for (const auto& p : parts) out.push_back({p.Start, p.Size});
    return out;
}

namespace {
std::vector<Extent> Sorted(std::vector<Extent> v) {
    std::sort(v.begin(), v.end());
    return v;
}
}  // namespace

std::vector<Extent> SfdiskExtents(const fs::path& image) {
    const std::string json = Out("sfdisk -J " + ShellQuote(image.string()));
    std::vector<Extent> out;
    // The three fields must follow each other in this order: "start": 2048, "size": 4096, "type":
    // "83" gives the extent {2048, 4096}.
    static const std::regex re("\"start\":\\s*(\\d+),\\s*\"size\":\\s*(\\d+),\\s*\"type\":\\s*\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator(); ++it) {
        const std::string type = (*it)[3];
        // A container encloses the logical partitions that are listed themselves, so keeping it
        // would cover the same sectors twice. GPT types are GUIDs and never equal these short
        // codes.
        if (type == "5" || type == "f" || type == "85") continue;  // extended containers
        out.push_back({std::stoll((*it)[1]), std::stoll((*it)[2])});
    }
    return Sorted(out);
}

std::vector<Extent> SgdiskExtents(const fs::path& image) {
    std::istringstream in(Out("sgdisk -p " + ShellQuote(image.string())));
    std::vector<Extent> out;
    static const std::regex re("^\\s+\\d+\\s+(\\d+)\\s+(\\d+)\\s+");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // The second number is the last sector, itself included: 2048 to 4095 makes 4095 - 2048 +
        // 1 = 2048 sectors.
        if (std::regex_search(line, m, re)) out.push_back({std::stoll(m[1]), std::stoll(m[2]) - std::stoll(m[1]) + 1});
    }
    return Sorted(out);
}

namespace {
std::vector<Extent> Mmls(const fs::path& image, bool unallocated) {
    std::istringstream in(Out("mmls " + ShellQuote(image.string())));
    std::vector<Extent> out;
    // Group 1 is the optional second half of a slot such as 000:001, so start, end and length are
    // groups 2, 3 and 4. The numbers have leading zeros, which stoll reads as decimal.
    static const std::regex slot("^\\d+:\\s+\\d+(:\\d+)?\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)");
    static const std::regex free("^\\d+:\\s+-------\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!unallocated && std::regex_search(line, m, slot) && line.find("Extended") == std::string::npos)
            out.push_back({std::stoll(m[2]), std::stoll(m[4])});
        if (unallocated && std::regex_search(line, m, free)) out.push_back({std::stoll(m[1]), std::stoll(m[3])});
    }
    return Sorted(out);
}
}  // namespace

std::vector<Extent> MmlsExtents(const fs::path& image) { return Mmls(image, false); }
std::vector<Extent> MmlsUnallocated(const fs::path& image) { return Mmls(image, true); }

// The -p option probes the image itself at the offset and bypasses the blkid cache. An unknown
// volume gives an empty string, since the trailing newline is cut off.
std::string BlkidType(const fs::path& image, uint64_t offset) {
    std::string t = Out("blkid -p -O " + std::to_string(offset) + " -o value -s TYPE " + ShellQuote(image.string()));
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
}

std::string BlkidVersion(const fs::path& image, uint64_t offset) {
    std::string t = Out("blkid -p -O " + std::to_string(offset) + " -o value -s VERSION " + ShellQuote(image.string()));
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
}

std::vector<Extent> TestdiskFound(const fs::path& image, const fs::path& work) {
    // If testdisk wrote no log this time, an old one would be parsed as the result of this run.
    fs::remove(work / "testdisk.log");
    // testdisk writes its log into the current folder, hence the cd; a relative image path would
    // then be looked up from work. The exit status is ignored, and only the log counts.
    RunCommand("cd " + ShellQuote(work.string()) + " && timeout 120 testdisk /log /cmd " + ShellQuote(image.string()) +
               " analyse,search >/dev/null 2>&1");
    std::ifstream in(work / "testdisk.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The quick search writes its table, then the deeper one; the deeper one
    // drops volumes whose backup copies it finds as well (they overlap), so
    // the first table that lists any volume holds the result.
    static const std::regex row("\\s(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)(\\s+\\[.*\\])?\\s*$");
    for (size_t at = text.find("interface_write()"); at != std::string::npos;
         at = text.find("interface_write()", at + 1)) {
        std::istringstream rest(text.substr(at));
        std::vector<Extent> out;
        std::string line;
        // The text starts at the marker itself, so the first line is the rest of the marker's line
        // and not a table row.
        std::getline(rest, line);
        while (std::getline(rest, line) && !line.empty()) {
            std::smatch m;
            if (!std::regex_search(line, m, row)) continue;
            // Sectors count from 1 within a track, hence the - 1: cylinder 0, head 32, sector 33
            // is (0 * 255 + 32) * 63 + 33 - 1 = 2048.
            const int64_t c = std::stoll(m[1]), h = std::stoll(m[2]), s = std::stoll(m[3]);
            out.push_back({(c * 255 + h) * 63 + s - 1, std::stoll(m[7])});
        }
        if (!out.empty()) return Sorted(out);
    }
    return {};
}

// The version matters for vfat only, where anything but FAT32 and FAT16, even an empty text, gives
// 0x01. The ext family shares one byte, and an unlisted type gives 0.
uint8_t TypeByteOfBlkid(const std::string& type, const std::string& version) {
    if (type == "vfat") return version == "FAT32" ? 0x0B : version == "FAT16" ? 0x04 : 0x01;
    if (type == "ntfs") return 0x07;
    if (type == "ext2" || type == "ext3" || type == "ext4") return 0x83;
    if (type == "exfat") return 0xFA;
    return 0;
}

}  // namespace storagetest
