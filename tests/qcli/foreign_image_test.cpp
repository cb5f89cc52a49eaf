// qcli on images that other mastering tools made with ordinary options: what
// -x writes is compared with what xorriso extracts from the same image, and
// what an edit writes back is read again by xorriso and isoinfo.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "document/image_document.h"
#include "document/save_job.h"
#include "tests/qcli/qcli_run.h"
#include "tests/volumefs/udf_fixtures.h"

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
// file, "l TARGET" for a symbolic link; with `modes`, the permission bits
// (set-id bits left out) and the modification time too.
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
            std::snprintf(octal, sizeof(octal), " %04o", unsigned(st.st_mode & 0777));
            text += octal + std::string(" ") + std::to_string(st.st_mtime);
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

// Extracts the whole image with qcli and with xorriso; both must agree, but
// for the entries named in `skipped`, which qcli leaves out.
CommandResult ExpectExtractedLikeXorriso(const fs::path& dir, const std::string& image, bool modes = false,
                                         const std::vector<std::string>& skipped = {}) {
    const auto r = RunQcli(dir, ShellQuote(image) + " -x ours");
    EXPECT_EQ(r.status, 0) << r.output;
    XorrisoExtract(dir / image, dir / "theirs");
    auto theirs = Snapshot(dir / "theirs", modes);
    for (const std::string& name : skipped) EXPECT_EQ(theirs.erase(name), 1u) << name;
    EXPECT_EQ(Snapshot(dir / "ours", modes), theirs) << r.output;
    return r;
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

// Replaces the first occurrence of `from` in the file by `to` (same length).
void PatchFirst(const fs::path& file, const std::string& from, const std::string& to) {
    auto bytes = testsupport::ReadFileBytes(file);
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    std::copy(to.begin(), to.end(), bytes.begin() + std::ptrdiff_t(at));
    testsupport::WriteFileBytes(file, bytes);
}

TEST(ForeignImage, NamesThatMeetOnTheHostNeverOverwriteEachOther) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    fs::create_directories(dir / "src" / "sub");
    testsupport::WriteTextFile(dir / "src" / "back\\slash", "kept whole\n");
    for (const char* folder : {"src", "src/sub"}) {
        testsupport::WriteTextFile(dir / folder / "aQb", "first\n");
        testsupport::WriteTextFile(dir / folder / "a_b", "second\n");
    }
    ASSERT_EQ(Shell(dir.path(), "xorriso -as mkisofs -R -quiet -o src.iso src").status, 0);
    // '\' is an ordinary name character: extracted as xorriso does.
    ExpectExtractedLikeXorriso(dir.path(), "src.iso");

    // A Rock Ridge name holding '/' (no Linux tool makes one) meets "a_b".
    const std::string nm("NM\x08\x01\x00", 5);
    for (int i = 0; i < 2; ++i) PatchFirst(dir / "src.iso", nm + "aQb", nm + "a/b");
    fs::remove_all(dir / "ours");
    const auto r = RunQcli(dir.path(), "src.iso -x ours");
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* folder : {"", "sub/"}) {
        SCOPED_TRACE(folder);
        const fs::path at = dir / "ours" / folder;
        std::multiset<std::string> contents;
        for (const char* name : {"a_b", "a_b~2"}) {
            ASSERT_TRUE(fs::is_regular_file(at / name)) << name << "\n" << r.output;
            const auto bytes = testsupport::ReadFileBytes(at / name);
            contents.emplace(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(contents, (std::multiset<std::string>{"first\n", "second\n"}));
    }
    EXPECT_TRUE(Printed(r, "warning - 'a/b' was extracted as 'a_b~2'") || Printed(r, "warning - 'a_b' was extracted as 'a_b~2'"))
        << r.output;
    // The colliding pair at the top is chosen by qcli itself, not by a folder walk.
    const auto top = RunQcli(dir.path(), "src.iso -x top 'a*'");
    EXPECT_TRUE(fs::exists(dir / "top" / "a_b~2")) << top.output;
}

TEST(ForeignImage, LinksPermissionsAndFolderTimesAreRestored) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto made = Shell(dir.path(),
                            "mkdir -p src/sub/deep src/open && echo a > src/f && chmod 0750 src/f && "
                            "echo b > src/suid && chmod 04755 src/suid && chmod 0700 src/sub && "
                            "ln -s ../f src/sub/rel && ln -s /etc/passwd src/abs && ln -s sub src/dirlink && "
                            "mkfifo src/sub/fifo && "
                            "touch -h -d '2001-02-03 04:05:06' src/sub/deep src/sub/rel src/sub src/f src/open && "
                            "xorriso -as mkisofs -R -J -quiet -o src.iso src");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto r = ExpectExtractedLikeXorriso(dir.path(), "src.iso", true, {"sub/fifo"});
    EXPECT_TRUE(Printed(r, "warning - 'fifo' is a FIFO and was not extracted")) << r.output;
    struct stat st{};
    ASSERT_EQ(::stat((dir / "ours" / "suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // A link is made, never followed: the folder it names is not entered twice.
    EXPECT_TRUE(fs::is_symlink(dir / "ours" / "dirlink"));
}

TEST(ForeignImage, ZisofsFilesAreExtractedDecompressedAndKeptByAnEdit) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    // Several 32 KiB blocks, one of them all zeros, and a file of one block.
    std::string text;
    for (int i = 0; i < 9000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    text += std::string(70000, '\0') + "tail\n";
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "text.txt", text);
    testsupport::WriteTextFile(dir / "src" / "small.txt", std::string(3000, 's'));
    const auto made = Shell(dir.path(), "xorriso -outdev z.iso -map src / -set_filter_r --zisofs / -- -commit");
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_NE(Shell(dir.path(), "isoinfo -R -l -i z.iso").output.find(" text.txt"), std::string::npos);

    ExpectExtractedLikeXorriso(dir.path(), "z.iso");
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "ours" / "text.txt").size(), text.size());

    // An edit keeps the files compressed, as they were.
    auto r = RunQcli(dir.path(), "z.iso -c newdir");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(Shell(dir.path(), "xorriso -indev z.iso -find /text.txt -exec show_stream --").output.find("zisofs"),
              std::string::npos);
    fs::remove_all(dir / "ours");
    fs::remove_all(dir / "theirs");
    ExpectExtractedLikeXorriso(dir.path(), "z.iso");

    // A damaged stream is a read error, never the compressed bytes.
    const auto listing = Shell(dir.path(), "isoinfo -R -l -i z.iso | grep ' small.txt'").output;
    const size_t open = listing.find('[');
    ASSERT_NE(open, std::string::npos) << listing;
    const uint64_t extent = std::stoull(listing.substr(open + 1));
    auto bytes = testsupport::ReadFileBytes(dir / "z.iso");
    const uint64_t at = extent * 2048 + 16 + 8;  // after the header and the pointer table
    ASSERT_LT(at + 8, bytes.size());
    for (int i = 0; i < 8; ++i) bytes[at + i] ^= 0x5A;
    testsupport::WriteFileBytes(dir / "z.iso", bytes);
    fs::remove_all(dir / "ours");
    r = RunQcli(dir.path(), "z.iso -x ours small.txt");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "extracting 'small.txt': error - 'Fail to read the ISO file'")) << r.output;
}

// Sets the flags byte of the directory record whose identifier begins at the
// first occurrence of `identifier` (33 bytes after the record's start).
void SetRecordFlag(const fs::path& file, const std::string& identifier, uint8_t flag) {
    auto bytes = testsupport::ReadFileBytes(file);
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(identifier);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(at, 33u);
    bytes[at - 33 + 25] |= flag;
    testsupport::WriteFileBytes(file, bytes);
}

TEST(ForeignImage, FilesInSeveralExtentsAreOneFileThroughExtractionAndEdit) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    // Two files whose records are chained into one below: the first of whole
    // sectors, as every extent but the last is.
    std::vector<uint8_t> first(4096), second(3000);
    for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(0x80 | (i * 13));
    for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(0x80 | (i * 7 + 3));
    fs::create_directories(dir / "src");
    testsupport::WriteFileBytes(dir / "src" / "aaaa", first);
    testsupport::WriteFileBytes(dir / "src" / "aaab", second);
    testsupport::WriteTextFile(dir / "src" / "other", "other\n");
    ASSERT_EQ(Shell(dir.path(), "xorriso -as mkisofs -R -J -quiet -o src.iso src").status, 0);
    // ISO 9660, Joliet and Rock Ridge all name both records "aaaa" now.
    const std::string jolietA("\0a\0a\0a\0a", 8), jolietB("\0a\0a\0a\0b", 8);
    SetRecordFlag(dir / "src.iso", "AAAA", 0x80);
    SetRecordFlag(dir / "src.iso", jolietA, 0x80);
    PatchFirst(dir / "src.iso", "AAAB", "AAAA");
    PatchFirst(dir / "src.iso", jolietB, jolietA);
    const std::string nm("NM\x09\x01\x00", 5);
    PatchFirst(dir / "src.iso", nm + "aaab", nm + "aaaa");

    ExpectExtractedLikeXorriso(dir.path(), "src.iso");
    std::vector<uint8_t> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "ours" / "aaaa"), whole);
    EXPECT_FALSE(fs::exists(dir / "ours" / "aaab"));

    // An edit keeps the extents and writes the records back as a chain.
    auto r = RunQcli(dir.path(), "src.iso -c newdir");
    ASSERT_EQ(r.status, 0) << r.output;
    fs::remove_all(dir / "ours");
    fs::remove_all(dir / "theirs");
    ExpectExtractedLikeXorriso(dir.path(), "src.iso");
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "ours" / "aaaa"), whole);
    for (const char* options : {"", "-J"}) {
        const std::string listing = Shell(dir.path(), std::string("isoinfo -l ") + options + " -i src.iso").output;
        size_t records = 0;
        for (size_t at = listing.find(" aaaa"); at != std::string::npos; at = listing.find(" aaaa", at + 1)) ++records;
        for (size_t at = listing.find(" AAAA"); at != std::string::npos; at = listing.find(" AAAA", at + 1)) ++records;
        EXPECT_EQ(records, 2u) << options << "\n" << listing;
    }
    if (testsupport::RequireTool("7z")) {
        const std::string listing = Shell(dir.path(), "7z l src.iso").output;
        EXPECT_NE(listing.find(" 7096  aaaa\n"), std::string::npos) << listing;
    }
    // Deleting it takes the whole file away.
    r = RunQcli(dir.path(), "src.iso -d aaaa");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(XorrisoNames(dir / "src.iso").find("aaaa"), std::string::npos);
}

// The identifiers `isoinfo -l` shows (versions and all), "." and ".." left out.
std::multiset<std::string> IsoIdentifiers(const fs::path& dir, const std::string& image) {
    std::multiset<std::string> out;
    std::istringstream lines(Shell(dir, "isoinfo -l -i " + ShellQuote(image)).output);
    for (std::string line; std::getline(lines, line);) {
        const size_t close = line.find("] ");
        if (close == std::string::npos || line.rfind("Directory listing", 0) == 0) continue;
        std::string id = line.substr(close + 2);
        while (!id.empty() && id.back() == ' ') id.pop_back();
        while (!id.empty() && id.front() == ' ') id.erase(0, 1);
        if (id != "." && id != "..") out.insert(id);
    }
    return out;
}

// The descriptor types and versions from sector 16 up to the terminator.
std::vector<std::pair<int, int>> Descriptors(const fs::path& image) {
    const auto bytes = testsupport::ReadFileBytes(image);
    std::vector<std::pair<int, int>> out;
    for (size_t at = 16 * 2048; at + 2048 <= bytes.size(); at += 2048) {
        out.emplace_back(bytes[at], bytes[at + 6]);
        if (bytes[at] == 255) break;
    }
    return out;
}

TEST(ForeignImage, IsoOnlyNamesAndTheEnhancedDescriptorSurviveAnEdit) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    for (const char* options : {"-relaxed-filenames", "-allow-lowercase", "-iso-level 4", "-iso-level 2"}) {
        SCOPED_TRACE(options);
        ScratchDir dir;
        const auto made = Shell(dir.path(), std::string("mkdir -p src/Sub.Dir && echo a > src/lower~name.txt && "
                                                        "echo b > 'src/Mixed Case.Data' && echo c > src/Sub.Dir/x.y.z && "
                                                        "genisoimage -quiet ") +
                                                options + " -o src.iso src");
        ASSERT_EQ(made.status, 0) << made.output;
        auto expected = IsoIdentifiers(dir.path(), "src.iso");
        const auto descriptors = Descriptors(dir / "src.iso");
        const auto r = RunQcli(dir.path(), "src.iso -c newdir");
        ASSERT_EQ(r.status, 0) << r.output;
        expected.insert("NEWDIR");
        EXPECT_EQ(IsoIdentifiers(dir.path(), "src.iso"), expected);
        // The enhanced descriptor of level 4 stays (types and versions as before).
        EXPECT_EQ(Descriptors(dir / "src.iso"), descriptors);
        // Records stay in the order readers search them by (isoinfo -f lists
        // them as they lie).
        std::istringstream listed(Shell(dir.path(), "isoinfo -f -i src.iso").output);
        std::vector<std::string> top;
        for (std::string line; std::getline(listed, line);)
            if (line.size() > 1 && line.find('/', 1) == std::string::npos) top.push_back(line);
        EXPECT_EQ(top.size(), 4u);
        EXPECT_TRUE(std::is_sorted(top.begin(), top.end())) << testing::PrintToString(top);
    }
}

// The lines shell text run inside `dir` prints, into a set or a multiset.
template <typename Lines>
Lines OutputLines(const fs::path& dir, const std::string& script) {
    Lines out;
    std::istringstream lines(Shell(dir, script).output);
    for (std::string line; std::getline(lines, line);) out.insert(line);
    return out;
}

// Paths of files and folders `isoinfo -f` lists with the given options.
std::set<std::string> IsoinfoPaths(const fs::path& dir, const std::string& options) {
    return OutputLines<std::set<std::string>>(dir, "isoinfo -f " + options + " -i src.iso");
}

