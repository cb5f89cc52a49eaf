// The search job against xorriso and grep: names by glob in any case, text in
// the content as extraction delivers it (zisofs expanded, across read edges
// of the image and of host files), date bounds kept inclusive, subfolders,
// batches of hits, a walk that survives the tree changing under it, and the
// places it reads content from without the document's lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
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

// xorriso's data placement of a file: its first sector and byte size.
std::pair<uint64_t, uint64_t> XorrisoLba(const fs::path& image, const std::string& path) {
    const auto listed = testsupport::RunCommand("xorriso -indev " + testsupport::ShellQuote(image.string()) +
                                                " -find " + testsupport::ShellQuote(path) +
                                                " -exec report_lba 2>/dev/null");
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long extent = 0, lba = 0, blocks = 0, bytes = 0;
        if (std::sscanf(line.c_str(), "File data lba: %llu , %llu , %llu , %llu", &extent, &lba, &blocks, &bytes) == 4)
            return {lba, bytes};
    }
    ADD_FAILURE() << "xorriso reported no data for " << path << ": " << listed.output;
    return {0, 0};
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a search reads through the descriptor it was handed, run by run.
std::string ReadRuns(const SearchContent& content) {
    std::string bytes;
    for (const SearchContent::Run& run : content.runs) {
        std::string piece(run.bytes, '\0');
        EXPECT_EQ(::pread(content.image->fd(), piece.data(), piece.size(), static_cast<off_t>(run.offset)),
                  static_cast<ssize_t>(piece.size()));
        bytes += piece;
    }
    return bytes;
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

// Where the search reads without the document's lock: the image's own bytes
// where xorriso places them, through a descriptor that outlives the image
// being closed; decoded files stay with the document; host files by path.
TEST_F(SearchJobTest, ContentIsReadWhereXorrisoPlacedItAndOutlivesTheImage) {
    const fs::path image = dir_ / "image.iso";
    for (const std::string path : {"/docs/edge.bin", "/docs/exact.txt", "/many/f12.txt"}) {
        std::string imagePath = path;
        std::replace(imagePath.begin(), imagePath.end(), '/', '\\');
        const SearchContent content = document_.SearchContentOf(imagePath);
        ASSERT_EQ(content.from, SearchContent::From::ImageFile) << path;
        ASSERT_EQ(content.runs.size(), 1u) << path;
        const auto [lba, bytes] = XorrisoLba(image, path);
        EXPECT_EQ(content.runs[0].offset, lba * 2048) << path;
        EXPECT_EQ(content.runs[0].bytes, bytes) << path;
        EXPECT_EQ(ReadRuns(content), ReadWhole(dir_ / "extract" / path.substr(1))) << path;
    }
    EXPECT_EQ(document_.SearchContentOf("\\zip\\z.txt").from, SearchContent::From::Document);
    EXPECT_EQ(document_.SearchContentOf("\\docs").from, SearchContent::From::Nothing);
    EXPECT_EQ(document_.SearchContentOf("\\docs\\none.txt").from, SearchContent::From::Nothing);

    // Looked up together, files share one descriptor, which stays open as
    // long as one of them does.
    std::vector<SearchContent> together = document_.SearchContentsOf({"\\docs\\edge.bin", "\\docs\\exact.txt"});
    ASSERT_EQ(together.size(), 2u);
    EXPECT_EQ(together[0].image, together[1].image);
    const SearchContent held = std::move(together[0]);
    together.clear();
    document_.Close();
    EXPECT_EQ(ReadRuns(held), ReadWhole(dir_ / "extract/docs/edge.bin"));
}

// A file added from the host is read by its path; one replaced by a FIFO is
// refused rather than waited on.
TEST_F(SearchJobTest, HostFilesAreReadByPathAndAFifoIsNotWaitedOn) {
    testsupport::ScratchDir scratch;
    const fs::path host = scratch / "host";
    fs::create_directories(host);
    testsupport::WriteTextFile(host / "plain.txt", "a needle");
    testsupport::WriteTextFile(host / "pipe.txt", "a needle too");
    ASSERT_TRUE(document_.SelectFolder("\\"));
    ASSERT_EQ(document_.AddHostFiles((host / "*").string(), {}).code, kErrSuccess);
    const SearchContent content = document_.SearchContentOf("\\plain.txt");
    EXPECT_EQ(content.from, SearchContent::From::HostFile);
    EXPECT_EQ(content.hostPath, (host / "plain.txt").string());
    EXPECT_EQ(content.size, 8u);
    fs::remove(host / "pipe.txt");
    ASSERT_EQ(::mkfifo((host / "pipe.txt").c_str(), 0600), 0);
    const Paths hits = Search(document_, "\\", {.pattern = "*.txt", .text = "needle"});
    EXPECT_TRUE(hits.count("/plain.txt"));
    EXPECT_FALSE(hits.count("/pipe.txt"));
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

// The scanner against a search of the whole folded text, fed split in two
// at every place and byte by byte: texts at either end and across the split,
// first bytes repeated, any case, and texts longer than the first-byte search
// takes. Bytes past ASCII compare as they are.
TEST(TextScannerTest, FindsWhatTheWholeHoldsHoweverItIsSplit) {
    const std::string longText = std::string(40, 'a') + "B";
    struct Row {
        std::string data, text;
    };
    const Row rows[] = {
        {"xxNeedLExx", "needle"}, {"NEEDLE", "needle"},     {"nneedlxneedl", "NEEDLE"},
        {"nnnneedle", "nneedle"}, {"abc", "abcd"},           {std::string(50, 'A') + "b", longText},
        {std::string(39, 'a') + "b" + std::string(39, 'a'), longText}, {"\xc3\x9cx", "\xc3\x9cX"},
        {"\xc3\xbcx", "\xc3\x9cx"}, {"q", "q"},
    };
    const auto fold = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return text;
    };
    const auto bytes = [](const std::string& text, size_t from) {
        return reinterpret_cast<const uint8_t*>(text.data()) + from;
    };
    for (const Row& row : rows) {
        const bool expected = fold(row.data).find(fold(row.text)) != std::string::npos;
        // One scanner per text, reused from split to split as the job does.
        TextScanner scanner(row.text);
        for (size_t split = 0; split <= row.data.size(); ++split) {
            scanner.Reset();
            scanner.Feed(bytes(row.data, 0), split);
            scanner.Feed(bytes(row.data, split), row.data.size() - split);
            EXPECT_EQ(scanner.Found(), expected) << row.data << " / " << row.text << " split " << split;
        }
        scanner.Reset();
        for (size_t i = 0; i < row.data.size(); ++i) scanner.Feed(bytes(row.data, i), 1);
        EXPECT_EQ(scanner.Found(), expected) << row.data << " / " << row.text << " byte by byte";
    }
}

}  // namespace
