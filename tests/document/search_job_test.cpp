// The search job against xorriso and grep: names by glob in any case, text in
// the content as extraction delivers it (zisofs expanded, across read edges
// of the image and of host files), date bounds kept inclusive, subfolders,
// batches of hits, and a walk that survives the tree changing under it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>

#include "document/image_document.h"
#include "document/search_job.h"
#include "tests/document/search_fixture.h"

namespace fs = std::filesystem;

namespace {

using Paths = std::set<std::string>;

std::string Slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

Paths Search(ImageDocument& document, const std::string& folder, const SearchCriteria& criteria,
             size_t* batches = nullptr) {
    Paths found;
    SearchJob job(document, folder, criteria, [&](std::vector<SearchItem>&& hits) {
        if (batches) ++*batches;
        for (const SearchItem& hit : hits) EXPECT_TRUE(found.insert(Slashed(hit.view.path)).second) << hit.view.path;
    });
    EXPECT_EQ(job.Run(), kErrSuccess);
    EXPECT_EQ(job.Found(), found.size());
    return found;
}

// xorriso's -find below a folder, without the folder itself.
Paths XorrisoFind(const fs::path& image, const std::string& folder, const std::string& pattern) {
    const auto listed = testsupport::RunCommand("xorriso -indev " + testsupport::ShellQuote(image.string()) +
                                                " -find " + testsupport::ShellQuote(folder) + " -name " +
                                                testsupport::ShellQuote(pattern) + " 2>/dev/null");
    EXPECT_EQ(listed.status, 0);
    Paths paths;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 2 || line.front() != '\'') continue;
        const std::string path = line.substr(1, line.size() - 2);
        if (path != folder) paths.insert(path);
    }
    return paths;
}

// grep over xorriso's extraction: the files holding the text.
Paths GrepExtraction(const fs::path& dir, const std::string& text) {
    const fs::path extract = dir / "extract";
    const auto listed = testsupport::RunCommand("grep -rli --text " + testsupport::ShellQuote(text) + " " +
                                                testsupport::ShellQuote(extract.string()));
    Paths paths;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) paths.insert(line.substr(extract.string().size()));
    return paths;
}

int64_t MTime(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

// The source tree's entries below a folder whose times lie within the bounds.
Paths DatedSources(const fs::path& src, const std::string& folder, std::optional<int64_t> after,
                   std::optional<int64_t> before) {
    Paths paths;
    for (const auto& entry : fs::recursive_directory_iterator(src / folder.substr(1))) {
        const int64_t when = MTime(entry.path());
        if ((after && when < *after) || (before && when > *before)) continue;
        paths.insert("/" + entry.path().lexically_relative(src).string());
    }
    return paths;
}

constexpr int64_t k2020 = 1591012800;  // 2020-06-01 12:00:00 UTC

using SearchJobTest = searchtest::SearchImageTest;

TEST_F(SearchJobTest, NamesMatchXorrisoFindIgnoringCase) {
    const fs::path image = dir_ / "image.iso";
    struct Row {
        std::string pattern;
        std::vector<std::string> oracle;  // xorriso patterns whose union is expected
    };
    const Row rows[] = {
        {"*7*", {"*7*"}},
        {"*.TXT", {"*.txt", "*.TXT"}},
        {"*.txt", {"*.txt", "*.TXT"}},
        {"a?", {"a?"}},
        {"*?x", {"*?x"}},
        {"Ü*", {"Ü*"}},
        {"", {"*"}},
    };
    for (const Row& row : rows) {
        Paths expected;
        for (const std::string& p : row.oracle) expected.merge(XorrisoFind(image, "/", p));
        EXPECT_EQ(Search(document_, "\\", {.pattern = row.pattern}), expected) << row.pattern;
    }
    // The two names the plain left-to-right matcher misses.
    const Paths dotted = Search(document_, "\\docs", {.pattern = "*.txt"});
    EXPECT_TRUE(dotted.count("/docs/a.txt.txt"));
    EXPECT_TRUE(Search(document_, "\\docs", {.pattern = "*?x"}).count("/docs/abx"));
}

TEST_F(SearchJobTest, TextMatchesGrepOverExtraction) {
    for (const std::string text : {"needle", "NEEDLE", "zisofs line 3999 of", "plain file 2"}) {
        const Paths expected = GrepExtraction(dir_, text);
        EXPECT_FALSE(expected.empty()) << text;
        EXPECT_EQ(Search(document_, "\\", {.text = text}), expected) << text;
    }
    // Found inside the compressed file and across the image's read runs.
    const Paths hits = Search(document_, "\\", {.text = "needle"});
    EXPECT_TRUE(hits.count("/zip/z.txt"));
    EXPECT_TRUE(hits.count("/docs/edge.bin"));
    EXPECT_TRUE(hits.count("/docs/exact.txt"));
    EXPECT_FALSE(hits.count("/docs/short.txt"));
    // Name and text together; folders never hold text.
    EXPECT_EQ(Search(document_, "\\", {.pattern = "*7*", .text = "needle"}), Paths{"/docs/Ünïcödé_7.txt"});
    EXPECT_EQ(Search(document_, "\\", {.pattern = "seven*", .text = "seven"}), Paths{});
}

TEST_F(SearchJobTest, DateBoundsKeepNodesAtTheBound) {
    const fs::path src = dir_ / "src";
    struct Row {
        std::optional<int64_t> after, before;
    };
    for (const Row row : {Row{k2020, {}}, Row{{}, k2020}, Row{k2020, k2020}, Row{k2020 + 1, k2020 + 366 * 86400}}) {
        const Paths expected = DatedSources(src, "/docs", row.after, row.before);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Search(document_, "\\docs", {.after = row.after, .before = row.before}), expected)
            << row.after.value_or(0) << " " << row.before.value_or(0);
    }
    EXPECT_EQ(Search(document_, "\\docs", {.after = k2020, .before = k2020}),
              (Paths{"/docs/deep/d1.txt", "/docs/deep/deeper"}));
}