TEST(ForeignImage, EachTreeKeepsItsOwnMembersThroughAnEdit) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    struct Row {
        const char* maker;
        std::vector<std::string> outOfJoliet;
    };
    // xorriso keeps links and FIFOs in Rock Ridge only; -hide-joliet hides
    // more; genisoimage's rr_moved holds the relocated deep folder.
    const Row rows[] = {
        {"xorriso -as mkisofs -R -J -quiet -hide-joliet src/secret.txt -o src.iso src",
         {"/secret.txt", "/link", "/sub/fifo"}},
        {"genisoimage -quiet -R -J -hide-joliet secret.txt -o src.iso src", {"/secret.txt", "/rr_moved"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maker);
        ScratchDir dir;
        const auto made = Shell(dir.path(), std::string("mkdir -p src/sub src/1/2/3/4/5/6/7/8/9 && echo s > src/secret.txt && "
                                                        "echo k > src/sub/kept.txt && ln -s sub/kept.txt src/link && "
                                                        "mkfifo src/sub/fifo && echo d > src/1/2/3/4/5/6/7/8/9/deep.txt && ") +
                                                row.maker);
        ASSERT_EQ(made.status, 0) << made.output;
        const auto joliet = IsoinfoPaths(dir.path(), "-J");
        // xorriso follows relocated folders back to their places.
        const std::string rockRidge = XorrisoNames(dir / "src.iso");
        for (const std::string& path : row.outOfJoliet)
            ASSERT_TRUE(!joliet.count(path) && !joliet.count(path + ";1")) << path;
        const auto r = RunQcli(dir.path(), "src.iso -c newdir");
        ASSERT_EQ(r.status, 0) << r.output;
        auto jolietAfter = IsoinfoPaths(dir.path(), "-J");
        EXPECT_EQ(jolietAfter.erase("/newdir"), 1u);
        EXPECT_EQ(jolietAfter, joliet);
        std::string rockRidgeAfter = XorrisoNames(dir / "src.iso");
        const size_t added = rockRidgeAfter.find("'/newdir'\n");
        ASSERT_NE(added, std::string::npos) << rockRidgeAfter;
        rockRidgeAfter.erase(added, 10);
        EXPECT_EQ(rockRidgeAfter, rockRidge);
    }
}

// Every file one tree lists (isoinfo with `options`: none for ISO 9660, -J,
// -R) with the bytes isoinfo reads for it there; folders read as empty.
std::map<std::string, std::string> TreeFiles(const fs::path& dir, const std::string& options) {
    std::map<std::string, std::string> out;
    for (const std::string& path : IsoinfoPaths(dir, options))
        out[path] = Shell(dir, "isoinfo " + options + " -i src.iso -x " + ShellQuote(path)).output;
    return out;
}

// Entries hidden from Joliet (an autorun file, a folder of DOS tools, a hard
// link's second name, an empty file) live in ISO 9660 (and Rock Ridge)
// alone, ones hidden from ISO 9660 (a file, a folder) in Joliet alone: an add
// keeps each tree as it was, names and bytes, whether the tree is loaded
// from Rock Ridge or from Joliet, and the new file gets the ";1" the other
// ISO 9660 names carry.
TEST(ForeignImage, EntriesOfOneTreeOnlyStayThereThroughAnAdd) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    const std::string genisoimageHides =
        "-hide-joliet autorun.inf -hide-joliet dostools -hide-joliet twin.txt -hide-joliet hollow.txt -hide jonly.txt";
    const std::vector<std::string> hiddenFromJoliet = {"/autorun.inf", "/dostools"}, hiddenFromIso = {"/JONLY.TXT;1"};
    const struct {
        std::string make;
        bool rockRidge;
        std::vector<std::string> notInJoliet, notInIso;  // as made
    } rows[] = {
        {"genisoimage -quiet -J " + genisoimageHides + " -o src.iso src", false, hiddenFromJoliet, hiddenFromIso},
        {"genisoimage -quiet -R -J " + genisoimageHides + " -o src.iso src", true, hiddenFromJoliet, hiddenFromIso},
        {"xorriso -outdev src.iso -rockridge off -joliet on -map src / -hide joliet /autorun.inf /dostools "
         "/twin.txt /hollow.txt -- -hide iso_rr /jonly.txt -- -commit",
         false, hiddenFromJoliet, hiddenFromIso},
        {"mkdir src/jdir && echo jd > src/jdir/in.txt && genisoimage -quiet -J " + genisoimageHides +
             " -hide jdir -o src.iso src",
         false, hiddenFromJoliet, {"/JONLY.TXT;1", "/JDIR"}},
        // A folder only Joliet holds, with nothing only ISO 9660 holds beside it.
        {"mkdir src/jdir && echo jd > src/jdir/in.txt && genisoimage -quiet -J -hide jdir -o src.iso src", false, {},
         {"/JDIR"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        const auto made = Shell(dir.path(), "mkdir -p src/dostools && echo both > src/both.txt && "
                                            "ln src/both.txt src/twin.txt && : > src/empty.txt && "
                                            ": > src/hollow.txt && "
                                            "echo run > src/autorun.inf && echo tool > src/dostools/tool.exe && "
                                            "echo jo > src/jonly.txt && echo add > add.txt && " +
                                                row.make);
        ASSERT_EQ(made.status, 0) << made.output;
        auto iso = TreeFiles(dir.path(), "");
        auto joliet = TreeFiles(dir.path(), "-J");
        auto rockRidge = row.rockRidge ? TreeFiles(dir.path(), "-R") : std::map<std::string, std::string>{};
        const auto r = RunQcli(dir.path(), "src.iso -a add.txt");
        for (const std::string& path : row.notInJoliet) ASSERT_FALSE(joliet.count(path)) << path;
        for (const std::string& path : row.notInIso) ASSERT_FALSE(iso.count(path)) << path;
        ASSERT_EQ(iso.at("/DOSTOOLS/TOOL.EXE;1"), "tool\n");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Printed(r, "warning")) << r.output;
        iso["/ADD.TXT;1"] = joliet["/add.txt"] = "add\n";
        if (row.rockRidge) rockRidge["/add.txt"] = "add\n";
        EXPECT_EQ(TreeFiles(dir.path(), ""), iso);
        EXPECT_EQ(TreeFiles(dir.path(), "-J"), joliet);
        if (row.rockRidge) {
            EXPECT_EQ(TreeFiles(dir.path(), "-R"), rockRidge);
        }
    }
}

// What the UDF volume of the image holds, as 7z extracts it: path -> "d" for
// a folder, "f SIZE HASH" for a file.
std::map<std::string, std::string> UdfFiles(const fs::path& dir, int status = 0) {
    const fs::path out = dir / "udf-extract";
    fs::remove_all(out);
    const auto r = Shell(dir, "7z x -tudf -y -o" + ShellQuote(out.string()) + " src.iso >/dev/null");
    EXPECT_EQ(r.status, status) << r.output;
    return Snapshot(out);
}

// The names the image's HFS volume lists, as hfsutils read them.
std::string HfsNames(const fs::path& dir) {
    return Shell(dir, "export HOME=" + ShellQuote(dir.string()) + " && hmount src.iso >/dev/null && hls -a1R; "
                      "humount >/dev/null")
        .output;
}

// Images whose tree is read from their UDF or Apple volume, where other
// entries than in ISO 9660 live: an install disc (UDF holds the files, ISO
// 9660 a README only), a bootable UDF bridge (the boot catalog's record),
// an Apple hybrid with a file hidden from HFS. One edit each (an add, or the
// delete of the entry only ISO 9660 holds) is saved in place, and every
// tree keeps what it held, names and bytes, with the edit alone; the
// El Torito boot record still names a catalog whose entry is the boot image.
TEST(ForeignImage, EntriesBesideAUdfOrAppleVolumeStayInTheirTrees) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("7z");
    REQUIRE_TOOL("hls");
    const std::string installDisc =
        "mkdir -p src/sources src/boot && echo wim > src/sources/install.wim && echo exe > src/setup.exe && "
        "echo cfg > src/boot/bcd && echo read > src/README.TXT && "
        "genisoimage -quiet -udf -hide sources -hide setup.exe -hide-joliet README.TXT -o src.iso src";
    const struct {
        std::string make;
        std::string edit;       // qcli's arguments after the image
        std::string isoAdded;   // path in ISO 9660 the edit adds ("" none), or removes when `removes`
        std::string udfAdded;   // likewise in UDF
        bool removes;
        bool udf, hfs, joliet;  // the trees the image has beside ISO 9660
    } rows[] = {
        {installDisc, "-a add.txt", "/ADD.TXT;1", "add.txt", false, true, false, false},
        {installDisc, "-d README.TXT", "/README.TXT;1", "", true, true, false, false},
        {"mkdir -p src && echo a > src/a.txt && dd if=/dev/zero of=src/boot.img bs=1024 count=1440 status=none && "
         "genisoimage -quiet -udf -J -b boot.img -c boot.cat -o src.iso src",
         "-a add.txt", "/ADD.TXT;1", "add.txt", false, true, false, true},
        {"mkdir -p src && echo a > src/a.txt && echo run > src/autorun.inf && "
         "genisoimage -quiet -hfs -hide-hfs autorun.inf -o src.iso src",
         "-a add.txt", "/ADD.TXT;1", "", false, false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make + " | " + row.edit);
        ScratchDir dir;
        const auto made = Shell(dir.path(), "echo add > add.txt && " + row.make);
        ASSERT_EQ(made.status, 0) << made.output;
        auto iso = TreeFiles(dir.path(), "");
        auto joliet = row.joliet ? TreeFiles(dir.path(), "-J") : std::map<std::string, std::string>{};
        auto udf = row.udf ? UdfFiles(dir.path()) : std::map<std::string, std::string>{};
        const std::string hfs = row.hfs ? HfsNames(dir.path()) : "";
        const std::string boot = Shell(dir.path(), "isoinfo -d -i src.iso | grep -i 'torito\\|boot'").output;
        const auto r = RunQcli(dir.path(), "src.iso " + row.edit);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Printed(r, "warning") || Printed(r, "damaged")) << r.output;
        if (row.removes) {
            EXPECT_EQ(iso.erase(row.isoAdded), 1u);
        } else if (!row.isoAdded.empty()) {
            iso[row.isoAdded] = "add\n";
        }
        if (row.joliet) joliet["/add.txt"] = "add\n";
        auto isoAfter = TreeFiles(dir.path(), "");
        auto jolietAfter = row.joliet ? TreeFiles(dir.path(), "-J") : std::map<std::string, std::string>{};
        auto udfAfter = row.udf ? UdfFiles(dir.path()) : std::map<std::string, std::string>{};
        if (!row.udfAdded.empty()) {
            ASSERT_TRUE(udfAfter.count(row.udfAdded)) << testing::PrintToString(udfAfter);
            EXPECT_EQ(udfAfter[row.udfAdded], "f 4 " + std::to_string(Fnv1a({'a', 'd', 'd', '\n'})));
            udf[row.udfAdded] = udfAfter[row.udfAdded];
        }
        // The boot catalog's entry is one entry of every tree, the UDF
        // volume's (an empty file); the catalog itself stays where the boot
        // record names it.
        if (iso.count("/BOOT.CAT;1")) iso["/BOOT.CAT;1"] = joliet["/boot.cat"] = "";
        EXPECT_EQ(isoAfter, iso);
        EXPECT_EQ(jolietAfter, joliet);
        EXPECT_EQ(udfAfter, udf);
        if (row.hfs) {
            auto lines = [](const std::string& text) {
                std::set<std::string> out;
                std::istringstream in(text);
                for (std::string line; std::getline(in, line);) out.insert(line);
                return out;
            };
            auto expected = lines(hfs);
            ASSERT_FALSE(expected.count("autorun.inf")) << hfs;
            expected.insert("add.txt");
            EXPECT_EQ(lines(HfsNames(dir.path())), expected);
        }
        EXPECT_EQ(Shell(dir.path(), "isoinfo -d -i src.iso | grep -i 'torito\\|boot'").output, boot);
    }
}

// A disc for DOS and Windows: each tree has its own folder and tag file, and
// nothing (names, data) ties one tree's to the other's. They stay four
// entries: extracted each under its own name, and each deleted from its own
// tree alone.
TEST(ForeignImage, EntriesOfTwoTreesPairOnlyOnEvidence) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    const std::string make =
        "mkdir -p src/windows src/dos && echo w > src/windows/setup.txt && echo d > src/dos/install.bat && "
        ": > src/dos.tag && : > src/win.tag && "
        "genisoimage -quiet -J -hide windows -hide win.tag -hide-joliet dos -hide-joliet dos.tag -o src.iso src";
    const struct {
        std::string edit;
        std::vector<std::string> isoGone, jolietGone;
    } rows[] = {
        {"-d windows", {}, {"/windows", "/windows/setup.txt"}},
        {"-d win.tag", {}, {"/win.tag"}},
        {"-d DOS", {"/DOS", "/DOS/INSTALL.BAT;1"}, {}},
        {"-d DOS.TAG", {"/DOS.TAG;1"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.edit);
        ScratchDir dir;
        const auto made = Shell(dir.path(), make);
        ASSERT_EQ(made.status, 0) << made.output;
        auto iso = TreeFiles(dir.path(), "");
        auto joliet = TreeFiles(dir.path(), "-J");
        ASSERT_TRUE(iso.count("/DOS/INSTALL.BAT;1") && !iso.count("/WINDOWS") && joliet.count("/windows/setup.txt") &&
                    !joliet.count("/dos"))
            << testing::PrintToString(iso) << testing::PrintToString(joliet);
        const auto r = RunQcli(dir.path(), "src.iso " + row.edit);
        ASSERT_EQ(r.status, 0) << r.output;
        for (const std::string& path : row.isoGone) EXPECT_EQ(iso.erase(path), 1u) << path;
        for (const std::string& path : row.jolietGone) EXPECT_EQ(joliet.erase(path), 1u) << path;
        EXPECT_EQ(TreeFiles(dir.path(), ""), iso);
        EXPECT_EQ(TreeFiles(dir.path(), "-J"), joliet);
    }
    ScratchDir dir;
    ASSERT_EQ(Shell(dir.path(), make).status, 0);
    const auto r = RunQcli(dir.path(), "src.iso -x out");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string file = "f 2 ";
    const std::map<std::string, std::string> expected = {
        {"windows", "d"},
        {"windows/setup.txt", file + std::to_string(Fnv1a({'w', '\n'}))},
        {"DOS", "d"},
        {"DOS/INSTALL.BAT", file + std::to_string(Fnv1a({'d', '\n'}))},
        {"win.tag", "f 0 " + std::to_string(Fnv1a({}))},
        {"DOS.TAG", "f 0 " + std::to_string(Fnv1a({}))},
    };
    EXPECT_EQ(Snapshot(dir / "out"), expected);
}

// Points the ISO 9660 record of a folder named `identifier` at the root's
// extent, making the folder a loop.
void LoopIsoFolderToRoot(const fs::path& image, const std::string& identifier) {
    auto bytes = testsupport::ReadFileBytes(image);
    const size_t rootRecord = 16 * 2048 + 156;
    const std::string named = std::string(1, char(identifier.size())) + identifier;
    const auto at = std::search(bytes.begin(), bytes.end(), named.begin(), named.end());
    ASSERT_NE(at, bytes.end()) << identifier;
    const size_t record = size_t(at - bytes.begin()) - 32;
    std::copy_n(bytes.begin() + rootRecord + 2, 8, bytes.begin() + record + 2);
    testsupport::WriteFileBytes(image, bytes);
}

