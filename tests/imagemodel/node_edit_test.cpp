// The folder edits programs share: the overwrite question is a callback asked
// once per taken name, and its answer decides what happens to that node only.
#include <gtest/gtest.h>

#include <map>

#include "imagemodel/node_edit.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using Answers = std::map<std::string, OverwriteAnswer>;
using enum NodeEditStatus;

struct OverwriteCase {
    const char* label;
    Answers answers;  // by name; asking for a free name throws
    std::vector<std::pair<std::string, NodeEditStatus>> results;
    uint64_t aSize, cSize;  // sizes of a.txt and c.txt in the image afterwards
};

// Host: a.txt (1 byte), b.txt, c.txt (1 byte), d.txt; the image already holds
// a.txt and c.txt of 5 bytes.
const OverwriteCase kCases[] = {
    {"replace both",
     {{"a.txt", OverwriteAnswer::Replace}, {"c.txt", OverwriteAnswer::Replace}},
     {{"a.txt", Done}, {"b.txt", Done}, {"c.txt", Done}, {"d.txt", Done}},
     1, 1},
    {"keep one, replace the other",
     {{"a.txt", OverwriteAnswer::Keep}, {"c.txt", OverwriteAnswer::Replace}},
     {{"a.txt", Kept}, {"b.txt", Done}, {"c.txt", Done}, {"d.txt", Done}},
     5, 1},
    {"quit stops the entries after it",
     {{"a.txt", OverwriteAnswer::Replace}, {"c.txt", OverwriteAnswer::Quit}},
     {{"a.txt", Done}, {"b.txt", Done}, {"c.txt", Quit}},
     1, 5},
};

uint64_t SizeOf(QuarnellNodeTree* folder, const char* name) {
    QuarnellNodeObject* node = folder->FindChild(name);
    return node ? node->size : 0;
}

struct EditFixture {
    testsupport::ScratchDir dir;
    QuarnellControl control;
    EditFixture() {
        fs::create_directories(dir / "host");
        fs::create_directories(dir / "old");
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) testsupport::WriteTextFile(dir / "host" / name, "x");
        testsupport::WriteTextFile(dir / "old" / "a.txt", "older");
        testsupport::WriteTextFile(dir / "old" / "c.txt", "older");
        EXPECT_EQ(control.NewImage(), 0);
        const auto none = [](const OverwriteQuestion&) { return OverwriteAnswer::Keep; };
        EXPECT_EQ(AddHostEntries(control.root, (dir / "old/*.txt").string(), "", none).size(), 2u);
    }
};

}  // namespace

TEST(NodeEdit, OverwriteCallbackIsAskedOncePerTakenNameAndHonoured) {
    for (const OverwriteCase& c : kCases) {
        SCOPED_TRACE(c.label);
        EditFixture f;
        std::vector<OverwriteQuestion> asked;
        const auto ask = [&](const OverwriteQuestion& q) {
            asked.push_back(q);
            return c.answers.at(q.name);
        };
        std::vector<std::string> started;
        NodeEditProgress progress;
        progress.starting = [&](const std::string& name) { started.push_back(name); };
        const auto results = AddHostEntries(f.control.root, (f.dir / "host/*.txt").string(), "", ask, progress);

        std::vector<std::pair<std::string, NodeEditStatus>> got;
        for (const NodeEditResult& r : results) got.emplace_back(r.name, r.status);
        EXPECT_EQ(got, c.results);
        ASSERT_EQ(started.size(), results.size()) << "each result is announced before its work";
        std::vector<std::string> askedNames;
        for (const OverwriteQuestion& q : asked) {
            askedNames.push_back(q.name);
            EXPECT_TRUE(q.fromPattern);
        }
        EXPECT_EQ(askedNames, (std::vector<std::string>{"a.txt", "c.txt"}));
        EXPECT_EQ(f.control.root->HasChild("d.txt"), c.results.size() == 4);
        EXPECT_EQ(SizeOf(f.control.root, "a.txt"), c.aSize);
        EXPECT_EQ(SizeOf(f.control.root, "c.txt"), c.cSize);
    }
}

TEST(NodeEdit, APlainPathIsAskedAloneAndKeptWithoutAnAnswer) {
    EditFixture f;
    std::vector<OverwriteQuestion> asked;
    const auto keep = [&](const OverwriteQuestion& q) {
        asked.push_back(q);
        return OverwriteAnswer::Keep;
    };
    auto results = AddHostEntries(f.control.root, (f.dir / "host/a.txt").string(), "", keep);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, Kept);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name, "a.txt");
    EXPECT_FALSE(asked[0].fromPattern);

    // No callback at all keeps what is there.
    results = AddHostEntries(f.control.root, (f.dir / "host/c.txt").string(), "", nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, Kept);
    EXPECT_EQ(SizeOf(f.control.root, "c.txt"), 5u);
}

// Names that differ only in case are other files: a plain name hides,
// extracts or deletes the child of exactly that name alone, and only a name
// none holds exactly takes every variant (as a pattern does).
TEST(NodeEdit, APlainNameTakesTheChildOfExactlyThatName) {
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "host");
    testsupport::WriteTextFile(dir / "host/a.txt", "a");
    testsupport::WriteTextFile(dir / "host/A.txt", "Ab");
    testsupport::WriteTextFile(dir / "host/A.TXT", "ATc");
    QuarnellControl control;
    ASSERT_EQ(control.NewImage(), 0);
    ASSERT_EQ(AddHostEntries(control.root, (dir / "host").string(), "", nullptr).size(), 1u);
    QuarnellNodeTree* folder = FindImageFolder(control.root, "host");
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->children.Count(), 3);
    const auto names = [](const std::vector<NodeEditResult>& results) {
        std::vector<std::string> out;
        for (const NodeEditResult& r : results) out.push_back(r.name);
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(HideNodes(folder, "A.txt", true)), Names{"A.txt"});
    EXPECT_EQ(names(HideNodes(folder, "a.TXT", false)).size(), 3u);
    EXPECT_EQ(names(ExtractNodes(folder, (dir / "out").string(), "A.TXT", {})), Names{"A.TXT"});
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/A.TXT").size(), 3u);
    EXPECT_EQ(names(DeleteNodes(folder, "a.txt")), Names{"a.txt"});
    EXPECT_EQ(SizeOf(folder, "A.txt"), 2u);
    EXPECT_EQ(SizeOf(folder, "A.TXT"), 3u);
    EXPECT_EQ(SizeOf(folder, "a.txt"), 2u);  // no exact name left: the first variant answers
}
