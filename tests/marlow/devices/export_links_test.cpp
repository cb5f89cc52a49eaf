// Symbolic links of an ext4 from mke2fs -d through the export engine: a
// link that names a folder is written as that folder, every other one (a
// dangling one, and one that leads back into its own path, included) as the
// small file holding its target, and none is counted as a file that could
// not be recovered.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "marlow/base/chosen_item.h"
#include "marlow/devices/export_manager.h"
#include "marlow/devices/export_stream.h"
#include "tests/marlow/devices/export_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(ExportLinks, ADanglingLinkIsWrittenAsTheFileHoldingItsTargetNeverAsAFolder) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "d");
    fs::create_directories(src / "usr/bin");
    testsupport::WriteTextFile(src / "d/inside.txt", "inside\n");
    testsupport::WriteTextFile(src / "usr/bin/tool", "tool\n");
    const std::map<std::string, std::string> links = {
        {"dangling", "nowhere"}, {"to-dangling", "dangling"}, {"to-dir", "d"}};
    for (const auto& [name, target] : links) fs::create_symlink(target, src / name);
    // Links into their own path, as /usr/bin/X11 -> . is.
    const std::map<std::string, std::string> loops = {{"usr/bin/X11", "."}, {"usr/up", ".."}, {"usr/bin/root", "/"}};
    for (const auto& [name, target] : loops) fs::create_symlink(target, src / name);
    const fs::path image = dir / "links.img";
    ASSERT_EQ(testsupport::RunCommand("mke2fs -q -F -t ext4 -d " + testsupport::ShellQuote(src.string()) + " " +
                                      testsupport::ShellQuote(image.string()) + " 8M")
                  .status,
              0);
    exporttest::OpenedVolume v = exporttest::OpenImageVolume(image);
    ASSERT_NE(v.partition, nullptr);
    std::vector<TFileRecord> chosen;
    for (const auto& [name, record] : exporttest::RootRecords(*v.manager, v.partition))
        if (links.count(name) || name == "usr") chosen.push_back(record);
    ASSERT_EQ(chosen.size(), links.size() + 1);

    const fs::path target = dir / "out";
    fs::create_directories(target);
    std::vector<std::string> asked;
    TExportManager manager(
        [&asked](int32_t, const std::u16string&, int32_t, const std::string& message, std::string&) {
            asked.push_back(message);
            return kExportSkip;
        },
        nullptr);
    manager.SetExportClass([&v](TExportError e, TExportProgress p) {
        return std::make_unique<TExportFile>(std::move(e), std::move(p), *v.manager);
    });
    ASSERT_TRUE(manager.Open({target.string(), true, true}));
    manager.SetStopped(false);
    const std::vector<TChosenItem> items = ChosenAtRoot(chosen);
    manager.SetList(&items, 0);
    manager.Run();
    auto* exporter = static_cast<TExportFile*>(manager.Exporter());
    ASSERT_NE(exporter, nullptr);
    EXPECT_TRUE(asked.empty()) << asked.front();
    EXPECT_EQ(exporter->ItemsFailed, 0u);
    for (const char* file : {"dangling", "to-dangling"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fs::is_regular_file(target / file));
        std::ifstream in(target / file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), links.at(file));
    }
    EXPECT_EQ(testsupport::ReadTextFile(target / "to-dir/inside.txt"), "inside\n");
    EXPECT_EQ(testsupport::ReadTextFile(target / "usr/bin/tool"), "tool\n");
    for (const auto& [file, text] : loops) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target / file)));
        EXPECT_EQ(testsupport::ReadTextFile(target / file), text);
    }
}

}  // namespace