// The ISO 9660 tree of an image read from Joliet is read as hostile as any:
// a folder only it holds, or one both trees hold, that loops back to the
// root is listed at the open, and the in-place save writes nothing.
TEST(ForeignImage, ALoopInTheIsoTreeBesideJolietBlocksTheInPlaceSave) {
    REQUIRE_TOOL("genisoimage");
    for (const char* folder : {"DOSTOOLS", "SUB"}) {
        SCOPED_TRACE(folder);
        ScratchDir dir;
        const auto made = Shell(dir.path(), "mkdir -p src/dostools src/sub && echo t > src/dostools/tool.exe && "
                                            "echo s > src/sub/s.txt && echo add > add.txt && "
                                            "genisoimage -quiet -J -hide-joliet dostools -o src.iso src");
        ASSERT_EQ(made.status, 0) << made.output;
        LoopIsoFolderToRoot(dir / "src.iso", folder);
        const auto before = testsupport::ReadFileBytes(dir / "src.iso");
        const auto r = RunQcli(dir.path(), "src.iso -a add.txt");
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_TRUE(Printed(r, "warning - \\") && Printed(r, "Nothing was written")) << r.output;
        EXPECT_TRUE(testsupport::ReadFileBytes(dir / "src.iso") == before);
    }
}

// The data of the first file lie last, so a cut image loses them: every
// other file is still extracted whole, the lost one is named and leaves no
// partial copy, and the exit code says something was lost.
TEST(ForeignImage, ExtractionGoesOnPastADamagedFile) {
    REQUIRE_TOOL("genisoimage");
    ScratchDir dir;
    const auto made = Shell(dir.path(), "mkdir -p src/d && head -c 300000 /dev/urandom > src/d/a.bin && "
                                        "head -c 5000 /dev/urandom > src/d/b.bin && echo c > src/c.txt && "
                                        "echo 'src/d/a.bin -10' > sort.txt && "
                                        "genisoimage -quiet -R -J -sort sort.txt -o full.iso src && "
                                        "head -c 100000 full.iso > cut.iso");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto r = RunQcli(dir.path(), "cut.iso -x out");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "'\\d\\a.bin' could not be extracted")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out" / "d" / "a.bin"));
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out" / "d" / "b.bin"), testsupport::ReadFileBytes(dir / "src" / "d" / "b.bin"));
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out" / "c.txt"), testsupport::ReadFileBytes(dir / "src" / "c.txt"));
}

// A MacBinary file becomes a data file and its resource fork, an associated
// file of the same name: the data keep the name, the fork gets '_' after it.
TEST(ForeignImage, AResourceForkNeverTakesItsDataFilesName) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("7z");
    ScratchDir dir;
    std::vector<uint8_t> data(1800), fork(10240);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    for (size_t i = 0; i < fork.size(); ++i) fork[i] = uint8_t(i * 13 + 5);
    // MacBinary: a 128-byte header (name, type, creator, fork lengths), then
    // each fork padded to 128 bytes.
    std::vector<uint8_t> macBinary(128, 0);
    const std::string name = "doc.txt";
    macBinary[1] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), macBinary.begin() + 2);
    for (const auto& [at, text] : {std::pair{65, "TEXT"}, std::pair{69, "ttxt"}}) std::copy_n(text, 4, macBinary.begin() + at);
    for (const auto& [at, length] : {std::pair{83, data.size()}, std::pair{87, fork.size()}})
        for (int b = 0; b < 4; ++b) macBinary[size_t(at + b)] = uint8_t(length >> (24 - 8 * b));
    for (const auto* part : {&data, &fork}) {
        macBinary.insert(macBinary.end(), part->begin(), part->end());
        macBinary.resize((macBinary.size() + 127) / 128 * 128, 0);
    }
    fs::create_directories(dir / "src");
    testsupport::WriteFileBytes(dir / "src" / "doc.bin", macBinary);
    const auto made = Shell(dir.path(), "genisoimage -quiet -R -J --macbin -o src.iso src");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto r = RunQcli(dir.path(), "src.iso -x out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out" / "doc.bin"), data);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out" / "doc.bin_"), fork);
    // 7z takes the data fork alone, under the same name.
    ASSERT_EQ(Shell(dir.path(), "7z x -oseven src.iso >/dev/null").status, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "seven" / "doc.bin"), data);
}

// xorriso's images with MD5 checksums point from the root at an array of
// them: one over the session, one per file. After an add and after a delete
// xorriso's own checks find every recorded checksum matching, and it reads
// every file as written.
TEST(ForeignImage, SavesKeepTheSessionChecksumsMatching) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto made = Shell(dir.path(), "mkdir src && echo hello > src/a.txt && head -c 100000 /dev/urandom > src/b.bin && "
                                        "echo add > add.txt && xorriso -md5 on -outdev src.iso -map src / >/dev/null 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    // The session, every file, and the tag after the array (which only the
    // media check reads).
    const std::string check = "xorriso -md5 on -indev src.iso -check_md5 FAILURE -- 2>&1 && "
                              "xorriso -md5 on -indev src.iso -check_md5_r FAILURE / -- 2>&1 && "
                              "xorriso -md5 on -indev src.iso -check_media -- 2>&1";
    for (const char* edit : {"", "src.iso -a add.txt", "src.iso -d a.txt"}) {
        SCOPED_TRACE(edit);
        if (*edit) {
            const auto r = RunQcli(dir.path(), edit);
            ASSERT_EQ(r.status, 0) << r.output;
        }
        const auto checked = Shell(dir.path(), check);
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_TRUE(qclitest::Contains(checked.output, "Ok, session data match recorded md5.")) << checked.output;
        EXPECT_TRUE(qclitest::Contains(checked.output, "File contents and their MD5 checksums match.")) << checked.output;
        EXPECT_TRUE(qclitest::Contains(checked.output, "+ md5_match")) << checked.output;
        EXPECT_FALSE(qclitest::Contains(checked.output, "MISMATCH")) << checked.output;
        EXPECT_FALSE(qclitest::Contains(checked.output, "mismatch")) << checked.output;
    }
    fs::copy_file(dir / "add.txt", dir / "src" / "add.txt");
    fs::remove(dir / "src" / "a.txt");
    ExpectExtractedLikeXorriso(dir.path(), "src.iso");
    EXPECT_EQ(Snapshot(dir / "ours"), Snapshot(dir / "src"));
}

// Files added from the host keep their permission bits, as xorriso keeps them.
TEST(ForeignImage, AddedFilesKeepTheirHostPermissions) {
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    ASSERT_EQ(Shell(dir.path(), "echo a > a.txt && chmod 644 a.txt && echo b > b.txt && chmod 640 b.txt && "
                                "echo c > c.sh && chmod 750 c.sh").status,
              0);
    ASSERT_EQ(RunQcli(dir.path(), "src.iso -ar -a a.txt -a b.txt").status, 0);
    ASSERT_EQ(RunQcli(dir.path(), "src.iso -a c.sh").status, 0);
    const std::string listed = Shell(dir.path(), "isoinfo -R -l -i src.iso").output;
    for (const char* line : {"-rw-r--r--", "-rw-r-----", "-rwxr-x---"})
        EXPECT_TRUE(qclitest::Contains(listed, line)) << line << "\n" << listed;
}

// HFS+ keeps a name's ':' as '/' in its catalog; it comes out as ':' and an
// edit keeps it so for sleuthkit.
TEST(ForeignImage, HfsPlusNamesKeepTheirColons) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("fls");
    REQUIRE_TOOL("mmls");
    ScratchDir dir;
    ASSERT_EQ(Shell(dir.path(), "mkdir src && echo x > 'src/a:b' && echo y > c.txt && "
                                "xorriso -as mkisofs -hfsplus -quiet -o src.iso src 2>/dev/null").status,
              0);
    auto r = RunQcli(dir.path(), "src.iso -x out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "a:b"));
    r = RunQcli(dir.path(), "src.iso -a c.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string listed = Shell(dir.path(), "fls -f hfs -o $(mmls src.iso | awk '/Apple_HFS/ {print $3 + 0}') src.iso").output;
    EXPECT_TRUE(qclitest::Contains(listed, "\ta:b\n")) << listed;
    EXPECT_TRUE(qclitest::Contains(listed, "\tc.txt\n")) << listed;
}

TEST(ForeignImage, PartitionTablesFollowAGrownVolumeOrTheSaveIsRefused) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("sgdisk");
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    testsupport::WriteFileBytes(dir / "big.bin", std::vector<uint8_t>(3000000, 0x5A));
    testsupport::WriteFileBytes(dir / "part.img", std::vector<uint8_t>(1 << 20, 0xEF));
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "a.txt", "a\n");

    // An MBR partition that covers the whole volume covers the grown one.
    ASSERT_EQ(Shell(dir.path(), "xorriso -as mkisofs -quiet -R --protective-msdos-label -o mbr.iso src").status, 0);
    auto r = RunQcli(dir.path(), "mbr.iso -a big.bin");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string volume = Shell(dir.path(), "isoinfo -d -i mbr.iso | sed -n 's/^Volume size is: //p'").output;
    const std::string table = Shell(dir.path(), "sfdisk -d mbr.iso").output;
    const size_t start = table.find("mbr.iso1 : start=");
    ASSERT_NE(start, std::string::npos) << table;
    const size_t sizeAt = table.find("size=", start);
    EXPECT_EQ(std::stoul(table.substr(start + 17)) + std::stoul(table.substr(sizeAt + 5)), std::stoul(volume) * 4)
        << volume << table;
    ExpectExtractedLikeXorriso(dir.path(), "mbr.iso");

    // A GUID partition table gets its backup at the grown end; the appended
    // partition the volume now spans stays where it was, also through a
    // second growth; a table whose checksum does not match refuses growth
    // and the image stays as it was.
    ASSERT_EQ(Shell(dir.path(), "xorriso -as mkisofs -quiet -R -append_partition 2 0xef part.img "
                                "-appended_part_as_gpt -o gpt.iso src && cp gpt.iso bad.iso").status,
              0);
    const std::string partition = "dd if=gpt.iso bs=512 skip=$(sgdisk -i 2 gpt.iso | sed -n 's/^First sector: \\([0-9]*\\).*/\\1/p') "
                                  "count=2048 2>/dev/null | cmp - part.img && echo same";
    for (const char* added : {"-a big.bin", "-c again -f again -a big.bin"}) {
        SCOPED_TRACE(added);
        const auto size = fs::file_size(dir / "gpt.iso");
        r = RunQcli(dir.path(), std::string("gpt.iso ") + added);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_GT(fs::file_size(dir / "gpt.iso"), size);
        EXPECT_NE(Shell(dir.path(), "sgdisk -v gpt.iso").output.find("No problems found"), std::string::npos);
        // The moved backup header is the only one left beside the primary.
        const auto bytes = testsupport::ReadFileBytes(dir / "gpt.iso");
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        size_t headers = 0;
        for (size_t at = text.find("EFI PART"); at != std::string_view::npos; at = text.find("EFI PART", at + 1)) ++headers;
        EXPECT_EQ(headers, 2u);
        const std::string report =
            Shell(dir.path(), "xorriso -indev gpt.iso -report_system_area plain | tr -s ' '").output;
        const uint64_t blocks = fs::file_size(dir / "gpt.iso") / 512;
        for (const std::string& line : {"GPT lba range : 64 " + std::to_string(blocks - 64) + " " + std::to_string(blocks - 1),
                                        "MBR partition : 1 0x00 0xee 1 " + std::to_string(blocks - 1)})
            EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
        EXPECT_EQ(Shell(dir.path(), partition).output, "same\n");
        fs::remove_all(dir / "ours");
        fs::remove_all(dir / "theirs");
        ExpectExtractedLikeXorriso(dir.path(), "gpt.iso");
    }
    // A changed disk identifier: the header's checksum no longer matches.
    auto bad = testsupport::ReadFileBytes(dir / "bad.iso");
    bad[512 + 56] ^= 0xFF;
    testsupport::WriteFileBytes(dir / "bad.iso", bad);
    r = RunQcli(dir.path(), "bad.iso -a big.bin");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "bad.iso"), bad);
}

TEST(ForeignImage, AnImageWithoutFilesStillMakesTheTarget) {
    // xorriso writes no image of an empty tree at all.
    REQUIRE_TOOL("genisoimage");
    ScratchDir dir;
    ASSERT_EQ(Shell(dir.path(), "mkdir src && genisoimage -R -quiet -o empty.iso src").status, 0);
    ASSERT_TRUE(fs::is_regular_file(dir / "empty.iso"));
    const auto r = RunQcli(dir.path(), "empty.iso -x made");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_directory(dir / "made")) << r.output;
}

// What 7z extracts from the UDF tree of src.iso, by path, names and bytes.
std::map<std::string, std::string> UdfTreeFiles(const fs::path& dir) {
    fs::remove_all(dir / "udf");
    const auto r = Shell(dir, "timeout 120 7z x -tudf -oudf src.iso");
    EXPECT_EQ(r.status, 0) << r.output;
    return Snapshot(dir / "udf");
}

// The lines hls lists for the HFS volume of src.iso, folder by folder.
std::multiset<std::string> HfsListing(const fs::path& dir) {
    return OutputLines<std::multiset<std::string>>(
        dir, "export HOME=.; timeout 60 hmount src.iso >/dev/null && timeout 60 hls -aR; timeout 60 humount");
}

// Hybrid images whose trees differ: HFS's own Desktop files, entries hidden
// from ISO 9660, from Joliet and UDF, the relocation folder only ISO 9660
// needs, and long names each tree holds in its own cut form (Joliet's 64
// characters, HFS's 31, UDF's Joliet names beside Joliet). One unrelated add
// leaves every tree as it was, names and bytes, but for the added file.
TEST(ForeignImage, EachTreeKeepsItsOwnEntriesAndNamesThroughAnAdd) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("7z");
    REQUIRE_TOOL("hls");
    const struct {
        std::string make;
        bool joliet, rockRidge, udf, hfs;
    } rows[] = {
        {"genisoimage -quiet -hfs -J", true, false, false, true},
        {"genisoimage -quiet -hfs", false, false, false, true},
        {"genisoimage -quiet -udf -hide hidden.txt", false, false, true, false},
        {"genisoimage -quiet -udf -R -hide-joliet hidden.txt", false, true, true, false},
        {"genisoimage -quiet -udf -R -J -hide-joliet hidden.txt", true, true, true, false},
        {"genisoimage -quiet -R -J -hide-joliet hidden.txt", true, true, false, false},
        {"xorriso -as mkisofs -quiet -R -J -hide-joliet src/hidden.txt", true, true, false, false},
    };
    const std::string longName = std::string(72, 'n') + ".txt";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        const auto made = Shell(dir.path(), "mkdir -p src/sub src/1/2/3/4/5/6/7/8/9 && echo both > src/both.txt && "
                                            "echo hidden > src/hidden.txt && : > src/empty.txt && "
                                            // Paired with HFS's cut names by their names alone.
                                            "mkdir src/folder_named_past_what_hfs_holds_in_a_name && "
                                            ": > src/folder_named_past_what_hfs_holds_in_a_name/e && "
                                            ": > src/empty_file_named_past_what_hfs_holds.txt && "
                                            "echo deep > src/1/2/3/4/5/6/7/8/9/deep.txt && "
                                            "echo top > src/" + longName + " && echo below > src/sub/" + longName +
                                                " && echo add > add.txt && timeout 120 " + row.make +
                                                " -o src.iso src 2>/dev/null");
        ASSERT_EQ(made.status, 0) << made.output;
        // Each tree the image has, read by isoinfo, and the added file's entry there.
        std::vector<std::pair<std::string, std::string>> trees{{"", "/ADD.TXT;1"}};
        if (row.joliet) trees.emplace_back("-J", "/add.txt");
        if (row.rockRidge) trees.emplace_back("-R", "/add.txt");
        std::vector<std::map<std::string, std::string>> before;
        for (const auto& [options, added] : trees) before.push_back(TreeFiles(dir.path(), options));
        auto udf = row.udf ? UdfTreeFiles(dir.path()) : std::map<std::string, std::string>{};
        auto hfs = row.hfs ? HfsListing(dir.path()) : std::multiset<std::string>{};
        const auto r = RunQcli(dir.path(), "src.iso -a add.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        for (size_t i = 0; i < trees.size(); ++i) {
            SCOPED_TRACE("isoinfo " + trees[i].first);
            before[i][trees[i].second] = "add\n";
            EXPECT_EQ(TreeFiles(dir.path(), trees[i].first), before[i]);
        }
        if (row.udf) {
            udf["add.txt"] = "f 4 " + std::to_string(Fnv1a({'a', 'd', 'd', '\n'}));
            EXPECT_EQ(UdfTreeFiles(dir.path()), udf);
        }
        if (row.hfs) {
            hfs.insert("add.txt");
            EXPECT_EQ(HfsListing(dir.path()), hfs);
        }
    }
}

