// One file's data under a different name in each tree (a hard link whose
// names are hidden tree by tree), against files an Apple volume names from
// their Mac header: 7z, isoinfo and hfsutils read what qcli leaves.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "document/image_document.h"
#include "document/save_job.h"
#include "tests/qcli/mac_binary.h"
#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::MacBinary;
using qclitest::RunQcli;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace hardlinknames {

// Shell text run in `dir` with $HOME there (hfsutils keep the mounted
// volume in it), standard error joined to the output.
testsupport::CommandResult InDir(const fs::path& dir, const std::string& command) {
    return RunCommand("cd " + ShellQuote(dir.string()) + " && export HOME=$PWD && { " + command + " ; } 2>&1");
}

// The names of the files below `folder`, relative to it.
std::multiset<std::string> FilesBelow(const fs::path& folder) {
    std::multiset<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// The paths 7z lists in the image's HFS+ volume, below its root folder.
std::set<std::string> HfsPlusPaths(const fs::path& dir, const std::string& image) {
    std::istringstream lines(InDir(dir, "timeout 60 7z l -slt -thfs " + image + " | grep '^Path = '").output);
    std::set<std::string> paths;
    for (std::string line; std::getline(lines, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) paths.insert(line.substr(slash + 1));
    }
    return paths;
}

// An AppleDouble file, as a Mac puts one beside a file on other volumes
// ("._NAME"): its Finder information and its resource fork.
std::vector<uint8_t> AppleDouble(const char* typeCreator, const std::string& resource) {
    std::vector<uint8_t> out = {0, 5, 0x16, 0x07, 0, 2, 0, 0};
    out.resize(24, 0);
    const auto put32 = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (24 - 8 * b)));
    };
    out.push_back(0);
    out.push_back(2);
    const uint32_t info = 26 + 2 * 12;
    put32(9), put32(info), put32(32);
    put32(2), put32(info + 32), put32(uint32_t(resource.size()));
    out.insert(out.end(), typeCreator, typeCreator + 8);
    out.resize(out.size() + 24, 0);
    out.insert(out.end(), resource.begin(), resource.end());
    return out;
}

}  // namespace hardlinknames

using namespace hardlinknames;