TEST_F(SearchJobTest, SubfoldersOffListsTheFolderItself) {
    Paths expected;
    for (const auto& entry : fs::directory_iterator(dir_ / "extract" / "docs"))
        expected.insert("/docs/" + entry.path().filename().string());
    EXPECT_EQ(Search(document_, "\\docs", {.subfolders = false}), expected);
    EXPECT_EQ(Search(document_, "\\no such folder", {}), Paths{});
}

TEST_F(SearchJobTest, HitsArriveInBatches) {
    size_t batches = 0;
    const Paths all = Search(document_, "\\", {}, &batches);
    EXPECT_GE(all.size(), 290u);
    EXPECT_GE(batches, 1u);
    EXPECT_LT(batches, all.size() / 10);
}

TEST_F(SearchJobTest, HostFilesAcrossTheirReadPiecesAndUnreadableOnes) {
    testsupport::ScratchDir scratch;
    const fs::path host = scratch / "host";
    fs::create_directories(host);
    // The text across the first 256 KiB of the host file.
    std::string straddle(262144 - 3, 'h');
    straddle += "needle";
    straddle.append(1000, 'h');
    testsupport::WriteTextFile(host / "straddle.bin", straddle);
    testsupport::WriteTextFile(host / "gone.txt", "needle");
    testsupport::WriteTextFile(host / "miss.bin", std::string(300000, 'h') + "needl");
    ASSERT_TRUE(document_.SelectFolder("\\"));
    ASSERT_EQ(document_.AddHostFiles((host / "*").string(), {}).code, kErrSuccess);
    fs::remove(host / "gone.txt");
    const Paths hits = Search(document_, "\\", {.text = "NEEDLE"});
    EXPECT_TRUE(hits.count("/straddle.bin"));
    EXPECT_FALSE(hits.count("/gone.txt"));
    EXPECT_FALSE(hits.count("/miss.bin"));
}

TEST_F(SearchJobTest, CancelAndATreeThatChangesUnderTheWalk) {
    SearchJob stopped(document_, "\\", {}, {});
    stopped.Cancel();
    EXPECT_EQ(stopped.Run(), kErrCancelled);
    EXPECT_EQ(stopped.Found(), 0u);

    // The walk reads only its copy and the files by path, so removing the
    // folders while it reads them leaves it sound; what is gone does not match.
    std::atomic<size_t> found{0};
    SearchJob job(document_, "\\", {.text = "e"}, [&](std::vector<SearchItem>&& hits) { found += hits.size(); });
    job.Start();
    ASSERT_TRUE(document_.SelectFolder("\\"));
    EXPECT_EQ(document_.DeleteNodes("*").code, kErrSuccess);
    EXPECT_EQ(job.Wait(), kErrSuccess);
    EXPECT_EQ(found.load(), job.Found());
    EXPECT_TRUE(document_.Children("\\").empty());
}

}  // namespace