// A file replaced by one of its name keeps the Joliet name the image cut for
// it, in the root and in a folder, and the Joliet tree reads the new bytes.
TEST(ForeignImage, AReplacedFileKeepsItsCutJolietName) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    const std::string longName = std::string(72, 'n') + ".txt";
    ASSERT_EQ(Shell(dir.path(), "mkdir -p src/sub new/sub && echo old > src/" + longName + " && echo old > src/sub/" +
                                    longName + " && echo new > new/" + longName + " && echo new > new/sub/" +
                                    longName + " && timeout 120 genisoimage -quiet -R -J -o src.iso src")
                  .status,
              0);
    auto joliet = TreeFiles(dir.path(), "-J");
    const std::string cut = "/" + std::string(64, 'n');
    ASSERT_EQ(joliet.at(cut), "old\n") << testing::PrintToString(joliet);
    const auto r = RunQcli(dir.path(), "src.iso -py -a new/" + longName + " -f sub -a new/sub/" + longName);
    ASSERT_EQ(r.status, 0) << r.output;
    joliet[cut] = joliet["/sub" + cut] = "new\n";
    EXPECT_EQ(TreeFiles(dir.path(), "-J"), joliet);
}

// What an image's Apple volume holds: for HFS, the names hfsutils list and
// the bytes of `file` as hcopy reads them (under "FILE (bytes)"); for HFS+,
// every entry as 7z extracts it.
std::map<std::string, std::string> AppleFiles(const fs::path& dir, bool plus, const std::string& file) {
    if (plus) {
        const fs::path out = dir / "hfs-extract";
        fs::remove_all(out);
        const auto r = Shell(dir, "timeout 120 7z x -thfs -y -o" + ShellQuote(out.string()) + " src.iso >/dev/null");
        EXPECT_EQ(r.status, 0) << r.output;
        return Snapshot(out);
    }
    std::map<std::string, std::string> out;
    for (const std::string& line : HfsListing(dir)) out[line] = "";
    out[file + " (bytes)"] = Shell(dir, "export HOME=.; timeout 60 hmount src.iso >/dev/null && timeout 60 hcopy -r :" +
                                     ShellQuote(file) + " -; timeout 60 humount >/dev/null")
                          .output;
    return out;
}

// The one key of a tree's listing whose name ends in `name`.
std::string KeyEndingIn(const std::map<std::string, std::string>& tree, const std::string& name) {
    for (const auto& [key, value] : tree)
        if (key.size() >= name.size() && key.compare(key.size() - name.size(), name.size(), name) == 0) return key;
    return "";
}