// xorriso writes one file as README.TXT in Rock Ridge and Joliet and as
// "Read Me" (or also "Lisez-moi") in HFS+: each is a name the image holds,
// so -x writes every one, and deleting the PC name leaves the Mac ones with
// their bytes; so too once qcli saved the image, in place or as another.
TEST(HardLinkNames, ANameHiddenFromEachTreeStaysThatTreesOwn) {
    for (const char* tool : {"xorriso", "7z", "isoinfo"}) REQUIRE_TOOL(tool);
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of the read-me\n";
    const std::vector<std::vector<std::string>> rows = {{"Read Me"}, {"Read Me", "Lisez-moi"}};
    enum class Saved { No, InPlace, As };
    for (const std::vector<std::string>& macNames : rows) {
        for (const Saved saved : {Saved::No, Saved::InPlace, Saved::As}) {
            SCOPED_TRACE(testing::PrintToString(macNames) + (saved == Saved::No        ? " as xorriso wrote it"
                                                             : saved == Saved::InPlace ? " saved in place"
                                                                                       : " saved as another"));
            ScratchDir dir;
            fs::create_directories(dir / "src");
            testsupport::WriteTextFile(dir / "src/README.TXT", text);
            testsupport::WriteTextFile(dir / "src/notes.txt", "notes\n");
            std::string links, hidden;
            for (const std::string& name : macNames) {
                links += "ln src/README.TXT " + ShellQuote("src/" + name) + " && ";
                hidden += " " + ShellQuote("/" + name);
            }
            ASSERT_EQ(InDir(dir.path(), links + "timeout 60 xorriso -outdev x.iso -hardlinks on -hfsplus on -joliet on "
                                                "-map src / -hide hfsplus /README.TXT -- -hide iso_rr:joliet" +
                                                hidden + " -- -commit >/dev/null")
                          .status,
                      0);
            std::set<std::string> apple(macNames.begin(), macNames.end());
            apple.insert("notes.txt");
            ASSERT_EQ(HfsPlusPaths(dir.path(), "x.iso"), apple);

            // What qcli saved is what the next qcli opens.
            std::string image = "x.iso", pcListing = "/notes.txt\n";
            if (saved == Saved::InPlace) {
                testsupport::WriteTextFile(dir / "add.txt", "added\n");
                const auto r = RunQcli(dir.path(), "x.iso -a add.txt");
                ASSERT_EQ(r.status, 0) << r.output;
                apple.insert("add.txt");
                pcListing = "/add.txt\n" + pcListing;
            } else if (saved == Saved::As) {
                ImageDocument document;
                ASSERT_EQ(document.OpenOrNew((dir / "x.iso").string()), kErrSuccess);
                SaveJob save(document, SaveTarget::Iso, (dir / "y.iso").string());
                ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
                image = "y.iso";
            }
            ASSERT_EQ(HfsPlusPaths(dir.path(), image), apple);

            auto r = RunQcli(dir.path(), image + " -x out");
            ASSERT_EQ(r.status, 0) << r.output;
            std::multiset<std::string> extracted(apple.begin(), apple.end());
            extracted.insert("README.TXT");
            EXPECT_EQ(FilesBelow(dir / "out"), extracted);
            for (const std::string& name : macNames)
                EXPECT_EQ(testsupport::ReadTextFile(dir / "out" / name), text) << name;
            EXPECT_EQ(testsupport::ReadTextFile(dir / "out/README.TXT"), text);

            r = RunQcli(dir.path(), image + " -d README.TXT");
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(HfsPlusPaths(dir.path(), image), apple);
            for (const std::string& name : macNames)
                EXPECT_EQ(InDir(dir.path(), "timeout 60 7z e -thfs -so " + image + " " + ShellQuote("ISOIMAGE/" + name))
                              .output,
                          text);
            for (const char* tree : {"-R", "-J"}) {
                const std::string listed = InDir(dir.path(), std::string("isoinfo -f ") + tree + " -i " + image).output;
                EXPECT_EQ(listed, pcListing) << tree;
            }
        }
    }
}

