// Relocation of files loaded from HFS and HFS+: a file whose extents touch
// the range moves whole, both forks, into runs outside it; its record points
// at the copies, which read back as the tools wrote the forks.
#include <gtest/gtest.h>

#include <memory>

#include "byteio/engine_error.h"
#include "containers/corvin_file.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/relocation.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/hfs_fixtures.h"

using namespace hfsfixtures;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

std::string ReadFork(QuarnellControl& control, const volumefs::HfsFork& fork, bool plus) {
    std::string bytes(fork.length, '\0');
    EXPECT_EQ(volumefs::ReadHfsFork(&control, fork, plus, 0, bytes.size(), bytes.data()), 0);
    return bytes;
}

bool Outside(const volumefs::HfsFork& fork, uint32_t first, uint32_t count) {
    for (const auto& p : fork.pieces)
        if (RangesOverlap(p.firstSector, p.firstSector + p.sectorCount - 1, first, first + count - 1)) return false;
    return true;
}

// Moves the file at `path` out of the sectors of its `fork` (0 data, 1
// resource) and checks what it holds afterwards.
void MoveAndCheck(const fs::path& image, const char* path, int fork) {
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    QuarnellNodeObject* node = FindNode(control.root, path);
    ASSERT_NE(node, nullptr);
    volumefs::HfsNodeRecord before;
    ASSERT_TRUE(volumefs::GetHfsRecord(node, &before));
    const std::string data = ReadFork(control, before.data, before.plus);
    const std::string resource = ReadFork(control, before.resource, before.plus);
    const auto& piece = (fork == 0 ? before.data : before.resource).pieces.at(0);
    const uint32_t first = piece.firstSector, count = piece.sectorCount;

    CorvinFile writer;
    ASSERT_TRUE(writer.Open(image.c_str(), "rb+"));
    ImageFileRelocationIo io(&writer, control.sectorSize);
    ASSERT_EQ(RelocateFilesFromRange(&control, &io, first, count), 0);
    writer.Close();

    volumefs::HfsNodeRecord after;
    ASSERT_TRUE(volumefs::GetHfsRecord(node, &after));
    EXPECT_EQ(after.plus, before.plus);
    EXPECT_EQ(after.catalogId, before.catalogId);
    EXPECT_EQ(after.data.length, before.data.length);
    EXPECT_EQ(after.resource.length, before.resource.length);
    EXPECT_TRUE(Outside(after.data, first, count));
    EXPECT_TRUE(Outside(after.resource, first, count));
    EXPECT_TRUE(ReadFork(control, after.data, after.plus) == data);
    EXPECT_TRUE(ReadFork(control, after.resource, after.plus) == resource);
    const auto& lead = after.data.pieces.empty() ? after.resource : after.data;
    ASSERT_FALSE(lead.pieces.empty());
    EXPECT_EQ(node->dataRun, lead.pieces[0].run);
    EXPECT_EQ(node->startSector, lead.pieces[0].firstSector);
    // The new runs are the file's; nothing else holds them.
    for (const auto* f : {&after.data, &after.resource})
        for (const auto& p : f->pieces) EXPECT_EQ(p.run->references, 1u);
}

TEST(HfsRelocation, AFileWithAResourceForkMovesBothForks) {
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "doc", std::string(6000, 'd'));
    WriteAppleDouble(src / "._doc", "TEXTttxt", std::string(5000, 'r'));
    const fs::path image = dir / "r.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -hfs --osx-double -o " + ShellQuote(image.string()) + " " +
                         ShellQuote(src.string()) + " 2>&1").status, 0);
    // The range touches only the resource fork; the data fork moves too.
    MoveAndCheck(image, "doc", 1);
}

TEST(HfsRelocation, AnHfsPlusFileMovesThroughItsExtents) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "big", std::string(70000, 'p'));
    const fs::path image = dir / "x.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet --norock -hfsplus -o " + ShellQuote(image.string()) + " " +
                         ShellQuote((dir / "src").string()) + " 2>/dev/null").status, 0);
    MoveAndCheck(image, "big", 0);
}

}  // namespace