// Beside a Rock Ridge tree, every other tree (Joliet, UDF, HFS, HFS+) keeps
// exactly its own entries: what its maker hid from Rock Ridge (a Mac
// application, an installer, a Windows folder, an empty tag file) and none
// of what it hid from that tree. So do the trees beside the Apple volume a
// Windows/Mac hybrid without Rock Ridge is read from, and the PC-only files
// come out by their Joliet (else UDF) names, not their 8.3 ones. -x brings
// out every entry of every tree; an add and the delete of a file all trees
// hold are saved in place, and each tree, read by its own reader, holds what
// it held with those two changes.
TEST(ForeignImage, EveryTreeBesideRockRidgeKeepsItsOwnEntries) {
    for (const char* tool : {"genisoimage", "xorriso", "isoinfo", "7z", "hls", "hcopy"}) REQUIRE_TOOL(tool);
    const std::string mac = "echo mac > src/MacApp.txt && printf '[autorun]\\n' > src/autorun.inf && ";
    const std::string pcOnly = "head -c 40000 /dev/urandom > 'src/Setup Program for Windows.exe' && " + mac +
                               "genisoimage -quiet -hide MacApp.txt -hide-hfs autorun.inf -hide-hfs "
                               "'Setup Program for Windows.exe' -o src.iso ";
    enum class Apple { kNone, kHfs, kHfsPlus };
    const struct {
        std::string make;
        bool joliet, udf;
        Apple apple;
        bool rockRidge = true;
    } rows[] = {
        {mac + "genisoimage -quiet -R -J -hfs -hide MacApp.txt -hide-joliet MacApp.txt -hide-hfs autorun.inf "
               "-o src.iso src",
         true, false, Apple::kHfs},
        {mac + "genisoimage -quiet -R -hfs -hide MacApp.txt -hide-hfs autorun.inf -o src.iso src", false, false,
         Apple::kHfs},
        {mac + "xorriso -outdev src.iso -joliet on -hfsplus on -map src / -hide iso_rr:joliet /MacApp.txt -- "
               "-hide hfsplus /autorun.inf -- -commit >/dev/null",
         true, false, Apple::kHfsPlus},
        // An install disc: the installer lives in UDF alone.
        {"mkdir -p src/sources && echo setup > src/setup.exe && head -c 200000 /dev/urandom > src/sources/install.wim "
         "&& genisoimage -quiet -R -udf -hide sources -hide setup.exe -o src.iso src",
         false, true, Apple::kNone},
        // A folder, with one below it, only Joliet holds.
        {"mkdir -p src/winonly/sub && echo w > src/winonly/sub/w.txt && genisoimage -quiet -R -J -hide winonly "
         "-o src.iso src",
         true, false, Apple::kNone},
        // A bootable disc whose empty tag file only UDF lists.
        {"head -c 2048 /dev/zero > src/boot/boot.img && : > src/CDROM_TAG && genisoimage -quiet -R -udf "
         "-b boot/boot.img -no-emul-boot -c boot.cat -hide CDROM_TAG -o src.iso src",
         false, true, Apple::kNone},
        // An installer disc for Windows and Macs, read through its Apple volume.
        {pcOnly + "-J -udf -hfs -hide-joliet MacApp.txt src", true, true, Apple::kHfs, false},
        {pcOnly + "-udf -hfs src", false, true, Apple::kHfs, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        const auto made =
            Shell(dir.path(), "mkdir -p src/boot && echo both > src/readme.txt && echo last > src/zzlast.txt && "
                              "echo add > add.txt && " + row.make);
        ASSERT_EQ(made.status, 0) << made.output;
        const bool plus = row.apple == Apple::kHfsPlus;
        auto rockRidge = row.rockRidge ? TreeFiles(dir.path(), "-R") : std::map<std::string, std::string>{};
        auto joliet = row.joliet ? TreeFiles(dir.path(), "-J") : std::map<std::string, std::string>{};
        // 7z reads the UDF volume beside genisoimage's HFS whole, but reports
        // a header error for such an image as made (not once saved).
        auto udf = row.udf ? UdfFiles(dir.path(), row.apple == Apple::kHfs ? 2 : 0) : std::map<std::string, std::string>{};
        auto apple = row.apple != Apple::kNone ? AppleFiles(dir.path(), plus, "MacApp.txt")
                                               : std::map<std::string, std::string>{};
        if (row.apple != Apple::kNone) {
            ASSERT_TRUE(!row.rockRidge || (!rockRidge.count("/MacApp.txt") && rockRidge.count("/autorun.inf")));
            ASSERT_TRUE(KeyEndingIn(apple, "autorun.inf").empty());
            ASSERT_EQ(plus ? apple.at(KeyEndingIn(apple, "MacApp.txt")) : apple.at("MacApp.txt (bytes)"),
                      plus ? "f 4 " + std::to_string(Fnv1a({'m', 'a', 'c', '\n'})) : "mac\n");
        }

        // Every entry of every tree comes out, under its own name; the
        // Finder's desktop database is the Apple volume's own, no file.
        const auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        auto extracted = Snapshot(dir / "out");
        extracted.erase("boot.cat");
        // Read from the Apple volume, the tree holds the Finder's files too.
        if (!row.rockRidge) extracted.erase("Desktop DB"), extracted.erase("Desktop DF");
        EXPECT_EQ(extracted, Snapshot(dir / "src")) << x.output;

        const auto r = RunQcli(dir.path(), "src.iso -a add.txt -d readme.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Printed(r, "warning") || Printed(r, "damaged")) << r.output;
        const std::string added = "f 4 " + std::to_string(Fnv1a({'a', 'd', 'd', '\n'}));
        auto edit = [&](std::map<std::string, std::string>& tree, const std::string& addKey, const std::string& bytes) {
            EXPECT_EQ(tree.erase(KeyEndingIn(tree, "readme.txt")), 1u);
            tree[addKey] = bytes;
        };
        if (row.rockRidge) {
            edit(rockRidge, "/add.txt", "add\n");
            EXPECT_EQ(TreeFiles(dir.path(), "-R"), rockRidge);
        }
        if (row.joliet) {
            edit(joliet, "/add.txt", "add\n");
            EXPECT_EQ(TreeFiles(dir.path(), "-J"), joliet);
        }
        if (row.udf) {
            edit(udf, "add.txt", added);
            // The boot catalog's UDF entry names the catalog the save writes
            // again: its bytes are the new catalog's.
            auto udfAfter = UdfFiles(dir.path());
            if (udf.count("boot.cat") && udfAfter.count("boot.cat")) udf["boot.cat"] = udfAfter["boot.cat"];
            EXPECT_EQ(udfAfter, udf);
        }
        if (row.apple != Apple::kNone) {
            const std::string macApp = KeyEndingIn(apple, "MacApp.txt");
            edit(apple, macApp.substr(0, macApp.size() - std::string("MacApp.txt").size()) + "add.txt",
                 plus ? added : "");
            // Which saves beside Rock Ridge leave to the Finder to make again.
            if (row.rockRidge) apple.erase("Desktop DB"), apple.erase("Desktop DF");
            EXPECT_EQ(AppleFiles(dir.path(), plus, "MacApp.txt"), apple);
        }
    }
}

// What the HFS volume of src.iso lists, by name as hls gives it: the
// Finder's flags, type and creator and the resource fork's size (hls -al),
// and the data fork's bytes (hcopy).
std::map<std::string, std::string> HfsFilesAndFinderInfo(const fs::path& dir) {
    std::map<std::string, std::string> out;
    const std::regex line(R"(^(\S+)\s+(\S+)\s+(\d+)\s+\d+\s+\w{3}\s+\d+\s+\S+ (.*)$)");
    std::istringstream lines(
        Shell(dir, "export HOME=.; timeout 60 hmount src.iso >/dev/null && timeout 60 hls -al; timeout 60 humount")
            .output);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        const std::string name = m[4];
        const std::string bytes =
            m[1].str()[0] != 'f' ? ""
                                 : Shell(dir, "export HOME=.; timeout 60 hmount src.iso >/dev/null && timeout 60 hcopy -r :" +
                                                  ShellQuote(name) + " -; timeout 60 humount >/dev/null")
                                       .output;
        out[name] = m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + bytes;
    }
    return out;
}

// Sets the Finder's invisible flag in the HFS catalog record of the file
// named `name` whose type and creator are APPL/QRNL.
void SetFinderInvisible(const fs::path& image, const std::string& name) {
    auto bytes = testsupport::ReadFileBytes(image);
    const std::string key = std::string(1, char(name.size())) + name;
    const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
    ASSERT_NE(at, bytes.end()) << name;
    const std::string type = "APPLQRNL";
    const auto info = std::search(at, std::min(at + 64, bytes.end()), type.begin(), type.end());
    ASSERT_NE(info, std::min(at + 64, bytes.end())) << name;
    info[8] = uint8_t(info[8] | 0x40);
    testsupport::WriteFileBytes(image, bytes);
}

// Hybrids whose Apple volume names files otherwise than the other trees:
// three names that are one name there, two long names that share their
// first 31 bytes (one hidden from Macs), a Mac application hidden from the
// other trees (invisible to the Finder too), and a hard link's two names,
// one for Macs and one for PCs. An unrelated add and a delete, saved in
// place, leave every Apple name on its own bytes, with its Finder
// information, and what was hidden stays hidden.
TEST(ForeignImage, AppleNamesKeepTheirFilesAndFinderInformation) {
    for (const char* tool : {"genisoimage", "xorriso", "isoinfo", "7z", "hls", "hcopy"}) REQUIRE_TOOL(tool);
    const std::string finalName = "Quarterly report for the board - final.txt";
    const std::string genisoimage = "genisoimage -quiet -hfs -hfs-type APPL -hfs-creator QRNL -hide MacApp.txt "
                                    "-hide-hfs " + ShellQuote(finalName) + " ";
    const struct {
        std::string make;
        bool rockRidge, plus;
    } rows[] = {
        {genisoimage + "-R -J -hide-joliet MacApp.txt -o src.iso src", true, false},
        {genisoimage + "-R -o src.iso src", true, false},
        {genisoimage + "-o src.iso src", false, false},
        {"echo pc > src/x_pc.bin && ln src/x_pc.bin src/x_mac.bin && xorriso -outdev src.iso -hardlinks on -joliet on "
         "-hfsplus on -map src / -hide iso_rr:joliet /MacApp.txt /x_mac.bin -- -hide hfsplus /" +
             ShellQuote(finalName) + " /x_pc.bin -- -commit >/dev/null 2>&1",
         true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        const auto made = Shell(dir.path(), "mkdir src && echo add > add.txt && echo mac > src/MacApp.txt && "
                                            "echo last > src/zzlast.txt && echo draft > 'src/Quarterly report for the "
                                            "board - draft.txt' && echo final > src/" + ShellQuote(finalName) +
                                                " && for n in 1 2 3; do echo $n > "
                                                "\"src/Installer for the Macintosh version $n\"; done && "
                                                "echo a > src/readme.txt && echo b > src/README.TXT && "
                                                "echo c > src/Readme.txt && " + row.make);
        ASSERT_EQ(made.status, 0) << made.output;
        if (!row.plus) SetFinderInvisible(dir / "src.iso", "MacApp.txt");
        auto rockRidge = row.rockRidge ? TreeFiles(dir.path(), "-R") : std::map<std::string, std::string>{};
        auto apple = row.plus ? AppleFiles(dir.path(), true, "") : HfsFilesAndFinderInfo(dir.path());
        if (!row.plus) {
            ASSERT_EQ(apple.at("MacApp.txt"), "fi APPL/QRNL 0 mac\n") << testing::PrintToString(apple);
            ASSERT_EQ(apple.at("Quarterly report for the board "), "f APPL/QRNL 0 draft\n");
        } else {
            ASSERT_EQ(KeyEndingIn(apple, "/x_mac.bin").empty(), false) << testing::PrintToString(apple);
            ASSERT_TRUE(KeyEndingIn(apple, "final.txt").empty() && KeyEndingIn(apple, "x_pc.bin").empty() &&
                        !KeyEndingIn(apple, "zzlast.txt").empty());
        }

        const auto r = RunQcli(dir.path(), "src.iso -a add.txt -d zzlast.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Printed(r, "warning") || Printed(r, "damaged")) << r.output;
        if (row.rockRidge) {
            EXPECT_EQ(rockRidge.erase("/zzlast.txt"), 1u);
            rockRidge["/add.txt"] = "add\n";
            EXPECT_EQ(TreeFiles(dir.path(), "-R"), rockRidge);
        }
        if (row.plus) {
            const std::string folder = KeyEndingIn(apple, "/x_mac.bin");
            const std::string root = folder.substr(0, folder.size() - std::string("x_mac.bin").size());
            EXPECT_EQ(apple.erase(root + "zzlast.txt"), 1u);
            apple[root + "add.txt"] = "f 4 " + std::to_string(Fnv1a({'a', 'd', 'd', '\n'}));
            EXPECT_EQ(AppleFiles(dir.path(), true, ""), apple);
        } else {
            // The Finder's desktop database is left to the Finder to make again.
            if (row.rockRidge) apple.erase("Desktop DB"), apple.erase("Desktop DF");
            EXPECT_EQ(apple.erase("zzlast.txt"), 1u) << testing::PrintToString(apple);
            apple["add.txt"] = "f ?\?\?\?/?\?\?\? 0 add\n";
            EXPECT_EQ(HfsFilesAndFinderInfo(dir.path()), apple);
        }
    }
}

// What each folder of src.iso's Apple volume holds, by name: hls's listing
// of HFS, 7z's extraction of HFS+ (whose root folder 7z names itself).
std::map<std::string, std::multiset<std::string>> AppleFolders(const fs::path& dir, bool plus) {
    std::map<std::string, std::multiset<std::string>> out;
    if (plus) {
        for (const auto& [path, what] : AppleFiles(dir, true, "")) {
            const size_t slash = path.rfind('/');
            out[slash == std::string::npos ? "" : path.substr(0, slash)].insert(path.substr(slash + 1));
        }
        return out;
    }
    std::string folder = ":";
    std::istringstream lines(
        Shell(dir, "export HOME=.; timeout 60 hmount src.iso >/dev/null && timeout 60 hls -aR; timeout 60 humount").output);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 1 && line.front() == ':' && line.back() == ':') folder = line;
        else if (!line.empty()) out[folder].insert(line);
    return out;
}

// Folders and empty files whose Apple name is not their Rock Ridge name: an
// accent (decomposed in HFS+, a Mac Roman byte in HFS, one character a byte
// where the maker read the name as Latin-1), a long name cut to HFS's 31
// bytes, characters Mac Roman lacks, two folders and two empty files alike
// in their first 31 bytes, and two folders one to the Apple volume but for
// case. Each is one entry: -x brings out the Rock Ridge tree alone, and an
// add and a delete inside every folder, and the delete of an empty file,
// reach the Apple volume.
TEST(ForeignImage, EveryFolderIsOneFolderWhateverTheAppleVolumeCallsIt) {
    for (const char* tool : {"genisoimage", "xorriso", "7z", "hls"}) REQUIRE_TOOL(tool);
    const std::vector<std::string> folders = {"Café", "Présentations de l'équipe commerciale 2025", "写真フォルダ",
                                              "Photos from the summer holiday 2025 - Italy",
                                              "Photos from the summer holiday 2025 - Spain", "Docs", "docs"};
    const std::string empty = "empty file named past what hfs holds ";
    const struct {
        std::string make;  // qcli's arguments, else a tool's command
        bool qcli, plus;
    } rows[] = {
        {"src.iso -ar -ah -a top/src", true, false},
        {"src.iso -ar -ah+ -a top/src", true, true},
        {"xorriso -outdev src.iso -joliet on -hfsplus on -map top / -- -commit >/dev/null 2>&1", false, true},
        {"genisoimage -quiet -R -J -hfs -o src.iso top", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        const fs::path src = dir / "top" / "src";
        std::string edits;
        for (size_t i = 0; i < folders.size(); ++i) {
            const std::string file = "f" + std::to_string(i) + ".txt";
            fs::create_directories(src / folders[i]);
            testsupport::WriteTextFile(src / folders[i] / file, "in " + folders[i] + "\n");
            edits += " -f " + ShellQuote("src/" + folders[i]) + " -a new.txt -d " + file;
        }
        for (const char* last : {"A", "B"}) testsupport::WriteTextFile(src / (empty + last), "");
        testsupport::WriteTextFile(dir / "new.txt", "new\n");
        const auto made = row.qcli ? RunQcli(dir.path(), row.make) : Shell(dir.path(), row.make);
        ASSERT_EQ(made.status, 0) << made.output;

        auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(Snapshot(dir / "out"), Snapshot(dir / "top")) << x.output;

        auto apple = AppleFolders(dir.path(), row.plus);
        const auto r = RunQcli(dir.path(), "src.iso" + edits + " -f src -d " + ShellQuote(empty + "A"));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Printed(r, "warning") || Printed(r, "damaged")) << r.output;
        for (size_t i = 0; i < folders.size(); ++i) {
            const std::string file = "f" + std::to_string(i) + ".txt";
            fs::remove(src / folders[i] / file);
            fs::copy_file(dir / "new.txt", src / folders[i] / "new.txt");
            const auto holder = std::find_if(apple.begin(), apple.end(), [&](const auto& f) { return f.second.count(file); });
            ASSERT_NE(holder, apple.end()) << file;
            holder->second.erase(file);
            holder->second.insert("new.txt");
        }
        fs::remove(src / (empty + "A"));
        fs::remove_all(dir / "out");
        x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(Snapshot(dir / "out"), Snapshot(dir / "top")) << x.output;
        // Which of the two empty files' Apple names the one left bears only
        // their order tells; one of them is gone. The Finder makes its
        // desktop database again.
        auto after = AppleFolders(dir.path(), row.plus);
        if (const auto root = apple.find(":"); root != apple.end()) root->second.erase("Desktop DB"), root->second.erase("Desktop DF");
        size_t emptyFiles = 0;
        for (auto* listing : {&apple, &after})
            for (auto& [folder, names] : *listing)
                for (auto name = names.begin(); name != names.end();)
                    if (name->starts_with("empty file named past what h")) {
                        emptyFiles += listing == &after;
                        name = names.erase(name);
                    } else {
                        ++name;
                    }
        EXPECT_EQ(emptyFiles, 1u);
        EXPECT_EQ(after, apple);
    }
}

// A new Apple volume of a folder whose names are one name there (a cut to
// HFS's 31 bytes, case) holds each file under a name of its own.
TEST(ForeignImage, NewAppleVolumesNumberEveryNameTheyHoldAlike) {
    for (const char* tool : {"hls", "hcopy", "7z"}) REQUIRE_TOOL(tool);
    for (const char* option : {"-ah", "-ah+"}) {
        SCOPED_TRACE(option);
        ScratchDir dir;
        ASSERT_EQ(Shell(dir.path(), "mkdir D && for n in 1 2 3 4; do echo $n > "
                                    "\"D/Installer for the Macintosh version $n\"; done && echo a > D/readme.txt && "
                                    "echo b > D/README.TXT && echo c > D/Readme.txt")
                      .status,
                  0);
        const auto r = RunQcli(dir.path(), std::string("src.iso -ar ") + option + " -a D");
        ASSERT_EQ(r.status, 0) << r.output;
        std::multiset<std::string> bytes;
        if (std::string(option) == "-ah") {
            ASSERT_EQ(Shell(dir.path(), "export HOME=.; mkdir got && timeout 60 hmount src.iso >/dev/null && "
                                        "timeout 60 hcopy -r ':D:*' got; timeout 60 humount >/dev/null")
                          .status,
                      0);
            for (const auto& [name, file] : Snapshot(dir / "got")) {
                EXPECT_LE(name.size(), 31u) << name;
                bytes.insert(testsupport::ReadTextFile(dir / "got" / name));
            }
        } else {
            ASSERT_EQ(Shell(dir.path(), "timeout 120 7z x -thfs -ogot src.iso >/dev/null").status, 0);
            for (const auto& e : fs::recursive_directory_iterator(dir / "got"))
                if (e.is_regular_file()) bytes.insert(testsupport::ReadTextFile(e.path()));
        }
        EXPECT_EQ(bytes, (std::multiset<std::string>{"1\n", "2\n", "3\n", "4\n", "a\n", "b\n", "c\n"}));
    }
}

// The genisoimage -R -udf image's UDF file entries edited as other UDF
// writers make them: pieces.bin in two pieces (its last two blocks first),
// small.txt's bytes inside its entry.
void UdfPiecesAndEmbedded(std::vector<uint8_t>& image, const std::string& small) {
    using udffixtures::Le32;
    using udffixtures::PutLe16;
    using udffixtures::PutLe32;
    constexpr size_t kHeader = 176, kEaLength = 168, kAdLength = 172, kIcbFlags = 34, kRecordedBlocks = 64;
    const auto ads = [&](size_t entry) { return entry + kHeader + Le32(image, entry + kEaLength); };
    size_t entry = udffixtures::EntryOf(image, udffixtures::FindIdentifier(image, "pieces.bin"));
    ASSERT_EQ(udffixtures::Le16(image, entry), 261u);
    ASSERT_EQ(Le32(image, entry + kAdLength), 8u);
    ASSERT_EQ(Le32(image, ads(entry)), 3u * 2048);
    const uint32_t block = Le32(image, ads(entry) + 4);
    const uint32_t twoPieces[] = {2 * 2048, block + 1, 2048, block};
    for (size_t i = 0; i < 4; ++i) PutLe32(image, ads(entry) + 4 * i, twoPieces[i]);
    PutLe32(image, entry + kAdLength, 16);
    PutLe16(image, entry + 10, uint16_t(ads(entry) + 16 - entry - 16));
    udffixtures::Retag(image, entry);
    entry = udffixtures::EntryOf(image, udffixtures::FindIdentifier(image, "small.txt"));
    PutLe16(image, entry + kIcbFlags, uint16_t((image[entry + kIcbFlags] & ~7u) | 3u));
    std::copy(small.begin(), small.end(), image.begin() + ptrdiff_t(ads(entry)));
    PutLe32(image, entry + kAdLength, uint32_t(small.size()));
    PutLe32(image, entry + kRecordedBlocks, 0);
    PutLe16(image, entry + 10, uint16_t(ads(entry) + small.size() - entry - 16));
    udffixtures::Retag(image, entry);
}

// The HFS or HFS+ catalog record of pieces.bin (three allocation blocks in
// one extent) edited into two extents, its last two blocks first.
void ApplePieces(std::vector<uint8_t>& image, bool plus) {
    const std::string name = "pieces.bin";
    std::string key;
    if (plus) {
        key = {'\0', char(name.size())};
        for (char c : name) key += {'\0', c};
    } else {
        key = char(name.size()) + name;
    }
    size_t edited = 0;
    for (auto it = std::search(image.begin(), image.end(), key.begin(), key.end()); it != image.end();
         it = std::search(it + 1, image.end(), key.begin(), key.end())) {
        const size_t at = size_t(it - image.begin());
        // The file record after its key, not the thread record naming it.
        size_t record = at + key.size();
        if (!plus) {
            if (at < 6) continue;
            record = at - 6 + image[at - 6] + 1;
            record += record % 2;
        }
        if (record + 120 > image.size()) continue;
        const auto u16 = [&](size_t o) { return uint32_t(image[o] << 8 | image[o + 1]); };
        const auto u32 = [&](size_t o) { return u16(o) << 16 | u16(o + 2); };
        const auto put = [&](size_t o, uint32_t v, size_t bytes) {
            for (size_t i = 0; i < bytes; ++i) image[o + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
        };
        const bool file = plus ? u16(record) == 2 && u32(record + 92) == 3u * 2048
                               : image[record] == 2 && u32(record + 26) == 3u * 2048;
        if (!file) continue;
        const size_t extents = record + (plus ? 104 : 74), width = plus ? 4 : 2;
        const uint32_t first = plus ? u32(extents) : u16(extents);
        ASSERT_EQ(plus ? u32(extents + 4) : u16(extents + 2), 3u);
        const uint32_t twoPieces[] = {first + 1, 2, first, 1};
        for (size_t i = 0; i < 4; ++i) put(extents + width * i, twoPieces[i], width);
        ++edited;
    }
    ASSERT_EQ(edited, 1u);
}

// A file that only UDF or the Apple volume holds beside Rock Ridge, whose
// data lie in pieces, or inside its UDF file entry (as the Linux UDF driver
// keeps small files), is read as that volume's own reader reads it: -x
// brings out what the tools read, and Quarnell's Save As to a new image
// keeps it. Only the save in place, which keeps every file where it lies, is
// refused with error 117, naming each such file, and leaves the image as it
// was. The images are made by the tools and their records then edited so.
TEST(ForeignImage, FilesInPiecesOrInTheirEntryBesideRockRidge) {
    for (const char* tool : {"genisoimage", "xorriso", "7z", "hcopy"}) REQUIRE_TOOL(tool);
    std::vector<uint8_t> pieces(3 * 2048);
    for (size_t i = 0; i < pieces.size(); ++i) pieces[i] = uint8_t(0x80 | (i * 13 + i / 2048));
    std::vector<uint8_t> turned(pieces.begin() + 2048, pieces.end());
    turned.insert(turned.end(), pieces.begin(), pieces.begin() + 2048);
    const std::string small = "kept inside its file entry\n";
    enum class Volume { kUdf, kHfs, kHfsPlus };
    const struct {
        const char* make;
        Volume volume;
        const char* read;  // the tool's reading of src.iso into peer/
    } rows[] = {
        {"genisoimage -quiet -R -udf -hide pieces.bin -hide small.txt -o src.iso src", Volume::kUdf,
         "7z x -tudf -y -opeer src.iso"},
        {"genisoimage -quiet -R -hfs -hide pieces.bin -hide small.txt -o src.iso src", Volume::kHfs,
         "export HOME=.; mkdir -p peer && hmount src.iso && hcopy -r :pieces.bin peer/; humount"},
        {"xorriso -outdev src.iso -hfsplus on -map src / -hide iso_rr /pieces.bin /small.txt -- -commit",
         Volume::kHfsPlus, "7z x -thfs -y -opeer src.iso"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        fs::create_directories(dir / "src");
        testsupport::WriteFileBytes(dir / "src" / "pieces.bin", pieces);
        testsupport::WriteTextFile(dir / "src" / "small.txt", small);
        testsupport::WriteTextFile(dir / "src" / "seen.txt", "seen\n");
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        const auto made = Shell(dir.path(), std::string(row.make) + " >/dev/null");
        ASSERT_EQ(made.status, 0) << made.output;
        auto image = testsupport::ReadFileBytes(dir / "src.iso");
        if (row.volume == Volume::kUdf) UdfPiecesAndEmbedded(image, small);
        else ApplePieces(image, row.volume == Volume::kHfsPlus);
        ASSERT_FALSE(HasFatalFailure());
        testsupport::WriteFileBytes(dir / "src.iso", image);
        // What the tool reads, wherever it puts the volume's root.
        const auto peerRead = [&](const fs::path& folder, const std::string& name) {
            fs::remove_all(folder / "peer");
            const auto read = Shell(folder, row.read);
            EXPECT_EQ(read.status, 0) << read.output;
            for (const auto& e : fs::recursive_directory_iterator(folder / "peer"))
                if (e.path().filename() == name) return testsupport::ReadFileBytes(e.path());
            return std::vector<uint8_t>{};
        };
        ASSERT_EQ(peerRead(dir.path(), "pieces.bin"), turned);
        if (row.volume == Volume::kUdf) {
            ASSERT_EQ(peerRead(dir.path(), "small.txt"), std::vector<uint8_t>(small.begin(), small.end()));
        }

        const auto x = RunQcli(dir.path(), "src.iso -x ours");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_FALSE(Printed(x, "error") || Printed(x, "amaged")) << x.output;
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "ours" / "pieces.bin"), turned) << x.output;
        EXPECT_EQ(testsupport::ReadTextFile(dir / "ours" / "small.txt"), small) << x.output;

        const auto r = RunQcli(dir.path(), "src.iso -a add.txt");
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_TRUE(Printed(r, "\\pieces.bin: file only in the") && Printed(r, "The image itself is sound")) << r.output;
        EXPECT_EQ(Printed(r, "\\small.txt: file only in the"), row.volume == Volume::kUdf) << r.output;
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "src.iso"), image);

        fs::create_directories(dir / "new");
        {
            ImageDocument document;
            ASSERT_EQ(document.OpenOrNew((dir / "src.iso").string()), kErrSuccess);
            SaveJob save(document, SaveTarget::Iso, (dir / "new" / "src.iso").string());
            ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        }
        EXPECT_EQ(peerRead(dir / "new", "pieces.bin"), turned);
        if (row.volume == Volume::kUdf) {
            EXPECT_EQ(peerRead(dir / "new", "small.txt"), std::vector<uint8_t>(small.begin(), small.end()));
        }

        // The refusal goes with the entries it named: while one is left it
        // stands, and once they are deleted the image saves in place.
        const bool bothNamed = row.volume == Volume::kUdf;
        auto d = RunQcli(dir.path(), "src.iso -d pieces.bin");
        EXPECT_EQ(d.status != 0, bothNamed) << d.output;
        EXPECT_EQ(Printed(d, "\\small.txt: file only in the"), bothNamed) << d.output;
        if (bothNamed) {
            EXPECT_EQ(testsupport::ReadFileBytes(dir / "src.iso"), image);
            d = RunQcli(dir.path(), "src.iso -d small.txt -d pieces.bin");
        }
        EXPECT_TRUE(Printed(d, "Saving 'src.iso': ok")) << d.output;
        const auto listed = Shell(dir.path(), row.volume == Volume::kUdf ? "7z l -tudf src.iso"
                                              : row.volume == Volume::kHfs
                                                  ? "export HOME=.; hmount src.iso >/dev/null && hls -1; humount"
                                                  : "7z l -thfs src.iso");
        EXPECT_TRUE(Printed(listed, "seen.txt") && !Printed(listed, "pieces.bin") &&
                    Printed(listed, "small.txt") != bothNamed)
            << listed.output;
    }
}