// The names libisofs gives HFS+ entries (renamed to make them unique, each
// byte it cannot carry a '_') are the nodes' own: such an image lists each
// file once, with or without the locale that carries its characters, with
// or without Joliet (whose names would show the same '_').
TEST(HardLinkNames, NamesXorrisoMakesStillPair) {
    for (const char* tool : {"xorriso"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "src");
    const char* names[] = {"Café.txt", "Docs", "docs", "DOCS", "a:b.txt", "한국어 문서.txt", "Ångström", "ß straße"};
    std::multiset<std::string> expected;
    for (const char* name : names) {
        testsupport::WriteTextFile(dir / "src" / name, std::string("data of ") + name + "\n");
        expected.insert(name);
    }
    for (const char* options : {"LC_ALL=C.UTF-8 xorriso -joliet on", "LC_ALL=C xorriso -joliet on", "LC_ALL=C xorriso"}) {
        SCOPED_TRACE(options);
        fs::remove_all(dir / "out");
        fs::remove(dir / "n.iso");
        ASSERT_EQ(InDir(dir.path(), std::string("timeout 60 env ") + options +
                                        " -outdev n.iso -hfsplus on -map src / -commit >/dev/null")
                      .status,
                  0);
        const auto r = RunQcli(dir.path(), "n.iso -x out");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(FilesBelow(dir / "out"), expected);
        for (const char* name : names)
            EXPECT_EQ(testsupport::ReadTextFile(dir / "out" / name), std::string("data of ") + name + "\n") << name;
    }
}

// Files genisoimage names in HFS from their MacBinary header (a name that
// is not their Rock Ridge name), or from AppleDouble files beside them, are
// one file each, in the image it made and in the HFS+ image a Save As makes
// of it, which keeps the Mac names: -x writes each once, and a Save As back
// to HFS gives each Mac file both forks, type and creator as hcopy -m read
// them first.
TEST(HardLinkNames, MacHeaderNamesStayPairedThroughHfsPlus) {
    for (const char* tool : {"genisoimage", "hmount", "hcopy", "7z"}) REQUIRE_TOOL(tool);
    struct MacFile {
        const char* file;
        const char* macName;
        const char* typeCreator;
        std::string data, resource;
    };
    const MacFile files[] = {
        {"Doc.bin", "Doc", "TEXTMYAP", std::string(600, 'd'), std::string(300, 'r')},
        {"Notes.bin", "Meeting notes", "TEXTMYAP", std::string(550, 'n'), std::string(300, 's')},
        {"Plain.bin", "Plain file", "????????", std::string(700, 'p'), ""},
    };
    for (const bool macBinary : {true, false}) {
        SCOPED_TRACE(macBinary ? "--macbin" : "--osx-double");
        ScratchDir dir;
        fs::create_directories(dir / "src");
        // The name the file has outside the Mac: its own, or the Mac's.
        const auto fileName = [&](const MacFile& f) { return std::string(macBinary ? f.file : f.macName); };
        for (const MacFile& f : files) {
            if (macBinary) {
                testsupport::WriteFileBytes(dir / "src" / f.file, MacBinary(f.macName, f.typeCreator, f.data, f.resource));
            } else {
                testsupport::WriteTextFile(dir / "src" / f.macName, f.data);
                testsupport::WriteFileBytes(dir / "src" / ("._" + std::string(f.macName)),
                                            AppleDouble(f.typeCreator, f.resource));
            }
        }
        ASSERT_EQ(InDir(dir.path(), std::string("genisoimage -quiet -R -J -hfs ") +
                                        (macBinary ? "--macbin" : "--osx-double") + " -o m.iso src")
                      .status,
                  0);

        const auto macFile = [&](const std::string& image, const std::string& name) {
            const std::string mac =
                InDir(dir.path(), "hmount " + image + " >/dev/null && hcopy -m ':" + name + "' -; humount >/dev/null")
                    .output;
            // Type and creator, both forks' lengths, the forks.
            return mac.size() < 128 ? mac : mac.substr(65, 8) + mac.substr(83, 8) + mac.substr(128);
        };
        const auto saveAs = [&](const std::string& from, const std::string& to, bool plus) {
            ImageDocument document;
            ASSERT_EQ(document.OpenOrNew((dir / from).string()), kErrSuccess);
            ASSERT_TRUE(document.SetFileSystem(FileSystemSwitch::HfsPlus, plus));
            ASSERT_TRUE(document.SetFileSystem(FileSystemSwitch::Hfs, !plus));
            SaveJob save(document, SaveTarget::Iso, (dir / to).string());
            ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        };
        const auto extractsEachOnce = [&](const std::string& image) {
            fs::remove_all(dir / "out");
            const auto r = RunQcli(dir.path(), image + " -x out");
            EXPECT_EQ(r.status, 0) << r.output;
            const std::multiset<std::string> out = FilesBelow(dir / "out");
            for (const MacFile& f : files) {
                EXPECT_EQ(out.count(fileName(f)), 1u) << image << ": " << fileName(f) << "\n" << r.output;
                EXPECT_EQ(testsupport::ReadTextFile(dir / "out" / fileName(f)), f.data) << image << ": " << fileName(f);
                if (!fileName(f).starts_with(f.macName)) {
                    EXPECT_EQ(out.count(f.macName), 0u) << image << ": " << f.macName << " twice\n" << r.output;
                }
            }
        };

        extractsEachOnce("m.iso");
        saveAs("m.iso", "p.iso", true);
        // The HFS+ volume keeps the names the Mac header gave.
        const std::set<std::string> plusPaths = HfsPlusPaths(dir.path(), "p.iso");
        EXPECT_TRUE(plusPaths.contains("Meeting notes") && plusPaths.contains("Plain file"))
            << testing::PrintToString(plusPaths);
        extractsEachOnce("p.iso");
        saveAs("p.iso", "h.iso", false);
        extractsEachOnce("h.iso");
        // A name that begins with its Mac name went to HFS+ whole.
        for (const MacFile& f : files) {
            const std::string name = fileName(f).starts_with(f.macName) ? fileName(f) : f.macName;
            SCOPED_TRACE(name);
            const std::string source = macFile("m.iso", f.macName);
            ASSERT_GT(source.size(), 16u) << source;
            EXPECT_EQ(macFile("h.iso", name), source);
        }
    }
}
