/*
 * Builds FAT and exFAT images by running the usual command-line tools through a shell, and gives
 * tests two views of them: the project's readers and the listing of fls. A source tree is written
 * first, then copied into a fresh image, which has to pass fsck before the maker returns true.
 * Failures are reported to gtest where they happen, and the makers also return false so that a
 * test can stop. The mount helpers then open a storage over the image in live or deleted mode.
 */
#include "tests/marlow/fs/fat_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "tests/fuzz/reader_walk.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace fattest {

void MakeSourceTree(const fs::path& root, bool manyFiles) {
    fs::create_directories(root / "docs" / "deep" / "deeper");
    fs::create_directories(root / "empty dir");
    testsupport::WriteTextFile(root / "hello.txt", "hello, volume\n");
    testsupport::WriteTextFile(root / "docs" / "deep" / "deeper" / "leaf.txt", "leaf\n");
    // Long names filling one, two and twenty long-name pieces exactly.
    testsupport::WriteTextFile(root / "docs" / "thirteen-char", "13\n");
    testsupport::WriteTextFile(root / "docs" / "twenty-six-characters-long", "26\n");
    // The longest name allowed: 19 full pieces of 13 characters and 8 more in the twentieth.
    testsupport::WriteTextFile(root / "docs" / std::string(255, 'L'), "long name\n");
    testsupport::WriteTextFile(root / "docs" / "Grüße – 日本語 😀.txt", "non-ascii\n");
    testsupport::WriteTextFile(root / "empty.bin", "");
    // The seed is fixed, so the content is the same on each run. The size of 307,323 bytes is no
    // multiple of 512, which leaves the last cluster partly used.
    std::mt19937 random(11);
    std::string big(300 * 1024 + 123, '\0');
    for (char& c : big) c = static_cast<char>(random());
    testsupport::WriteTextFile(root / "docs" / "random.bin", big);
    if (manyFiles) {
        fs::create_directories(root / "many");
        for (int i = 0; i < 5000; ++i)
            testsupport::WriteTextFile(root / "many" / ("f" + std::to_string(i)), std::to_string(i));
    }
}