// A file in several extents that only one tree holds (as a file over 4 GiB
// hidden from the other tree is; here two records chained by hand) is one
// file: extracted whole, and kept in its own tree alone by an edit. Joliet's
// beside Rock Ridge, and ISO 9660's beside a tree read from Joliet.
TEST(ForeignImage, AFileInSeveralExtentsOnlyOneTreeHoldsIsOneFile) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    const std::string jolietA("\0a\0a\0a\0a", 8), jolietB("\0a\0a\0a\0b", 8);
    const struct {
        std::string make;
        std::string first, second;  // the chained records' identifiers as made
        std::string ownTree;        // isoinfo's option for the tree that holds the file
        std::string ownPath;        // its path there
        std::string extracted;      // the name -x gives it
        std::string otherTree;      // the tree without it, which the edit adds to
        std::map<std::string, std::string> otherAfter;
    } rows[] = {
        {"xorriso -outdev src.iso -joliet on -map src / -hide iso_rr /aaaa /aaab -- -commit", jolietA, jolietB, "-J",
         "/aaaa", "aaaa", "-R", {{"/add.txt", "add\n"}, {"/other", "other\n"}}},
        {"xorriso -outdev src.iso -rockridge off -joliet on -map src / -hide joliet /aaaa /aaab -- -commit", "AAAA",
         "AAAB", "", "/AAAA.;1", "AAAA", "-J", {{"/add.txt", "add\n"}, {"/other", "other\n"}}},
    };
    std::vector<uint8_t> first(4096), second(3000);
    for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(0x80 | (i * 13));
    for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(0x80 | (i * 7 + 3));
    std::vector<uint8_t> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        fs::create_directories(dir / "src");
        testsupport::WriteFileBytes(dir / "src" / "aaaa", first);
        testsupport::WriteFileBytes(dir / "src" / "aaab", second);
        testsupport::WriteTextFile(dir / "src" / "other", "other\n");
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        const auto made = Shell(dir.path(), row.make + " >/dev/null");
        ASSERT_EQ(made.status, 0) << made.output;
        SetRecordFlag(dir / "src.iso", row.first, 0x80);
        PatchFirst(dir / "src.iso", row.second, row.first);

        const auto x = RunQcli(dir.path(), "src.iso -x ours");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "ours" / row.extracted), whole) << x.output;
        EXPECT_EQ(Snapshot(dir / "ours").size(), 2u) << x.output;

        const auto r = RunQcli(dir.path(), "src.iso -a add.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Printed(r, "warning") || Printed(r, "damaged")) << r.output;
        EXPECT_EQ(TreeFiles(dir.path(), row.otherTree), row.otherAfter);
        const std::string bytes = Shell(dir.path(), "isoinfo " + row.ownTree + " -i src.iso -x " + ShellQuote(row.ownPath)).output;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), whole);
    }
}

}  // namespace

// A MacBinary file: a 128-byte header (name, type, creator, fork lengths),
// then each fork padded to 128 bytes.
std::vector<uint8_t> MacBinary(const std::string& name, const char* typeCreator, const std::vector<uint8_t>& data,
                               const std::vector<uint8_t>& fork) {
    std::vector<uint8_t> out(128, 0);
    out[1] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), out.begin() + 2);
    std::copy_n(typeCreator, 8, out.begin() + 65);
    for (const auto& [at, length] : {std::pair{83, data.size()}, std::pair{87, fork.size()}})
        for (int b = 0; b < 4; ++b) out[size_t(at + b)] = uint8_t(length >> (24 - 8 * b));
    for (const auto* part : {&data, &fork}) {
        out.insert(out.end(), part->begin(), part->end());
        out.resize((out.size() + 127) / 128 * 128, 0);
    }
    return out;
}

// An AppleDouble file beside a file: its Finder information and resource fork.
std::vector<uint8_t> AppleDouble(const char* typeCreator, const std::vector<uint8_t>& fork) {
    std::vector<uint8_t> out = {0, 5, 0x16, 0x07, 0, 2, 0, 0};
    out.resize(24, 0);
    const auto put32 = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (24 - 8 * b)));
    };
    out.push_back(0), out.push_back(2);
    const uint32_t info = 26 + 24;
    for (const auto& [id, at, length] : {std::tuple{9u, info, 32u}, std::tuple{2u, info + 32, uint32_t(fork.size())}})
        put32(id), put32(at), put32(length);
    out.insert(out.end(), typeCreator, typeCreator + 8);
    out.resize(out.size() + 24, 0);
    out.insert(out.end(), fork.begin(), fork.end());
    return out;
}

// Bytes in short: their length and hash.
std::string Summary(const std::vector<uint8_t>& bytes) {
    return std::to_string(bytes.size()) + " " + std::to_string(Fnv1a(bytes));
}

// Both forks of an HFS file of `image`, as hcopy -m brings them out, in short.
std::pair<std::string, std::string> HfsForks(const fs::path& dir, const std::string& image,
                                                               const std::string& hfsName) {
    const auto r = Shell(dir, "export HOME=.; rm -f forks.bin; timeout 60 hmount " + ShellQuote(image) +
                                  " >/dev/null && timeout 60 hcopy -m :" + ShellQuote(hfsName) +
                                  " forks.bin; timeout 60 humount >/dev/null");
    const std::vector<uint8_t> m = testsupport::ReadFileBytes(dir / "forks.bin");
    if (m.size() < 128) {
        ADD_FAILURE() << hfsName << ": " << r.output;
        return {};
    }
    const auto u32 = [&](size_t at) { return uint32_t(m[at]) << 24 | uint32_t(m[at + 1]) << 16 | m[at + 2] << 8 | m[at + 3]; };
    const size_t data = u32(83), fork = u32(87), forkAt = 128 + (data + 127) / 128 * 128;
    if (forkAt + fork > m.size()) return {};
    return {Summary(std::vector<uint8_t>(m.begin() + 128, m.begin() + 128 + ptrdiff_t(data))),
            Summary(std::vector<uint8_t>(m.begin() + ptrdiff_t(forkAt), m.begin() + ptrdiff_t(forkAt + fork)))};
}

