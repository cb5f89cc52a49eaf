// New images with an HFS or HFS+ volume, read back by programs we did not
// write: hfsutils (hmount, hcopy), sleuthkit (mmls, fls, ifind, icat) and 7z,
// and by our own B-tree check.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "containers/iso_file.h"
#include "imagemodel/hfs_tree_writer.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/output_control.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/hfs_fixtures.h"
#include "tests/volumefs/hfs_tree_check.h"
#include "tests/volumefs/iso_write_support.h"
#include "tests/volumefs/write_fault_file.h"
#include "platform/mac_roman.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using namespace isowritetest;

namespace {

// With 16 prefixes in rotation this gives each prefix 18 or 19 names, since 300 is 18 * 16 + 12.
// Sampling by position in HFSPlusHybridReadBySleuthkitAnd7z also rests on this count.
constexpr int kFolderNames = 300;

// Puts names into one Unicode form so that they compare bytewise: composed for the maps of
// FilesBelow, decomposed for a lookup in an HFS+ catalog. For example "\xC3\xA9" (é) stays two
// bytes composed and becomes "e\xCC\x81" decomposed.
std::string Normalized(const std::string& utf8, bool decomposed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n =
        decomposed ? icu::Normalizer2::getNFDInstance(status) : icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(utf8), status);
    std::string text;
    out.toUTF8String(text);
    return U_SUCCESS(status) ? text : utf8;
}

// A folder of 300 names whose orders differ between byte, case-folding and
// Mac Roman comparisons, beside a larger file, an empty one and a deeper
// folder.
fs::path MakeSource(const ScratchDir& dir) {
    const fs::path root = dir / "src";
    // "[", "^" and "_" lie between "Z" and "a" in ASCII, so whether they sort before or after a
    // letter depends on how case is folded. The accented letters have a Mac Roman order unlike
    // that of their UTF-8 bytes, and the empty prefix lets a name begin with its "M" or "m".
    const char* const leads[] = {"_", "[", "^", "~", "", "A", "a", "Z", "z", "\xC3\xA9", "\xC3\x89", "\xC3\xBC",
                                 "\xC3\x98", "\xC3\xA5", "-", "b"};
    fs::create_directories(root / "names");
    for (int i = 0; i < kFolderNames; ++i) {
        // The number keeps the names distinct even when case is ignored. For i = 5 the name is
        // "AMixed5" plus the accented tail of the next line, for i = 6 it is "amIXED6".
        std::string name = std::string(leads[i % 16]) + (i % 3 ? "Mixed" : "mIXED") + std::to_string(i);
        if (i % 5 == 0) name += "\xC3\xA8";
        WriteText(root / "names" / name, "file " + std::to_string(i) + "\n");
    }
    fs::create_directories(root / "deep" / "er");
    std::vector<uint8_t> big(300000);
    // i * 13 alone repeats every 256 bytes, which would make all sectors alike. The i / 509 term
    // shifts the pattern, so sector 0 begins with 0 and sector 1 (i = 2048) with 4, and swapped
    // neighbouring sectors show up in a comparison. The size is no multiple of 512 either, so the
    // last block is partly filled.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13 + i / 509);
    testsupport::WriteFileBytes(root / "deep" / "er" / "big.bin", big);
    WriteText(root / "deep" / "empty", "");
    WriteText(root / "top.txt", "top\n");
    return root;
}

// Every file below root by "/"-path (NFC), with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Folders are left out, so an empty or surplus folder makes no difference to the
        // comparisons built on this map.
        if (!e.is_regular_file()) continue;
        const auto bytes = ReadFileBytes(e.path());
        // The leading "/" gives keys such as "/deep/er/big.bin", the shape used for
        // VolumeSummary::files. Composing the name lets a tree extracted with decomposed names
        // equal the source.
        out[Normalized("/" + fs::relative(e.path(), root).string(), false)] = std::string(bytes.begin(), bytes.end());
    }
    return out;
}

// Makes an image with Joliet and exactly one of the two Apple volumes. The callers take an empty
// path as a failed save and stop there.
fs::path WriteHybrid(const ScratchDir& dir, const fs::path& source, bool plus, const std::string& file) {
    Switches s{"hybrid"};
    s.joliet = true;
    auto c = MakeImage(s, source);
    if (plus) c->hfsPlusOn = true;
    else c->hfsOn = true;
    return Save(*c, dir.path(), file);
}