// The arguments go into the command line as they are, so one string can hold several; callers
// quote paths that need it. A failing command fails the test, but its output is still returned.
std::string Mtools(const fs::path& image, const std::string& command, const std::string& args) {
    const auto r = RunCommand("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + command + " -i " + ShellQuote(image.string()) +
                              " " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << command << " " << args << "\n" << r.output;
    return r.output;
}

// With -n fsck only reports and leaves the image unchanged, so checking cannot repair what a test
// is about to read.
bool FsckFat(const fs::path& image) {
    const auto r = RunCommand("fsck.fat -n " + ShellQuote(image.string()) + " 2>&1");
    if (r.status != 0) ADD_FAILURE() << "fsck.fat -n found damage\n" << r.output;
    return r.status == 0;
}

bool MakeFat(const fs::path& image, int type, const std::string& options, uint64_t kib, const fs::path& src) {
    std::error_code ec;
    // mkfs.fat -C creates the image itself and refuses a file that already exists. The error code
    // overload keeps a missing file from throwing.
    fs::remove(image, ec);
    const std::string make = "mkfs.fat -F " + std::to_string(type) + " " + options + " -C " +
                             ShellQuote(image.string()) + " " + std::to_string(kib) + " 2>&1";
    const auto made = RunCommand(make);
    if (made.status != 0) {
        ADD_FAILURE() << make << "\n" << made.output;
        return false;
    }
    if (!src.empty()) {
        std::string entries;
        // The entries are named one by one so that they land in the root of the volume and not
        // under a folder called like src. Their order is whatever the file system gives, so tests
        // should not rely on cluster positions.
        for (const auto& e : fs::directory_iterator(src)) entries += " " + ShellQuote(e.path().string());
        // An empty source folder leaves mcopy nothing to copy, so it is not run.
        if (!entries.empty()) Mtools(image, "mcopy", "-s -Q" + entries + " ::/");
    }
    return FsckFat(image);
}

bool FsckExFat(const fs::path& image) {
    const auto r = RunCommand("fsck.exfat -n " + ShellQuote(image.string()) + " 2>&1");
    if (r.status != 0) ADD_FAILURE() << "fsck.exfat -n found damage\n" << r.output;
    return r.status == 0;
}

bool MakeExFat(const fs::path& image, const std::string& options, uint64_t kib, const fs::path& src,
               const std::string& script, int sectorSize) {
    std::error_code ec;
    fs::remove(image, ec);
    const fs::path mnt = image.string() + ".mnt";
    fs::create_directories(mnt);
    const std::string img = ShellQuote(image.string());
    const std::string m = ShellQuote(mnt.string());
    // The volume is made on the loop device, so its sector size is the device's.
    // It is checked only once exfat-fuse has ended and the loop device is
    // gone: until then the last blocks of the volume may still be written.
    std::string cmd = ". " + ShellQuote(testsupport::UnmountHelper()) +
                      "; set -e; truncate -s " + std::to_string(kib) + "K " + img +
                      "; dev=$(losetup -f --show -b " + std::to_string(sectorSize) + " " + img +
                      "); trap 'umount " + m + " 2>/dev/null; losetup -d $dev' EXIT; mkfs.exfat " + options +
                      " $dev >/dev/null; mount.exfat-fuse $dev " + m + " >/dev/null 2>&1;";
    if (!src.empty()) cmd += " copy_in_order " + ShellQuote(src.string()) + " " + m + ";";
    // The parentheses run the script in a subshell: its change of directory ends with it, and the
    // mount point is not kept busy when it is unmounted.
    if (!script.empty()) cmd += " (cd " + m + " && " + script + ");";
    // The trap is lifted only after unmounting has succeeded. With set -e an earlier failure ends
    // the shell while the trap is still set, so the mount and the loop device are released then
    // too.
    cmd += " sync; unmount_image " + m + " " + img + "; trap - EXIT";
    // The whole script is quoted once more, as a single argument to bash, which keeps the quotes
    // around the paths inside it intact.
    const auto r = RunCommand("bash -c " + ShellQuote(cmd) + " 2>&1");
    if (r.status != 0) {
        ADD_FAILURE() << cmd << "\n" << r.output;
        return false;
    }
    return FsckExFat(image);
}

std::vector<uint8_t> ReadImage(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes(fs::file_size(image));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A read shorter than the file size fails the test; the vector keeps its full length, with
    // zeros where nothing was read.
    EXPECT_TRUE(in.good()) << image;
    return bytes;
}

// Both modes come back as the common base type, so tests treat them alike; they check the pointer
// before using it.
std::unique_ptr<TFAT> MountFat(TStorage& storage, bool deletedMode) {
    return fuzzentry::MountInMode<TFAT, TFAT_Reader, TFAT_Garnock>(storage, deletedMode);
}

std::unique_ptr<TExFat> MountExFat(TStorage& storage, bool deletedMode) {
    return fuzzentry::MountInMode<TExFat, TExFat_Reader, TExFat_Garnocker>(storage, deletedMode);
}

std::set<std::string> CutAsFls(const std::set<std::string>& paths) {
    std::set<std::string> out;
    // Shorter paths stay whole. The cut counts bytes, so it may split a UTF-8 character, and paths
    // equal in their first 250 bytes become one.
    for (const std::string& p : paths) out.insert(p.substr(0, kFlsPathBytes));
    return out;
}

std::set<std::string> FlsPaths(const fs::path& image, bool deleted) {
    // Here stderr is not merged into the output, as each line is parsed. Either -d or -u is given,
    // so one call lists deleted or live entries, never both.
    const auto r = RunCommand(std::string("fls -r -p ") + (deleted ? "-d " : "-u ") + ShellQuote(image.string()));
    EXPECT_EQ(r.status, 0);
    std::set<std::string> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // The path follows the tab after the type and address columns; lines without a tab carry
        // no entry.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string path = line.substr(tab + 1);
        // A "$" anywhere in the path drops the line, so names in test volumes must not contain
        // one.
        if (path.empty() || path.find('$') != std::string::npos || path.find("(Volume Label Entry)") != std::string::npos) continue;
        if (path.size() >= 2 && (path.substr(path.size() - 2) == "/." || path == "." || path == "..")) continue;
        out.insert(path);
    }
    return out;
}

}  // namespace fattest
