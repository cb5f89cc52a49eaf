/*
 * Prepares one host folder full of awkward files, turns it into new images under chosen switches,
 * saves them and reads the results back through outside tools. Control runs from SourceTree
 * through MakeImage to Save, which has RecordProgress watch the write; the tool helpers then list
 * or compare what came out. The source folder is shared on disk by all test processes, so tests
 * must leave it unchanged. Failures are recorded as gtest expectations that do not stop the test,
 * so a caller has to check the path Save returns before using the image.
 */
#include "tests/volumefs/iso_write_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <sstream>

#include "byteio/engine_error.h"
#include "imagemodel/node_tree.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace isowritetest {

// The literal is split before "c" and "d" because a hex escape takes in every hex digit that
// follows: "\xAFc" would be read as one escape.
const std::string kUnicodeName = "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt";
// Fits a Joliet record (110 UTF-16 units) as well as Rock Ridge.
const std::string kLongName = std::string(100, 'L') + ".txt";

void WriteText(const fs::path& path, const std::string& text) { testsupport::WriteTextFile(path, text); }

// One tree for every test of this file: deep, long and non-ASCII names, empty
// files, a folder of 5,000 files, duplicate contents and a file larger than
// one copy chunk.
// Test processes run in parallel: the first one builds the tree under a lock,
// the others find it complete.
const fs::path& SourceTree() {
    // The static runs this once per process; the lock and the marker extend that to all processes.
    static const fs::path root = [] {
        fs::path r = fs::path(QUARNELL_TEST_SCRATCH) / "iso_write_source";
        // Marker and lock file lie beside the tree, not in it, so they never show up in a listing
        // or an image.
        fs::path marker = fs::path(QUARNELL_TEST_SCRATCH) / "iso_write_source.complete";
        fs::create_directories(QUARNELL_TEST_SCRATCH);
        int lock = ::open((std::string(QUARNELL_TEST_SCRATCH) + "/iso_write_source.lock").c_str(),
                          O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        ::flock(lock, LOCK_EX);
        // Checked only with the lock held, so a tree another process is still filling is not taken
        // for complete.
        if (fs::exists(marker)) {
            ::close(lock);
            return r;
        }
        // No marker means that nothing was built yet or that a build broke off; leftovers of the
        // latter are cleared first.
        fs::remove_all(r);
        fs::create_directories(r / "many");
        WriteText(r / "a.txt", "hello\n");
        WriteText(r / "empty.dat", "");
        WriteText(r / kUnicodeName, "unicode\n");
        WriteText(r / kLongName, "long\n");
        WriteText(r / "My Document.doc", "doc\n");
        WriteText(r / "archive.tar.gz", "gz\n");
        WriteText(r / "README", "readme\n");
        fs::create_directories(r / "sub.dir" / "empty folder");
        // The standard fixes the sequence of mt19937, so a fixed seed gives the same file contents
        // in every run.
        std::mt19937 gen(7);
        std::vector<uint8_t> big(3 * 1024 * 1024 + 123);
        for (auto& b : big) b = static_cast<uint8_t>(gen());
        testsupport::WriteFileBytes(r / "big.bin", big);
        std::vector<uint8_t> dup(300000);
        for (auto& b : dup) b = static_cast<uint8_t>(gen());
        testsupport::WriteFileBytes(r / "dup1.bin", dup);
        testsupport::WriteFileBytes(r / "dup2.bin", dup);
        testsupport::WriteFileBytes(r / "sub.dir" / "dup3.bin", dup);
        // Same size as the duplicates and different only in the lowest bit of the last byte:
        // comparing sizes or beginnings alone would wrongly merge this file with them.
        dup.back() ^= 1;
        testsupport::WriteFileBytes(r / "sub.dir" / "almost.bin", dup);
        fs::path deep = r;
        // Gives level1/level2/.../level20, well beyond the eight directory levels of plain ISO
        // 9660.
        for (int i = 1; i <= kDeepLevels; ++i) deep /= "level" + std::to_string(i);
        fs::create_directories(deep);
        WriteText(deep / "bottom.txt", "bottom\n");
        // 8.3 names in the big folder (the node model's short names of long
        // names scan their siblings); long names that clash when cut in a
        // smaller one.
        for (int i = 0; i < kManyFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%04d.txt", i);
            WriteText(r / "many" / name, std::to_string(i));
        }
        fs::create_directories(r / "similar");
        // The names share their first 31 characters and differ only from the 32nd on, so any cut
        // to 31 or fewer makes them equal. The numbered content still tells the files apart.
        for (int i = 0; i < 120; ++i)
            WriteText(r / "similar" / ("a rather long file name number " + std::to_string(i) + ".text"),
                      "similar " + std::to_string(i));
        // Written last and before the lock is given up: a build interrupted earlier leaves no
        // marker and is started again by the next process.
        WriteText(marker, "");
        ::close(lock);
        return r;
    }();
    return root;
}

// Adds a host file or folder (folders with their content) below parent, as
// the user's add command does.
int AddHost(QuarnellControl&, QuarnellNodeTree* parent, const fs::path& path) {
    return parent->AddHostPath(path.c_str(), nullptr);
}


// Only prepares the image in memory; nothing is written before Save. The entries inside source
// become children of the root, not the source folder itself.
std::unique_ptr<QuarnellControl> MakeImage(const Switches& s, const fs::path& source) {
    auto c = std::make_unique<QuarnellControl>();
    EXPECT_EQ(c->NewImage(), 0);
    c->jolietWanted = s.joliet ? 1 : 0;
    c->rockRidgeOn = s.rockRidge;
    c->isoLevel = s.level;
    c->nameCase = s.nameCase;
    c->binOutput = s.bin;
    c->allocOnce = s.allocOnce;
    c->SetVolumeLabel("TESTVOL");
    c->root->name.SetText("TESTVOL");
    for (const auto& entry : fs::directory_iterator(source)) EXPECT_EQ(AddHost(*c, c->root, entry.path()), 0);
    return c;
}


// The meaning of value and extra depends on kind: bytes written and total for progress, error code
// and node pointer for errors. The answer is 0 except at the start of the layout, where the
// recorder supplies it.
uint32_t RecordProgress(CorvinOuputControl* out, void* user, uint32_t kind, uintptr_t value, uintptr_t extra) {
    auto* r = static_cast<Recorder*>(user);
    r->kinds.push_back(kind);
    if (kind == kSaveProgress) {
        // Progress may never go backwards. A recorder used for a second save would still hold the
        // old count and fail here, so each save needs a fresh one.
        EXPECT_GE(value, r->lastWritten);
        EXPECT_LE(value, extra);
        r->lastWritten = static_cast<uint32_t>(value);
        r->total = static_cast<uint32_t>(extra);
    } else if (kind == kSaveError) {
        r->errors.push_back({static_cast<int>(value), reinterpret_cast<QuarnellNodeObject*>(extra)});
    } else if (kind == kSaveNode && value) {
        // Counts only the node calls with a nonzero value. The default limit of -1 never equals
        // the count; a limit of 3 cancels at the third such call.
        if (++r->nodes == r->cancelAfterNodes) out->cancelled = true;
    } else if (kind == kSaveLayoutStart) {
        return r->answerToLayout;
    }
    return 0;
}

fs::path Save(QuarnellControl& c, const fs::path& dir, const std::string& file, Recorder* recorder) {
    Recorder local;
    fs::path out = dir / file;
    // The local recorder stands in when the caller passes none, so the progress checks run on
    // every save.
    int rc = c.WriteImage(out.c_str(), RecordProgress, recorder ? recorder : &local);
    EXPECT_EQ(rc, 0) << file;
    return rc == 0 ? out : fs::path();
}

std::string Tool(const std::string& command) {
    // Error output is merged in, so the failure message shows what the tool complained about.
    auto r = RunCommand(command + " 2>&1");
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output.substr(0, 4000);
    return r.output;
}

// (size, content) of every file below a folder, names left out.
std::multiset<std::string> ContentMultiset(const fs::path& root) {
    // Repeated contents count separately: the three dup files give three equal entries, and losing
    // one of them shows.
    std::multiset<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        auto bytes = ReadFileBytes(e.path());
        out.insert(std::string(bytes.begin(), bytes.end()));
    }
    return out;
}

void ExpectSameTree(const fs::path& extracted, const fs::path& source) {
    RunCommand("chmod -R u+rwx " + ShellQuote(extracted.string()));
    // The exit status of diff is lost behind head, so empty output is the test; diff's own error
    // messages go into the pipe too and count as a difference.
    auto diff = RunCommand("diff -r " + ShellQuote(source.string()) + " " + ShellQuote(extracted.string()) +
                           " 2>&1 | head -20");
    EXPECT_TRUE(diff.output.empty()) << diff.output;
}

// The identifiers isoinfo lists for the ISO 9660 tree.
std::vector<std::string> IsoIdentifiers(const fs::path& image) {
    // Neither -R nor -J is given, so these are the primary tree's identifiers.
    std::string listing = Tool("isoinfo -l -i " + ShellQuote(image.string()));
    std::vector<std::string> ids;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        size_t bracket = line.find("]  ");
        // Directory headings and blank lines have no bracket and are passed over.
        if (bracket == std::string::npos) continue;
        std::string id = line.substr(bracket + 3);
        while (!id.empty() && id.back() == ' ') id.pop_back();
        if (id != "." && id != "..") ids.push_back(id);
    }
    return ids;
}

}  // namespace isowritetest