// Checks that the Apple partition map describes the image without gaps, in 512-byte blocks: the
// map at 1 to 43, the volume from 44 (sector 11, as 44 * 512 = 11 * 2048) and 16 free blocks at
// the end. In an image of 4000 blocks the volume is 3940 long and the free space starts at 3984.
void ExpectMap(const fs::path& image) {
    const std::string mmls = Tool("mmls " + ShellQuote(image.string()));
    const uint64_t blocks = fs::file_size(image) / 512;
    std::istringstream lines(mmls);
    std::map<std::string, std::pair<uint64_t, uint64_t>> entries;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string slot, kind, description;
        uint64_t start = 0, end = 0, length = 0;
        // Heading lines of mmls fail to parse as numbers and drop out here. The rows for the
        // tables themselves and for unallocated space are skipped by their kind, which leaves the
        // real partitions.
        if (fields >> slot >> kind >> start >> end >> length >> description && kind != "Meta" && kind != "-------")
            entries[description] = {start, length};
    }
    // A partition missing from the listing is created by operator[] as a pair of zeros, so it
    // fails the comparison and the listing is printed.
    EXPECT_EQ(entries["Apple_partition_map"], std::make_pair(uint64_t(1), uint64_t(43))) << mmls;
    EXPECT_EQ(entries["Apple_HFS"], std::make_pair(uint64_t(44), blocks - 16 - 44)) << mmls;
    EXPECT_EQ(entries["Apple_Free"], std::make_pair(blocks - 16, uint64_t(16))) << mmls;
}

}  // namespace

