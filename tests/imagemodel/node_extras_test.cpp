// What a node keeps out of line and what its ISO record costs: a plain file
// of an xorriso image carries no extras and a host file no record bytes,
// while a link, a zisofs file and their copies keep what makes them so.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/iso_record_bytes.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_link.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

bool HasExtras(const QuarnellNodeObject* node) { return &node->Extras() != &NodeExtras::None(); }

bool AllZero(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes)
        if (b) return false;
    return true;
}

}  // namespace

TEST(NodeExtras, OnlyNodesThatNeedThemCarryExtrasThroughLoadAndCopy) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "plain.txt", "plain\n");
    testsupport::WriteTextFile(src / "packed.txt", testsupport::PatternBytes(1000, 1) + std::string(60000, 'z'));
    fs::create_symlink("plain.txt", src / "link");
    const fs::path image = dir / "x.iso";
    ASSERT_EQ(RunCommand("xorriso -outdev " + ShellQuote(image.string()) + " -map " + ShellQuote(src.string()) +
                         " / -set_filter --zisofs /packed.txt -- -rockridge on -commit >/dev/null 2>&1")
                  .status,
              0);

    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), kErrSuccess);
    QuarnellNodeTree* root = c.Root();
    QuarnellNodeObject* plain = root->FindChild("plain.txt");
    QuarnellNodeObject* link = root->FindChild("link");
    QuarnellNodeObject* packed = root->FindChild("packed.txt");
    ASSERT_TRUE(plain && link && packed);

    EXPECT_FALSE(HasExtras(plain));
    EXPECT_EQ(plain->Extension(), std::string("txt"));
    EXPECT_GT(plain->isoRecord.size(), kBlankIsoRecordSize);
    EXPECT_EQ(plain->isoRecord[0], plain->isoRecord.size());
    EXPECT_EQ(link->Extras().linkTarget, "plain.txt");
    EXPECT_TRUE(IsLinkNode(link));
    EXPECT_TRUE(packed->Extras().zisofs.Readable());
    // The root's "." record is kept for its Rock Ridge entries.
    EXPECT_GT(root->Extras().rockRidgeRecord.Capacity(), 0);

    QuarnellNodeTree* folder = nullptr;
    ASSERT_EQ(root->AddNewFolder(&folder, "copies"), kErrSuccess);
    for (QuarnellNodeObject* node : {plain, link, packed}) {
        QuarnellNodeObject* copy = nullptr;
        ASSERT_EQ(folder->AddCopyOf(node, &copy), kErrSuccess);
        EXPECT_EQ(HasExtras(copy), HasExtras(node)) << node->name.Text();
        EXPECT_EQ(copy->Extras().linkTarget, node->Extras().linkTarget);
        EXPECT_EQ(copy->Extras().zisofs.Readable(), node->Extras().zisofs.Readable());
        EXPECT_TRUE(copy->isoRecord.Bytes().size() == node->isoRecord.Bytes().size() &&
                    std::memcmp(copy->isoRecord.data(), node->isoRecord.data(), node->isoRecord.size()) == 0);
    }
    EXPECT_TRUE(IsLinkNode(folder->FindChild("link")));

    // A host file has a blank record and nothing out of line.
    const fs::path host = dir / "host.bin";
    testsupport::WriteTextFile(host, "host\n");
    QuarnellNodeObject* added = nullptr;
    ASSERT_EQ(folder->AddHostPath(host.c_str(), &added), kErrSuccess);
    EXPECT_FALSE(HasExtras(added));
    EXPECT_EQ(added->isoRecord.size(), kBlankIsoRecordSize);
    EXPECT_TRUE(AllZero(added->isoRecord.Bytes()));
    EXPECT_EQ(added->Extension(), std::string("bin"));
    EXPECT_EQ(folder->Extension(), std::string(""));

    // The records live as long as the tree: closing gives them all back.
    EXPECT_GT(c.isoRecords.BytesHeld(), 0u);
    ASSERT_EQ(c.CloseImage(), kErrSuccess);
    EXPECT_EQ(c.isoRecords.BytesHeld(), 0u);
}

TEST(NodeExtras, RecordBytesKeepTheirLengthAndBlankRecordsStayZero) {
    RecordArena arena;
    IsoRecordBytes record;
    EXPECT_EQ(record.size(), kBlankIsoRecordSize);
    EXPECT_TRUE(AllZero(record.Bytes()));
    EXPECT_EQ(arena.BytesHeld(), 0u);

    // A blank record written in place gets bytes of its own; the shared
    // zeros stay zero for every other blank record.
    record.MutableData(arena)[1] = 7;
    EXPECT_EQ(record[1], 7);
    EXPECT_EQ(record.size(), kBlankIsoRecordSize);
    EXPECT_TRUE(AllZero(IsoRecordBytes().Bytes()));

    const std::vector<uint8_t> read = {40, 1, 2, 3, 4, 5};
    record.Assign(read, arena);
    EXPECT_EQ(record.size(), read.size());
    EXPECT_EQ(record[0], 40);
    EXPECT_EQ(record[5], 5);
    // Zeros of a blank record's length are the blank record: no room taken.
    IsoRecordBytes zeros;
    zeros.Assign(std::vector<uint8_t>(kBlankIsoRecordSize, 0), arena);
    EXPECT_EQ(zeros.data(), IsoRecordBytes().data());

    // The longest record a length byte can give is kept whole, and records
    // of a whole block's worth stay apart.
    const std::vector<uint8_t> longest(IsoRecordBytes::kMaxBytes, 0xAB);
    std::vector<IsoRecordBytes> many(RecordArena::kBlockBytes / IsoRecordBytes::kMaxBytes + 2);
    for (size_t i = 0; i < many.size(); ++i) {
        std::vector<uint8_t> bytes = longest;
        bytes[0] = static_cast<uint8_t>(i);
        many[i].Assign(bytes, arena);
    }
    for (size_t i = 0; i < many.size(); ++i) {
        ASSERT_EQ(many[i].size(), IsoRecordBytes::kMaxBytes);
        EXPECT_EQ(many[i][0], static_cast<uint8_t>(i));
        EXPECT_EQ(many[i][IsoRecordBytes::kMaxBytes - 1], 0xAB);
    }
    EXPECT_EQ(arena.BytesHeld(), 2 * RecordArena::kBlockBytes);
    EXPECT_EQ(record[5], 5);

    record.Clear();
    EXPECT_EQ(record.size(), kBlankIsoRecordSize);
    EXPECT_TRUE(AllZero(record.Bytes()));
}
