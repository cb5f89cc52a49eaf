// A floppy made by mkfs.fat and filled by mcopy -s from a host tree, for the
// disk-image transfer tests of the document and of the window:
//   TOP/A/INNER/DEEP.TXT, TOP/B/ (empty), TOP/Long File Name.txt,
//   README.TXT (40,000 bytes over many clusters), X/X/X.TXT
// and the independent readers that check what we wrote.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"

namespace disktest {

namespace fs = std::filesystem;

inline void WriteHost(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testsupport::WriteTextFile(path, text);
}

// The image, and beside it "source", the tree mcopy copied in.
inline fs::path MakeFilledFloppy(const fs::path& dir) {
    const fs::path source = dir / "source";
    WriteHost(source / "TOP" / "A" / "INNER" / "DEEP.TXT", "deep\n");
    fs::create_directories(source / "TOP" / "B");
    WriteHost(source / "TOP" / "Long File Name.txt", "long name\n");
    WriteHost(source / "README.TXT", testsupport::PatternBytes(40000, 3));
    WriteHost(source / "X" / "X" / "X.TXT", "x in x\n");
    const fs::path image = dir / "floppy.img";
    const std::string quoted = testsupport::ShellQuote(image.string());
    std::string command = "mkfs.fat -C -n FLOPPY " + quoted + " 1440 >/dev/null 2>&1";
    for (const char* entry : {"TOP", "README.TXT", "X"})
        command += " && mcopy -s -i " + quoted + " " + testsupport::ShellQuote((source / entry).string()) + " ::/";
    const auto made = testsupport::RunCommand(command + " 2>&1");
    if (made.status != 0) ADD_FAILURE() << made.output;
    return image;
}

// What mcopy -s copies out of the image path into a fresh folder out.
inline fs::path McopyOut(const fs::path& image, const std::string& path, const fs::path& out) {
    fs::create_directories(out);
    const auto copied = testsupport::RunCommand("mcopy -s -n -i " + testsupport::ShellQuote(image.string()) + " " +
                                                testsupport::ShellQuote("::" + path) + " " +
                                                testsupport::ShellQuote(out.string()) + " 2>&1");
    if (copied.status != 0) ADD_FAILURE() << copied.output;
    return out;
}

// Whether two host trees hold the same names and bytes (diff -r).
inline bool SameTree(const fs::path& a, const fs::path& b) {
    const auto diff = testsupport::RunCommand("diff -r " + testsupport::ShellQuote(a.string()) + " " +
                                              testsupport::ShellQuote(b.string()) + " 2>&1");
    if (diff.status != 0) ADD_FAILURE() << diff.output;
    return diff.status == 0;
}

// The whole tree as mdir lists it (names only, sorted) and as fls does.
inline std::string MdirListing(const fs::path& image) {
    return testsupport::RunCommand("mdir -/ -a -b -i " + testsupport::ShellQuote(image.string()) +
                                   " :: 2>&1 | LC_ALL=C sort").output;
}
inline std::string FlsListing(const fs::path& image) {
    // "d/d 232:<TAB>TOP/B" becomes "::/TOP/B/", as mdir writes it; deleted
    // entries ("r/r * 5:") are left out, as mdir leaves them.
    return testsupport::RunCommand(
               "fls -r -p -f fat " + testsupport::ShellQuote(image.string()) +
               " 2>&1 | grep -v -e '\\$' -e 'Volume Label' | awk -F '\t' "
               "'$1 !~ /\\*/ { print \"::/\" $2 (substr($1, 1, 1) == \"d\" ? \"/\" : \"\") }' | LC_ALL=C sort")
        .output;
}
inline int FsckClean(const fs::path& image, std::string* output) {
    const auto check = testsupport::RunCommand("fsck.fat -n " + testsupport::ShellQuote(image.string()) + " 2>&1");
    if (output) *output = check.output;
    return check.status;
}

}  // namespace disktest