TEST(HFSWrite, HFSHybridReadByHfsutilsFileByFile) {
    for (const char* tool : {"hmount", "hcopy", "mmls", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path image = WriteHybrid(dir, source, false, "hfs.iso");
    ASSERT_FALSE(image.empty());
    ExpectMap(image);
    const hfstest::VolumeSummary v = hfstest::CheckWrittenVolume(image);
    EXPECT_FALSE(v.plus);
    const auto files = FilesBelow(source);
    // Only the number of files is compared here; their names and bytes are compared below with
    // what hcopy extracts.
    EXPECT_EQ(v.files.size(), files.size());

    // Each file by its own name, through hfsutils' search of the catalog; the
    // source's file names are unique across its folders.
    fs::create_directories(dir / "out");
    // hfsutils remembers the mounted volume in a file in the home directory, so HOME points into
    // the scratch folder to keep this state apart from the user's own and from other tests.
    std::string script = "export HOME=" + ShellQuote(dir.path().string()) + " && hmount " + ShellQuote(image.string()) +
                         " >/dev/null && hcopy -r";
    std::map<std::string, std::string> expected;
    for (const auto& [path, bytes] : files) {
        std::string hfsPath;
        // The HFS catalog holds Mac Roman names, so the path must be converted before hcopy can
        // find it. "/deep/er/big.bin" becomes ":deep:er:big.bin", whose leading colon makes it
        // relative to the volume's root, the current folder after hmount.
        ASSERT_TRUE(platform::Utf8ToMacRoman(path, hfsPath)) << path;
        for (char& ch : hfsPath)
            if (ch == '/') ch = ':';
        script += " " + ShellQuote(hfsPath);
        // hcopy puts all files into one flat folder, so the key is only the part after the last
        // colon, still in Mac Roman.
        expected[hfsPath.substr(hfsPath.rfind(':') + 1)] = bytes;
    }
    const auto run = RunCommand(script + " " + ShellQuote((dir / "out").string() + "/") + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::string> copied;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        const auto bytes = ReadFileBytes(e.path());
        copied[e.path().filename().string()] = std::string(bytes.begin(), bytes.end());
    }
    // Comparing whole maps catches a missing, an additional and an altered file alike.
    EXPECT_EQ(copied, expected);
    // The ISO 9660 side still lists the same tree.
    EXPECT_NE(Tool("isoinfo -J -f -i " + ShellQuote(image.string())).find("/deep/er/big.bin"), std::string::npos);
}

TEST(HFSWrite, HFSPlusHybridReadBySleuthkitAnd7z) {
    for (const char* tool : {"mmls", "tsk_recover", "ifind", "icat", "7z"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path image = WriteHybrid(dir, source, true, "hfsplus.iso");
    ASSERT_FALSE(image.empty());
    ExpectMap(image);
    const hfstest::VolumeSummary v = hfstest::CheckWrittenVolume(image);
    EXPECT_TRUE(v.plus);
    const auto files = FilesBelow(source);
    EXPECT_EQ(v.files.size(), files.size());

    // Every file by name through sleuthkit's walk of the catalog, and one of
    // each leading character found by its decomposed path through its search.
    const std::string img = ShellQuote(image.string());
    // The volume starts at block 44 of the image, hence -o 44. The option -e recovers allocated
    // files too, where the default is deleted ones only.
    Tool("tsk_recover -e -o 44 " + img + " " + ShellQuote((dir / "tsk").string()));
    for (const char* meta : {"$AllocationFile", "$ExtentsFile", "$CatalogFile", "$BadBlockFile", "$StartupFile",
                             "$AttributesFile"})
        fs::remove(dir / "tsk" / meta);
    // tsk_recover makes no empty files.
    auto nonEmpty = files;
    std::erase_if(nonEmpty, [](const auto& entry) { return entry.second.empty(); });
    EXPECT_EQ(FilesBelow(dir / "tsk"), nonEmpty);
    std::string script = "true";
    int n = 0;
    std::map<std::string, fs::path> copied;
    for (const auto& [path, bytes] : files) {
        // Files outside "names" are always taken, and of those inside every twentieth in sorted
        // order. That makes 15 of the 300 names plus big.bin, empty and top.txt, 18 lookups in
        // all. The counter advances only for files in "names", because && stops before n++ for the
        // others.
        if (path.rfind("/names/", 0) == 0 && n++ % 20 != 0) continue;
        // The size is read before the path is added, so the outputs are numbered icat0, icat1 and
        // so on without clashes, whatever characters the source name has.
        const fs::path out = dir / ("icat" + std::to_string(copied.size()));
        copied[path] = out;
        // ifind turns the path into a catalog ID and icat reads the file by that ID. The name is
        // passed decomposed since HFS+ stores it so. Joined by &&, the first icat to fail ends the
        // script and gives the status checked below.
        script += " && icat -o 44 " + img + " $(ifind -o 44 -n " + ShellQuote(Normalized(path, true)) + " " + img +
                  ") > " + ShellQuote(out.string());
    }
    const auto run = RunCommand(script + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const auto& [path, out] : copied) {
        const auto bytes = ReadFileBytes(out);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), files.at(path)) << path;
    }

    // 7z's extraction equals the source, names compared composed.
    Tool("7z x -thfs -y -o" + ShellQuote((dir / "x").string()) + " " + img);
    std::vector<fs::path> roots;
    for (const auto& e : fs::directory_iterator(dir / "x")) roots.push_back(e.path());
    // The files lie below a folder for the volume, which has to be stripped before comparing. The
    // assertion also guards roots.front(), which needs a non-empty vector.
    ASSERT_EQ(roots.size(), 1u) << "one volume folder";
    EXPECT_EQ(FilesBelow(roots.front()), files);
}

TEST(HFSWrite, RefusedBeforeAnyFileIsMade) {
    ScratchDir dir;
    fs::create_directories(dir / "small");
    WriteText(dir / "small" / "a.txt", "a\n");
    fs::create_directories(dir / "large");
    // 48 MiB of HFS allocation blocks of 1024 bytes cannot be addressed with
    // room to spare; sparse, so nothing is read before the refusal.
    WriteText(dir / "large" / "sparse.bin", "");
    // 49 << 20 is 51380224 bytes, or 50176 blocks of 1024. The same file is used at the end to
    // show that HFS+ takes this size.
    fs::resize_file(dir / "large" / "sparse.bin", 49u << 20);
    struct Case {
        const char* name;
        const char* source;
        bool hfs, plus, bin;
        int expected;
    };
    // Each case has a single reason to be refused: the bin cases use the small folder, and the
    // large one is not written as bin.
    const Case cases[] = {
        {"hfs to bin", "small", true, false, true, kErrInvalidDiskFormat},
        {"hfs+ to bin", "small", false, true, true, kErrInvalidDiskFormat},
        {"hfs of 49 MiB", "large", true, false, false, kErrHfsVolumeTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Switches s{c.name};
        s.bin = c.bin;
        auto control = MakeImage(s, dir / c.source);
        control->hfsOn = c.hfs;
        control->hfsPlusOn = c.plus;
        const fs::path out = dir / "out" / "image.iso";
        fs::create_directories(out.parent_path());
        Recorder recorder;
        EXPECT_EQ(control->WriteImage(out.c_str(), RecordProgress, &recorder), c.expected);
        // The output has a folder to itself, so its being empty rules out a leftover temporary
        // file as well as the image. It also leaves the folder ready for the next case.
        EXPECT_TRUE(fs::is_empty(out.parent_path())) << "no file made";
    }
    // HFS+ has no such limit.
    auto control = MakeImage(Switches{"hfs+ large"}, dir / "large");
    control->hfsPlusOn = true;
    const fs::path image = Save(*control, dir.path(), "large.iso");
    ASSERT_FALSE(image.empty());
    const hfstest::VolumeSummary v = hfstest::CheckWrittenVolume(image);
    EXPECT_EQ(v.files.at("/sparse.bin").size, uint64_t(49) << 20);
}

TEST(HFSWrite, SaveAsKeepsBothForksAndTheFinderInformation) {
    for (const char* tool : {"genisoimage", "hmount", "hcopy"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    WriteText(src / "doc", "data fork\n");
    // genisoimage with --osx-double merges this companion into "doc" as its type, creator and
    // resource fork, so the original image has something in each part that the copy must keep.
    hfsfixtures::WriteAppleDouble(src / "._doc", "TEXTttxt", std::string(5000, 'R'));
    const fs::path original = dir / "r.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -hfs --osx-double -o " + ShellQuote(original.string()) + " " +
                         ShellQuote(src.string()) + " 2>&1").status, 0);
    // MacBinary carries both forks, type, creator, flags and dates.
    auto macBinary = [&](const fs::path& image) {
        return RunCommand("export HOME=" + ShellQuote(dir.path().string()) + " && hmount " +
                          ShellQuote(image.string()) + " >/dev/null && hcopy -m :doc - | od -An -tx1").output;
    };
    const std::string expected = macBinary(original);
    // A failed mount yields an empty string from macBinary, and two empty strings would compare
    // equal at the end. This check rules that out.
    ASSERT_FALSE(expected.empty());
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(original.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_TRUE(control.hfsOn);
    // Nothing is edited in this test, so the flag is set by hand.
    control.modified = true;
    const fs::path image = Save(control, dir.path(), "copy.iso");
    ASSERT_FALSE(image.empty());
    // The result is not needed, because the check adds test failures itself for the faults it
    // finds.
    hfstest::CheckWrittenVolume(image);
    EXPECT_EQ(macBinary(image), expected);
}

// An hformat volume, 512-byte blocks, no ISO 9660: Save As keeps it an Apple
// volume alone, and every file reads back through hfsutils.
TEST(HFSWrite, AnAppleOnlyImageIsSavedAsAppleOnly) {
    for (const char* tool : {"hformat", "hmount", "hcopy", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path volume = hfsfixtures::Hformat(dir / "vol.hfs", 2048, "Vol");
    std::string copies;
    for (int i = 1; i <= 12; ++i) {
        const fs::path file = dir / ("f" + std::to_string(i) + ".dat");
        // Sizes run from 777 to 9324 bytes, none a multiple of 512, and each file has its own
        // letter from "b" to "m". A wrong length or an extent of another file therefore shows in
        // the bytes read back.
        WriteText(file, std::string(size_t(i) * 777, char('a' + i)));
        copies += " && hcopy -r " + ShellQuote(file.string()) + " :";
    }
    // The status of the copies is saved before humount and returned afterwards; otherwise the
    // status of humount would hide a failed copy.
    ASSERT_EQ(hfsfixtures::Hfs(dir.path(), "hmount " + ShellQuote(volume.string()) + " >/dev/null" + copies +
                                               "; s=$?; humount; exit $s").status, 0);
    WriteText(dir / "added.txt", "added\n");
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(volume.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_TRUE(control.hfsOn);
    ASSERT_FALSE(control.iso9660On);
    ASSERT_EQ(control.root->AddHostPath((dir / "added.txt").c_str(), nullptr), 0);
    const fs::path image = Save(control, dir.path(), "copy.img");
    ASSERT_FALSE(image.empty());
    const hfstest::VolumeSummary v = hfstest::CheckWrittenVolume(image);
    // Twelve files copied in by hcopy and added.txt.
    EXPECT_EQ(v.files.size(), 13u);
    EXPECT_NE(RunCommand("isoinfo -d -i " + ShellQuote(image.string()) + " 2>&1").output.find("NOT in ISO 9660"),
              std::string::npos);
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        EXPECT_EQ(hfsfixtures::HcopyData(dir.path(), image, 0, ":" + name), std::string(size_t(i) * 777, char('a' + i)))
            << name;
    }
    EXPECT_EQ(hfsfixtures::HcopyData(dir.path(), image, 0, ":added.txt"), "added\n");
}

TEST(HFSWrite, EveryWriteOfTheSectionIsChecked) {
    ScratchDir dir;
    fs::create_directories(dir / "src" / "sub");
    WriteText(dir / "src" / "sub" / "a.txt", "a\n");
    WriteText(dir / "src" / "b.txt", std::string(5000, 'b'));
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "HFS+" : "HFS");
        // Count the section's writes, then fail each of them in turn.
        uint32_t writes = 0;
        // In round 0 writes is still 0, so the first half of the condition lets the loop start.
        // That round sets the count, and rounds 1 to writes follow: 8 writes would make 9 rounds.
        for (uint32_t failing = 0; failing == 0 || failing <= writes; ++failing) {
            auto c = MakeImage(Switches{"faults"}, dir / "src");
            c->hfsOn = !plus;
            c->hfsPlusOn = plus;
            QuarnellMemMgr allocator(c.get(), QuarnellMemMgr::kImageCapacity);
            ASSERT_EQ(allocator.ClaimAt(nullptr, 0, 20, false), 0);
            QuarnellFile file;
            ASSERT_TRUE(file.Create((dir / "out.iso").c_str()));
            WriteFaultStats stats;
            // The section writes through this wrapper instead of the file, so its writes can be
            // counted in round 0 and one of them failed in each later round.
            WriteFaultFile faulty(&file, failing, &stats);
            CorvinOuputControl out(c.get(), nullptr, nullptr);
            out.allocator = &allocator;
            out.sink = &faulty;
            out.newImage = 1;
            // The section is called directly rather than through WriteImage, so that the count
            // holds no writes of other parts of the image.
            const int rc = WriteHFSSection(*c, out);
            file.Close();
            if (failing == 0) {
                ASSERT_EQ(rc, 0);
                writes = stats.writes;
                // A very low count would let the later rounds pass while testing next to nothing.
                ASSERT_GT(writes, 5u);
            } else {
                // Shows that the chosen write was reached, so that the error code below is not
                // credited to a fault that never happened.
                EXPECT_TRUE(stats.failed);
                EXPECT_NE(rc, 0) << "write " << failing << " of " << writes << " failed unnoticed";
            }
        }
    }
}

TEST(HFSWrite, NamesOneToTheVolumeAreMadeUnique) {
    ScratchDir dir;
    fs::create_directories(dir / "src");
    const std::string longName(40, 'x');
    // One name to both volumes under case folding, one beyond HFS's 31 bytes,
    // and a name the numbering would pick first.
    const std::vector<std::string> names{"Readme", "README", "readme#1", longName + "a", longName + "b"};
    for (const std::string& name : names) WriteText(dir / "src" / name, name);
    struct Case {
        bool plus;
        std::set<std::string> names;  // besides the pair that differs in case
    };
    const std::string cut(31, 'x');
    // HFS+ keeps the long names whole. On HFS one is cut to 31 bytes, and the other to 29 so that
    // "#1" still fits within 31.
    const Case cases[] = {
        {true, {"/readme#1", "/" + longName + "a", "/" + longName + "b"}},
        {false, {"/readme#1", "/" + cut, "/" + cut.substr(0, 29) + "#1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plus ? "HFS+" : "HFS");
        const fs::path image = WriteHybrid(dir, dir / "src", c.plus, c.plus ? "plus.iso" : "hfs.iso");
        ASSERT_FALSE(image.empty());
        std::set<std::string> names;
        // The map belongs to the temporary returned by the check; bound directly to the loop's
        // range, it lives until the loop ends.
        for (const auto& [path, file] : hfstest::CheckWrittenVolume(image).files) names.insert(path);
        // The pair keeps one name as it is; the other takes the first number
        // free.
        const bool first = names.erase("/Readme") && names.erase("/README#2");
        const bool second = !first && names.erase("/README") && names.erase("/Readme#2");
        EXPECT_TRUE(first || second);
        // With the pair removed, only the names of the case may remain, so a surplus file fails
        // here too.
        EXPECT_EQ(names, c.names);
    }
}

TEST(HFSWrite, ALayoutBehindEarlierSessionsIsRefused) {
    ScratchDir dir;
    fs::create_directories(dir / "src");
    WriteText(dir / "src" / "a.txt", "a\n");
    auto c = MakeImage(Switches{"session"}, dir / "src");
    c->hfsPlusOn = true;
    QuarnellMemMgr allocator(c.get(), QuarnellMemMgr::kImageCapacity);
    CorvinOuputControl out(c.get(), nullptr, nullptr);
    out.allocator = &allocator;
    // The same call without a start sector succeeds in EveryWriteOfTheSectionIsChecked; a start of
    // 3000 stands for earlier sessions in front of the layout. No sink is set, as the refusal has
    // to come before any write.
    EXPECT_EQ(WriteHFSSection(*c, out, 3000), kErrHfsMultiSession);
    EXPECT_EQ(allocator.UsedSectors(), 0u) << "nothing laid out";
}