// Mac files whose data fork is empty (an application, a font suitcase whose
// name HFS cuts), and one with both forks, as genisoimage writes them from
// AppleDouble and MacBinary files: ISO 9660 keeps each resource fork as an
// associated file beside its file. A fork is never taken for the file: Save
// As after an add keeps both forks of every file (hcopy -m), and a save in
// place without the Apple volume keeps the files' data in Joliet and UDF
// (isoinfo, 7z).
TEST(ForeignImage, AResourceForkNeverBecomesItsFilesData) {
    for (const char* tool : {"genisoimage", "7z", "hcopy", "isoinfo"}) REQUIRE_TOOL(tool);
    const std::vector<uint8_t> tool = {}, suitcase = {}, doc = {'d', 'o', 'c', '\n'};
    std::vector<uint8_t> toolFork(3000), suitcaseFork(2100), docFork(700);
    for (size_t i = 0; i < toolFork.size(); ++i) toolFork[i] = uint8_t(i * 7 + 3);
    for (size_t i = 0; i < suitcaseFork.size(); ++i) suitcaseFork[i] = uint8_t(i * 11 + 1);
    for (size_t i = 0; i < docFork.size(); ++i) docFork[i] = uint8_t(i * 5 + 9);
    const std::string suitcaseName = "Helvetica Neue Condensed Bold Suitcase";
    const struct {
        const char* file;
        const char* typeCreator;
        const std::vector<uint8_t>& data;
        const std::vector<uint8_t>& fork;
    } files[] = {{"Tool", "APPLTOOL", tool, toolFork},
                 {suitcaseName.c_str(), "FFILDMOV", suitcase, suitcaseFork},
                 {"Doc", "TEXTttxt", doc, docFork}};
    const struct {
        const char* options;
        bool macBinary, udf;
    } rows[] = {{"-R -J -hfs --osx-double", false, false},
                {"-R -J -hfs --macbin", true, false},
                {"-R -J -udf -hfs --osx-double", false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        ScratchDir dir;
        fs::create_directories(dir / "src");
        for (const auto& f : files) {
            if (row.macBinary) {
                testsupport::WriteFileBytes(dir / "src" / f.file, MacBinary(f.file, f.typeCreator, f.data, f.fork));
            } else {
                testsupport::WriteFileBytes(dir / "src" / f.file, f.data);
                testsupport::WriteFileBytes(dir / "src" / ("._" + std::string(f.file)), AppleDouble(f.typeCreator, f.fork));
            }
        }
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        const auto made = Shell(dir.path(), std::string("genisoimage -quiet ") + row.options + " -o src.iso src");
        ASSERT_EQ(made.status, 0) << made.output;
        // The names HFS gives them (the suitcase's cut to 31 bytes).
        const auto hfsNames = Shell(dir.path(), "export HOME=.; hmount src.iso >/dev/null && hls -1; humount");
        const auto hfsName = [&](const std::string& name) {
            return name.size() > 31 ? name.substr(0, 31) : name;
        };
        for (const auto& f : files) {
            ASSERT_TRUE(Printed(hfsNames, hfsName(f.file))) << hfsNames.output;
            ASSERT_EQ(HfsForks(dir.path(), "src.iso", hfsName(f.file)), std::pair(Summary(f.data), Summary(f.fork))) << f.file;
        }

        fs::create_directories(dir / "new");
        {
            ImageDocument document;
            ASSERT_EQ(document.OpenOrNew((dir / "src.iso").string()), kErrSuccess);
            ASSERT_EQ(document.AddHostFiles((dir / "add.txt").string(), {}).code, kErrSuccess);
            SaveJob save(document, SaveTarget::Iso, (dir / "new" / "src.iso").string());
            ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        }
        for (const auto& f : files)
            EXPECT_EQ(HfsForks(dir.path(), "new/src.iso", hfsName(f.file)), std::pair(Summary(f.data), Summary(f.fork))) << f.file;
        EXPECT_TRUE(Printed(Shell(dir.path(), "export HOME=.; hmount new/src.iso >/dev/null && hls -1; humount"), "add.txt"));

        // Without the Apple volume the image saves in place; the other trees
        // keep each file's own data.
        const auto r = RunQcli(dir.path(), "src.iso -rh -a add.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        const auto joliet = TreeFiles(dir.path(), "-J");
        for (const auto& f : files) {
            const std::string path = "/" + std::string(f.file).substr(0, 64);
            EXPECT_EQ(joliet.count(path), 1u) << path;
            if (joliet.count(path)) {
                const std::string& bytes = joliet.at(path);
                EXPECT_EQ(Summary(std::vector<uint8_t>(bytes.begin(), bytes.end())), Summary(f.data)) << path;
            }
        }
        if (row.udf) {
            // 7z finds a header of genisoimage's UDF volumes faulty, and reads on.
            Shell(dir.path(), "timeout 120 7z x -tudf -oudf src.iso");
            const auto udf = Snapshot(dir / "udf");
            for (const auto& f : files) {
                const std::string key = KeyEndingIn(udf, f.file);
                EXPECT_FALSE(key.empty()) << f.file;
                if (!key.empty()) {
                    EXPECT_EQ(udf.at(key), "f " + Summary(f.data)) << f.file;
                }
            }
        }
    }
}

// Every path each tree of src.iso lists, lower case, one a line: ISO 9660
// and Joliet as isoinfo finds them, UDF and HFS+ as 7z lists them.
std::map<std::string, std::string> TreeListings(const fs::path& dir, bool joliet, bool udf, bool hfsPlus) {
    std::map<std::string, std::string> out;
    const auto take = [&](const std::string& tree, const std::string& command) {
        std::string text = Shell(dir, command).output;
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        out[tree] = text;
    };
    take("iso", "timeout 60 isoinfo -f -i src.iso");
    if (joliet) take("joliet", "timeout 60 isoinfo -J -f -i src.iso");
    if (udf) take("udf", "timeout 60 7z l -slt -tudf src.iso | grep '^Path = '");
    if (hfsPlus) take("hfs+", "timeout 60 7z l -slt -thfs src.iso | grep '^Path = '");
    return out;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Names each tree holds in its own form: accents ISO 9660 gives one '_'
// each, names an HFS+ tree the image opens through keeps decomposed while
// the PC trees hold them composed, and UDF names qcli cut to 127 units
// (keeping the extension and numbering what the cut made alike). Every
// entry is one entry: -x brings out the source alone and opens without
// warnings; an add and a delete inside every folder are saved in place and
// reach every tree (isoinfo, 7z).
TEST(ForeignImage, EveryTreesOwnNameFormsPairWithTheLoadedTree) {
    for (const char* tool : {"isoinfo", "7z"}) REQUIRE_TOOL(tool);
    const std::string longFolder = "The team\u2019s " + std::string(117, 'x');
    const std::string longEmpty = "Empty \u20ac file " + std::string(120, 'y');
    const struct Row {
        const char* options;
        std::vector<std::string> files;  // under src/; a trailing '/' makes a folder
        // Each folder to edit (as the loaded tree names it), the file deleted
        // there and what every tree's form of its name holds.
        std::vector<std::tuple<std::string, std::string, std::string>> edits;
        bool joliet, udf, hfsPlus;
    } rows[] = {
        {"-aj", {"Müller/leer.txt:", "Résumé.txt:", "a.txt"}, {{"src/Müller", "leer.txt", "/leer"}, {"src", "Résumé.txt", "sum"}}, true, false, false},
        {"-au", {"Müller/leer.txt:", "Résumé.txt:", "a.txt"}, {{"src/Müller", "leer.txt", "/leer"}, {"src", "Résumé.txt", "sum"}}, false, true, false},
        {"-aj -au -ah+",
         {"Café/Sous-dossier/a.txt", "Frappé/leer.txt:", "Fiancé.txt:"},
         {{"src/Cafe\u0301/Sous-dossier", "a.txt", "/a.txt"},
          {"src/Frappe\u0301", "leer.txt", "/leer"},
          {"src", "Fiance\u0301.txt", "/fianc"}}, true, true, true},
        {"-au -ah+",
         {"Café/Sous-dossier/a.txt", "Frappé/leer.txt:", "Fiancé.txt:"},
         {{"src/Cafe\u0301/Sous-dossier", "a.txt", "/a.txt"}, {"src/Frappe\u0301", "leer.txt", "/leer"}}, false, true, true},
        {"-aj -ah+",
         {"Café/Sous-dossier/a.txt", "Frappé/leer.txt:", "Fiancé.txt:"},
         {{"src/Cafe\u0301/Sous-dossier", "a.txt", "/a.txt"}, {"src/Frappe\u0301", "leer.txt", "/leer"}}, true, false, true},
        {"-ar -au",
         {longFolder + "/sub/f.txt", longEmpty + ".txt:", longEmpty + "2.txt:"},
         {{"src/" + longFolder + "/sub", "f.txt", "/f.txt"}, {"src/" + longFolder, "", ""}, {"src", longEmpty + ".txt", "/empty"}}, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        ScratchDir dir;
        fs::create_directories(dir / "top" / "src");
        // A name ending in ':' is an empty file.
        for (std::string file : row.files) {
            const bool empty = file.back() == ':';
            if (empty) file.pop_back();
            fs::create_directories((dir / "top" / "src" / file).parent_path());
            testsupport::WriteTextFile(dir / "top" / "src" / file, empty ? "" : "in " + file + "\n");
        }
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        const auto made = RunQcli(dir.path(), std::string("src.iso ") + row.options + " -a top/src");
        ASSERT_EQ(made.status, 0) << made.output;

        const auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_FALSE(Printed(x, "warning")) << x.output;
        // A tree read from HFS+ names its entries decomposed.
        const auto values = [](const std::map<std::string, std::string>& tree) {
            std::multiset<std::string> out;
            for (const auto& [path, what] : tree) out.insert(what);
            return out;
        };
        if (row.hfsPlus) EXPECT_EQ(values(Snapshot(dir / "out")), values(Snapshot(dir / "top"))) << x.output;
        else EXPECT_EQ(Snapshot(dir / "out"), Snapshot(dir / "top")) << x.output;

        const auto before = TreeListings(dir.path(), row.joliet, row.udf, row.hfsPlus);
        std::string edits;
        for (const auto& [folder, gone, probe] : row.edits)
            edits += " -f " + ShellQuote(folder) + " -a add.txt" + (gone.empty() ? "" : " -d " + ShellQuote(gone));
        const auto r = RunQcli(dir.path(), "src.iso" + edits);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(Printed(r, "warning") || Printed(r, "damaged")) << r.output;
        for (const auto& [tree, listing] : TreeListings(dir.path(), row.joliet, row.udf, row.hfsPlus)) {
            SCOPED_TRACE(tree);
            EXPECT_EQ(Count(listing, "/add.txt"), row.edits.size()) << listing;
            for (const auto& [folder, gone, probe] : row.edits) {
                if (probe.empty()) continue;
                const size_t was = Count(before.at(tree), probe);
                EXPECT_GE(was, 1u) << probe << "\n" << before.at(tree);
                EXPECT_EQ(Count(listing, probe) + 1, was) << probe << "\n" << listing;
            }
        }
    }
}

// Folders the Apple volume names alike (cut to 31 bytes, case, a writer's
// "_" or "#1" that is another folder's real name, an accent composed and
// decomposed) pair with the Rock Ridge tree by the files anywhere below them,
// however deep, and by names only after: -x brings out the source alone,
// and the delete of one folder takes exactly its files off the Apple volume.
TEST(ForeignImage, FoldersPairByTheFilesBelowThemBeforeTheirNames) {
    for (const char* tool : {"genisoimage", "7z", "hls"}) REQUIRE_TOOL(tool);
    const std::string trip = "Photos from the summer holiday 2025 - ";
    const struct {
        std::string make;  // qcli's arguments, else a tool's command
        bool qcli, plus;
        std::vector<std::string> folders;
        std::string deleted;
    } rows[] = {
        {"src.iso -ar -ah -a top/src", true, false, {trip + "Italy", trip + "Spain", trip + "Greece"}, trip + "Italy"},
        {"src.iso -ar -ah+ -a top/src", true, true, {"Keep", "KEEP", "keep"}, "KEEP"},
        {"genisoimage -quiet -R -J -hfs -o src.iso top", false, false, {"Docs", "docs", "docs_"}, "docs_"},
        {"src.iso -ar -ah -a top/src", true, false, {"Docs", "docs", "docs#1"}, "docs#1"},
        {"src.iso -ar -ah -a top/src", true, false, {"Caf\u00e9", "Cafe\u0301"}, "Caf\u00e9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        std::set<std::string> files;
        for (const std::string& folder : row.folders)
            for (const char* day : {"Day 1", "Day 2"}) {
                const std::string file = "p" + std::to_string(files.size()) + ".txt";
                fs::create_directories(dir / "top" / "src" / folder / day);
                testsupport::WriteTextFile(dir / "top" / "src" / folder / day / file, "in " + folder + "\n");
                files.insert(file);
            }
        const auto made = row.qcli ? RunQcli(dir.path(), row.make) : Shell(dir.path(), row.make);
        ASSERT_EQ(made.status, 0) << made.output;
        const auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(Snapshot(dir / "out"), Snapshot(dir / "top")) << x.output;

        const auto r = RunQcli(dir.path(), "src.iso -f src -d " + ShellQuote(row.deleted));
        ASSERT_EQ(r.status, 0) << r.output;
        for (const auto& e : fs::recursive_directory_iterator(dir / "top" / "src" / row.deleted))
            files.erase(e.path().filename().string());
        std::set<std::string> apple;
        for (const auto& [folder, names] : AppleFolders(dir.path(), row.plus))
            for (const std::string& name : names)
                if (name.ends_with(".txt")) apple.insert(name);
        EXPECT_EQ(apple, files);
    }
}

// Hybrids of ISO 9660, Joliet (and UDF) and an Apple volume without Rock
// Ridge, as Mac mastering tools make them, open through the Apple volume:
// an empty file hidden from it, an empty file whose extension the volume's
// 31-character cut dropped, folders alike in their first 31 characters or
// but for case (which the volume renames), an accent HFS+ decomposes. Every
// entry is one entry: -x opens without warnings and brings out as many
// entries as Joliet lists (isoinfo), or UDF without Joliet (7z), and an add
// is saved in place and reaches that tree and ISO 9660.
TEST(ForeignImage, PcTreesBesideAnAppleVolumeWithoutRockRidgePairWithIt) {
    for (const char* tool : {"genisoimage", "xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    const std::vector<std::string> flags = {"win.flg:", "readme.txt", "Placeholder for the chapter draft one.txt:"};
    const std::vector<std::string> folders = {"Photos from the summer holiday 2025 - Italy/f.txt",
                                              "Photos from the summer holiday 2025 - Spain/f.txt", "Docs/f.txt",
                                              "docs/f.txt"};
    const struct {
        std::string make;
        std::vector<std::string> files;  // a trailing ':' makes an empty file
    } rows[] = {
        {"genisoimage -quiet -J -udf -hfs -hide-hfs win.flg -o src.iso top", flags},
        {"genisoimage -quiet -J -hfs -hide-hfs win.flg -o src.iso top", flags},
        {"genisoimage -quiet -J -hfs -o src.iso top", folders},
        {"xorriso -as mkisofs --norock -J -hfsplus -o src.iso top", {"Caf\u00e9/f.txt"}},
        // No Joliet: UDF names the PC's entries.
        {"genisoimage -quiet -udf -hfs -o src.iso top", flags},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        for (std::string file : row.files) {
            const bool empty = file.back() == ':';
            if (empty) file.pop_back();
            fs::create_directories((dir / "top" / file).parent_path());
            testsupport::WriteTextFile(dir / "top" / file, empty ? "" : "in " + file + "\n");
        }
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        const auto made = Shell(dir.path(), row.make + " >/dev/null");
        ASSERT_EQ(made.status, 0) << made.output;
        const auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_FALSE(Printed(x, "warning")) << x.output;
        auto out = Snapshot(dir / "out");
        out.erase("Desktop DB"), out.erase("Desktop DF");
        const bool joliet = row.make.find(" -J ") != std::string::npos;
        const std::string pcTree =
            joliet ? "isoinfo -J -f -i src.iso" : "timeout 60 7z l -slt -tudf src.iso | grep '^Path = '";
        auto pcPaths = OutputLines<std::set<std::string>>(dir.path(), pcTree);
        pcPaths.erase("Path = src.iso");
        EXPECT_EQ(out.size(), pcPaths.size()) << x.output;

        const auto r = RunQcli(dir.path(), "src.iso -a add.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(OutputLines<std::set<std::string>>(dir.path(), pcTree).contains(joliet ? "/add.txt" : "Path = add.txt"));
        EXPECT_TRUE(Printed(Shell(dir.path(), "isoinfo -f -i src.iso"), "/ADD.TXT"));
    }
}

namespace {

// The files of the Apple volume of src.iso as hls lists them, by path from
// its root ("Docs/a.txt"), the Finder's desktop files left out.
std::set<std::string> HfsPaths(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& [folder, names] : AppleFolders(dir, false)) {
        const std::string at = folder == ":" ? "" : folder.substr(1, folder.size() - 2);
        for (const std::string& name : names)
            if (name != "Desktop DB" && name != "Desktop DF") out.insert(at.empty() ? name : at + "/" + name);
    }
    return out;
}

// The paths of src.iso's Joliet tree, without the leading '/'.
std::set<std::string> JolietPaths(const fs::path& dir) {
    std::set<std::string> out;
    for (const std::string& path : IsoinfoPaths(dir, "-J")) out.insert(path.substr(1));
    return out;
}

// What 7z extracts of src.iso's UDF volume; the ones genisoimage makes
// beside HFS draw a complaint of their headers, but are read whole.
std::map<std::string, std::string> UdfFilesOfMacHybrid(const fs::path& dir) {
    const fs::path out = dir / "udf-extract";
    fs::remove_all(out);
    const auto r = Shell(dir, "timeout 120 7z x -tudf -y -o" + ShellQuote(out.string()) + " src.iso >/dev/null");
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.output;
    return Snapshot(out);
}

}  // namespace

// PC/Mac hybrids without Rock Ridge (Joliet or UDF or both, and HFS),
// opened through the Apple volume, whose names are not Joliet's: folders
// one to HFS but for case, which HFS renames onto a real name ("docs" is
// HFS's "docs_", the real "docs_" its "docs__"), and two empty files alike in
// their first 31 characters, which nothing but the order of the trees tells
// apart. Each entry is extracted once, with no warning; the folders pair by
// what they hold, so deleting one removes exactly it from every tree, and an
// add is saved. The two empty files stay one entry of each tree: their HFS
// and Joliet names each come out once, and an add keeps every tree as it
// was but for the added file.
TEST(ForeignImage, JolietPairsBesideTheAppleVolumeByProofNeverByOrder) {
    for (const char* tool : {"genisoimage", "isoinfo", "hls", "7z"}) REQUIRE_TOOL(tool);
    const std::vector<std::string> folders = {"Docs/a.txt", "docs/b.txt", "docs_/c.txt"};
    const std::vector<std::string> empties = {"Placeholder for the chapter draft one.txt:",
                                              "Placeholder for the chapter draft two.txt:", "readme.txt"};
    const struct {
        std::string make;
        std::vector<std::string> files;  // a trailing ':' makes an empty file
        std::string deleted;             // the file whose folder is deleted
    } rows[] = {
        {"genisoimage -quiet -J -hfs -o src.iso top", folders, "b.txt"},
        {"genisoimage -quiet -J -udf -hfs -o src.iso top", folders, "c.txt"},
        {"genisoimage -quiet -udf -hfs -o src.iso top", folders, "b.txt"},
        {"genisoimage -quiet -J -hfs -o src.iso top", empties, ""},
        {"genisoimage -quiet -J -udf -hfs -o src.iso top", empties, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make + " " + row.files.front());
        ScratchDir dir;
        for (std::string file : row.files) {
            const bool empty = file.back() == ':';
            if (empty) file.pop_back();
            fs::create_directories((dir / "top" / file).parent_path());
            testsupport::WriteTextFile(dir / "top" / file, empty ? "" : "in " + file + "\n");
        }
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        const bool udf = row.make.find("-udf") != std::string::npos;
        const bool hasJoliet = row.make.find(" -J ") != std::string::npos;
        ASSERT_EQ(Shell(dir.path(), row.make + " >/dev/null").status, 0);
        const std::set<std::string> joliet = hasJoliet ? JolietPaths(dir.path()) : std::set<std::string>(),
                                    hfs = HfsPaths(dir.path());

        // Each entry once, under the Apple name the tree is read by, its
        // own bytes in it; an entry only Joliet can tell apart under its
        // Joliet name.
        const auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_FALSE(Printed(x, "warning")) << x.output;
        auto out = Snapshot(dir / "out");
        out.erase("Desktop DB"), out.erase("Desktop DF");
        std::set<std::string> expected = hfs;
        for (const auto& [path, what] : out)
            if (what.starts_with("f ") && !hfs.contains(path)) {
                EXPECT_TRUE(joliet.contains(path)) << path;
                expected.insert(path);
            }
        for (const std::string& path : hfs)
            if (const size_t slash = path.find('/'); slash != std::string::npos) expected.insert(path.substr(0, slash));
        std::set<std::string> extracted;
        for (const auto& [path, what] : out) {
            extracted.insert(path);
            const std::string name = fs::path(path).filename().string();
            if (what != "f 0 " + std::to_string(Fnv1a({})) && what.starts_with("f ")) {
                const auto source = std::find_if(row.files.begin(), row.files.end(),
                                                 [&](const std::string& f) { return f.ends_with("/" + name) || f == name; });
                ASSERT_NE(source, row.files.end()) << path;
                EXPECT_EQ(testsupport::ReadTextFile(dir / "out" / path), "in " + *source + "\n") << path;
            }
        }
        EXPECT_EQ(extracted, expected) << x.output;

        std::set<std::string> jolietAfter = joliet, hfsAfter = hfs;
        std::map<std::string, std::string> udfAfter = udf ? UdfFilesOfMacHybrid(dir.path()) : std::map<std::string, std::string>();
        if (!row.deleted.empty()) {
            // The folder the Apple volume names as it holds the file.
            std::string folder;
            for (const std::string& path : hfs)
                if (path.ends_with("/" + row.deleted)) folder = path.substr(0, path.find('/'));
            ASSERT_FALSE(folder.empty());
            const auto d = RunQcli(dir.path(), "src.iso -d " + ShellQuote(folder));
            ASSERT_EQ(d.status, 0) << d.output;
            std::erase_if(jolietAfter, [&](const std::string& p) {
                return p.ends_with("/" + row.deleted) || joliet.contains(p + "/" + row.deleted);
            });
            std::erase_if(hfsAfter, [&](const std::string& p) { return p == folder || p.starts_with(folder + "/"); });
            const auto udfBefore = udfAfter;
            std::erase_if(udfAfter, [&](const auto& entry) {
                return entry.first.ends_with("/" + row.deleted) || udfBefore.contains(entry.first + "/" + row.deleted);
            });
            if (hasJoliet) {
                EXPECT_EQ(JolietPaths(dir.path()), jolietAfter);
            }
            EXPECT_EQ(HfsPaths(dir.path()), hfsAfter);
            if (udf) {
                EXPECT_EQ(UdfFilesOfMacHybrid(dir.path()), udfAfter);
            }
        }
        const auto a = RunQcli(dir.path(), "src.iso -a add.txt");
        ASSERT_EQ(a.status, 0) << a.output;
        jolietAfter.insert("add.txt");
        hfsAfter.insert("add.txt");
        if (hasJoliet) {
            EXPECT_EQ(JolietPaths(dir.path()), jolietAfter);
        }
        EXPECT_EQ(HfsPaths(dir.path()), hfsAfter);
        if (udf) {
            udfAfter["add.txt"] = Snapshot(dir.path()).at("add.txt");
            EXPECT_EQ(UdfFilesOfMacHybrid(dir.path()), udfAfter);
        }
    }
}

// An empty file hidden from the Apple volume the tree is read from lives in
// ISO 9660 (as WIN.FLG) and in Joliet and UDF (as win.flg), with or without
// either: it is one file, whichever tree names it. -x brings it out once,
// under its PC name, beside readme.txt; an add is saved in place; a delete
// takes it off every tree that held it and leaves the Apple volume as it was.
TEST(ForeignImage, AFileHiddenFromTheAppleVolumeIsOneFileOfEveryPcTree) {
    for (const char* tool : {"genisoimage", "isoinfo", "hls", "7z"}) REQUIRE_TOOL(tool);
    for (const char* make : {"genisoimage -quiet -udf -hfs -hide-hfs win.flg -o src.iso top",
                             "genisoimage -quiet -J -udf -hfs -hide-hfs win.flg -o src.iso top",
                             "genisoimage -quiet -J -hfs -hide-hfs win.flg -o src.iso top"}) {
        SCOPED_TRACE(make);
        ScratchDir dir;
        fs::create_directories(dir / "top");
        testsupport::WriteTextFile(dir / "top" / "win.flg", "");
        testsupport::WriteTextFile(dir / "top" / "readme.txt", "a\n");
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        ASSERT_EQ(Shell(dir.path(), std::string(make) + " >/dev/null").status, 0);
        fs::copy_file(dir / "src.iso", dir / "made.iso");
        const bool joliet = std::string(make).find(" -J ") != std::string::npos;
        const bool udf = std::string(make).find(" -udf ") != std::string::npos;
        const std::set<std::string> none;
        const std::map<std::string, std::string> noFiles;
        const auto iso = IsoinfoPaths(dir.path(), "");
        const auto jolietPaths = joliet ? JolietPaths(dir.path()) : none;
        const auto udfFiles = udf ? UdfFilesOfMacHybrid(dir.path()) : noFiles;
        const auto hfs = HfsPaths(dir.path());
        ASSERT_TRUE(iso.contains("/WIN.FLG;1") && !hfs.contains("win.flg"));
        ASSERT_TRUE(!joliet || jolietPaths.contains("win.flg"));
        ASSERT_TRUE(!udf || udfFiles.contains("win.flg"));

        const auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_FALSE(Printed(x, "warning")) << x.output;
        auto out = Snapshot(dir / "out");
        out.erase("Desktop DB"), out.erase("Desktop DF");
        auto top = Snapshot(dir / "top");
        EXPECT_EQ(out, top) << x.output;

        const auto a = RunQcli(dir.path(), "src.iso -a add.txt");
        ASSERT_EQ(a.status, 0) << a.output;
        EXPECT_FALSE(Printed(a, "warning") || Printed(a, "damaged")) << a.output;
        auto isoAfter = IsoinfoPaths(dir.path(), "");
        EXPECT_EQ(isoAfter.erase("/ADD.TXT;1") + isoAfter.erase("/ADD.TXT"), 1u);
        EXPECT_EQ(isoAfter, iso);
        if (joliet) {
            auto after = JolietPaths(dir.path());
            EXPECT_EQ(after.erase("add.txt"), 1u);
            EXPECT_EQ(after, jolietPaths);
        }
        if (udf) {
            auto after = UdfFilesOfMacHybrid(dir.path());
            EXPECT_EQ(after.erase("add.txt"), 1u);
            EXPECT_EQ(after, udfFiles);
        }
        auto hfsAfter = HfsPaths(dir.path());
        EXPECT_EQ(hfsAfter.erase("add.txt"), 1u);
        EXPECT_EQ(hfsAfter, hfs);

        fs::copy_file(dir / "made.iso", dir / "src.iso", fs::copy_options::overwrite_existing);
        const auto d = RunQcli(dir.path(), "src.iso -d win.flg");
        ASSERT_EQ(d.status, 0) << d.output;
        EXPECT_FALSE(Printed(d, "warning") || Printed(d, "damaged")) << d.output;
        auto isoLeft = iso;
        isoLeft.erase("/WIN.FLG;1");
        EXPECT_EQ(IsoinfoPaths(dir.path(), ""), isoLeft);
        if (joliet) {
            auto left = jolietPaths;
            left.erase("win.flg");
            EXPECT_EQ(JolietPaths(dir.path()), left);
        }
        if (udf) {
            auto left = udfFiles;
            left.erase("win.flg");
            EXPECT_EQ(UdfFilesOfMacHybrid(dir.path()), left);
        }
        EXPECT_EQ(HfsPaths(dir.path()), hfs);
    }
}

// Empty folders (each holding one empty file) that the Apple volume takes
// for one name: its writers rename all but one ("_", "#N"), and a rename may
// be another folder's real name ("docs" is genisoimage's "docs_", the real
// "docs_" its "docs__"; qcli's "docs#1" may be real). Nothing but the
// writers' forms and what the folders hold tells which is which: -x brings
// out the tree the image is read by, each file once in its own folder, and
// the delete of "docs_" takes exactly that folder off the Apple volume and
// every PC tree, the others left with their own files.
TEST(ForeignImage, EmptyFoldersAnAppleWriterRenamedPairByItsFormsNotTheirNames) {
    for (const char* tool : {"genisoimage", "isoinfo", "hls", "7z"}) REQUIRE_TOOL(tool);
    const std::vector<std::string> folders = {"Docs/a.txt", "docs/b.txt", "docs_/c.txt"};
    const std::vector<std::string> numbered = {"Docs/a.txt", "docs/b.txt", "docs_/c.txt", "docs#1/d.txt"};
    // ISO 9660 numbers "readme" "READM000": the digits take the end of the
    // 8.3 cut.
    const std::vector<std::string> cut = {"README/a.txt", "readme/b.txt", "docs_/c.txt"};
    const struct {
        std::string make;  // qcli's arguments, else a tool's command
        bool qcli, plus;
        std::string pc;  // the isoinfo option of the tree beside the Apple volume
        std::vector<std::string> files;
    } rows[] = {
        {"genisoimage -quiet -R -J -hfs -o src.iso top", false, false, "-R", folders},
        {"genisoimage -quiet -J -hfs -o src.iso top", false, false, "-J", folders},
        {"genisoimage -quiet -J -hfs -o src.iso top", false, false, "-J", cut},
        {"src.iso -ar -ah -a top/src", true, false, "-R", numbered},
        {"src.iso -ar -ah+ -a top/src", true, true, "-R", numbered},
        // Without Rock Ridge, Joliet's writer numbers names alike but for
        // case too ("docs_1"): neither tree holds "docs".
        {"src.iso -aj -ah -a top/src", true, false, "-J", numbered},
        {"src.iso -aj -au -ah+ -a top/src", true, true, "-J", numbered},
    };
    // "folder/file" for each file the Apple volume holds.
    const auto appleFiles = [](const fs::path& dir, bool plus) {
        std::set<std::string> out;
        for (const auto& [listed, names] : AppleFolders(dir, plus)) {
            std::string folder = listed;
            while (!folder.empty() && folder.back() == ':') folder.pop_back();
            const std::string last = folder.substr(folder.find_last_of(":/") + 1);
            for (const std::string& name : names)
                if (name.ends_with(".txt")) out.insert(last + "/" + name);
        }
        return out;
    };
    // Plain ISO 9660 identifiers without their versions.
    const auto pcPaths = [](const fs::path& dir, const std::string& option) {
        std::set<std::string> out;
        for (std::string path : IsoinfoPaths(dir, option)) {
            if (option.empty() && path.ends_with(";1")) path.resize(path.size() - 2);
            out.insert(path.substr(1));
        }
        return out;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make + " " + row.files.front());
        ScratchDir dir;
        for (const std::string& file : row.files) {
            fs::create_directories((dir / "top" / "src" / file).parent_path());
            testsupport::WriteTextFile(dir / "top" / "src" / file, "");
        }
        const auto made = row.qcli ? RunQcli(dir.path(), row.make) : Shell(dir.path(), row.make + " >/dev/null");
        ASSERT_EQ(made.status, 0) << made.output;
        const std::set<std::string> pc = pcPaths(dir.path(), row.pc), apple = appleFiles(dir.path(), row.plus);
        ASSERT_EQ(apple.size(), row.files.size()) << testing::PrintToString(apple);

        // Read from Rock Ridge, the tree is Rock Ridge's; read from HFS,
        // HFS's names, the ISO 9660 tree's folders one with them.
        std::set<std::string> read;
        if (row.pc == "-R") {
            read = pc;
        } else {
            for (const std::string& file : apple) read.insert("src/" + file), read.insert("src/" + file.substr(0, file.find('/')));
            read.insert("src");
        }
        const std::set<std::string> iso = pcPaths(dir.path(), "");
        const auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        std::set<std::string> extracted;
        for (const auto& [path, what] : Snapshot(dir / "out"))
            if (path.starts_with("src")) extracted.insert(path);
        EXPECT_EQ(extracted, read) << x.output;

        // The file in the folder deleted, as the tree read names it; the
        // folders holding it leave every tree.
        std::string gone;
        for (const std::string& path : read)
            if (path.starts_with("src/docs_/")) gone = path.substr(std::string("src/docs_/").size());
        ASSERT_FALSE(gone.empty());
        const auto d = RunQcli(dir.path(), "src.iso -f src -d docs_");
        ASSERT_EQ(d.status, 0) << d.output;
        const auto without = [](std::set<std::string> paths, const std::string& file) {
            std::string folder;
            for (const std::string& path : paths)
                if (path.ends_with("/" + file)) folder = path.substr(0, path.size() - file.size() - 1);
            std::erase_if(paths, [&](const std::string& path) { return path == folder || path.starts_with(folder + "/"); });
            return paths;
        };
        std::set<std::string> appleAfter = apple;
        std::erase_if(appleAfter, [&](const std::string& file) { return file.ends_with("/" + gone); });
        std::string isoGone = gone;
        for (char& ch : isoGone) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(pcPaths(dir.path(), ""), without(iso, isoGone));
        EXPECT_EQ(appleFiles(dir.path(), row.plus), appleAfter);
        EXPECT_EQ(pcPaths(dir.path(), row.pc), without(pc, gone));
    }
}
