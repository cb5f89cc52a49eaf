// qcli on images that other mastering tools made with ordinary options: what
// -x writes is compared with what xorriso extracts from the same image, and
// what an edit writes back is read again by xorriso and isoinfo.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::CommandResult;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

bool Printed(const CommandResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

// Runs shell text inside `dir`, standard error joined to the output.
CommandResult Shell(const fs::path& dir, const std::string& script) {
    return RunCommand("cd " + ShellQuote(dir.string()) + " && { " + script + " ; } 2>&1");
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// What a folder holds, by relative path: "d" for a folder, "f SIZE HASH" for a
// file, "l TARGET" for a symbolic link; with `modes`, the permission bits too.
std::map<std::string, std::string> Snapshot(const fs::path& root, bool modes = false) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path path = it->path();
        const std::string rel = fs::relative(path, root).string();
        struct stat st{};
        ::lstat(path.c_str(), &st);
        std::string text;
        if (S_ISLNK(st.st_mode)) {
            text = "l " + fs::read_symlink(path).string();
        } else if (S_ISDIR(st.st_mode)) {
            text = "d";
        } else if (S_ISREG(st.st_mode)) {
            const auto bytes = testsupport::ReadFileBytes(path);
            text = "f " + std::to_string(bytes.size()) + " " + std::to_string(Fnv1a(bytes));
        } else {
            text = "other";
        }
        if (modes && !S_ISLNK(st.st_mode)) {
            char octal[16];
            std::snprintf(octal, sizeof(octal), " %04o", unsigned(st.st_mode & 07777));
            text += octal;
        }
        out[rel] = text;
    }
    return out;
}

// What xorriso extracts from the image into `target`.
void XorrisoExtract(const fs::path& image, const fs::path& target) {
    const auto r = RunCommand("xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " +
                              ShellQuote(target.string()) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
}

// Extracts the whole image with qcli and with xorriso; both must agree.
void ExpectExtractedLikeXorriso(const fs::path& dir, const std::string& image, bool modes = false) {
    const auto r = RunQcli(dir, ShellQuote(image) + " -x ours");
    EXPECT_EQ(r.status, 0) << r.output;
    XorrisoExtract(dir / image, dir / "theirs");
    EXPECT_EQ(Snapshot(dir / "ours", modes), Snapshot(dir / "theirs", modes)) << r.output;
}

// The names of the image's Rock Ridge tree as xorriso lists them, one a line.
std::string XorrisoNames(const fs::path& image) {
    return RunCommand("xorriso -indev " + ShellQuote(image.string()) + " -find / -exec lsdl 2>/dev/null | "
                      "sed 's/^.* //'")
        .output;
}

TEST(ForeignImage, RockRidgeNamesAreKeptWholeThroughExtractionAndEdit) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    // ';' is part of a Rock Ridge name; 201 to 255 bytes are all allowed.
    const std::string n201(201, 'a'), n250 = std::string(249, 'b') + "c", n255 = std::string(254, 'd') + "e";
    const std::string n254 = std::string(252, 'f') + "\xc3\xa9";  // ends in a two-byte character
    fs::create_directories(dir / "src" / "dir;1");
    fs::create_directories(dir / "src" / n250);
    for (const std::string& name : {std::string("n;x"), std::string("dir;1/inner;2"), n201, n255, n254,
                                    n250 + "/" + n255})
        testsupport::WriteTextFile(dir / "src" / name, "content of " + name.substr(0, 12) + "\n");
    const auto made = Shell(dir.path(), "xorriso -as mkisofs -R -J -quiet -o src.iso src");
    ASSERT_EQ(made.status, 0) << made.output;

    ExpectExtractedLikeXorriso(dir.path(), "src.iso");

    // -d finds the long name whole, and an edit writes every name back whole.
    const auto r = RunQcli(dir.path(), "src.iso -d " + ShellQuote(n201) + " -c newdir");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "Deleting file '" + n201 + "'")) << r.output;
    const std::string names = XorrisoNames(dir / "src.iso");
    for (const std::string& name : {std::string("n;x"), std::string("dir;1/inner;2"), n250 + "/" + n255, n255,
                                    n254, std::string("newdir")})
        EXPECT_NE(names.find("'/" + name + "'\n"), std::string::npos) << name << "\n" << names;
    EXPECT_EQ(names.find(n201), std::string::npos) << names;
    fs::remove_all(dir / "ours");
    fs::remove_all(dir / "theirs");
    ExpectExtractedLikeXorriso(dir.path(), "src.iso");
}

}  // namespace
