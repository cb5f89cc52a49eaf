// qcli's console behaviour pinned down whole: a sequence of command lines
// (create, edit, extract, -conv, burn and copy on the emulated drive, and
// errors) runs in one folder; each run's standard output, exit code and the
// files it made are written into a transcript that must equal the one kept
// in tests/qcli/golden/qcli_runs.txt. The scratch folder and the dates of
// images written now are masked; every other byte counts.
//
// After a deliberate change of qcli's output, record the transcript anew:
//     QUARNELL_GOLDEN_RECORD=1 build-test/tests/bin/test_qcli --gtest_filter='QcliGolden.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/qcli/qcli_run.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// What a run's output files are compared by.
enum class Show {
    Bytes,  // size and MD5: files whose every byte is fixed
    Iso,    // an image qcli wrote now: its descriptor summary and listing, dates masked
    Tree,   // a folder: each file's path, size and MD5
    Disc,   // an emulated recorder (the file names its drive): its state and the MD5 of its data
};

struct Output {
    Show show;
    const char* name;
};

struct Step {
    const char* args;         // qcli's arguments; {dir} is the scratch folder
    const char* environment;  // NAME=value text, {dir} as above
    const char* input;        // standard input
    std::vector<Output> outputs;
};

constexpr const char* kCdr = "QUARNELL_EMULATED_DRIVES=,media=cd-r,store={dir}/cdr.store";
constexpr const char* kCdrw = "QUARNELL_EMULATED_DRIVES=,media=cd-rw,store={dir}/cdrw.store";
constexpr const char* kPressed = "QUARNELL_EMULATED_DRIVES={dir}/fixed.iso";

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {"", "", "", {}},
        {"new.iso -l GOLDEN -ar -c \"back up/old\" -a src/notes.txt -a src/2026 -a src/big.bin", "", "",
         {{Show::Iso, "new.iso"}}},
        {"new.iso -f 2026 -h+ '*.jpg' -f / -d notes.txt -c extra -aj", "", "", {{Show::Iso, "new.iso"}}},
        {"new.iso -a src/notes.txt -a src/notes.txt", "", "n\n", {{Show::Iso, "new.iso"}}},
        {"new.iso -x out", "", "", {{Show::Tree, "out"}}},
        {"fixed.iso -f sub -x out2 '*.BIN'", "", "", {{Show::Tree, "out2"}}},
        {"fixed.iso -x out3", "", "", {{Show::Tree, "out3"}}},
        {"conv.cue -conv cue fixed.iso", "", "", {{Show::Bytes, "conv.cue"}, {Show::Bytes, "conv.bin"}}},
        {"conv.nrg -conv nrg fixed.iso", "", "", {{Show::Bytes, "conv.nrg"}}},
        {"back.iso -conv iso conv.cue", "", "", {{Show::Bytes, "back.iso"}}},
        {"fromnrg.cue -conv cue conv.nrg", "", "", {{Show::Bytes, "fromnrg.cue"}, {Show::Bytes, "fromnrg.bin"}}},
        {"fixed.iso -cd", kCdr, "", {}},
        {"fixed.iso -b 1", kCdr, "", {{Show::Disc, "cdr"}}},
        {"fixed.iso -b 1", kCdrw, "", {{Show::Disc, "cdrw"}}},
        {"fixed.iso -e 1", kCdrw, "", {{Show::Disc, "cdrw"}}},
        {"fixed.iso -be 1", kCdrw, "", {{Show::Disc, "cdrw"}}},
        {"copy.iso -i 1", kPressed, "", {{Show::Bytes, "copy.iso"}}},
        {"copy.cue -i 1", kPressed, "", {{Show::Bytes, "copy.cue"}, {Show::Bytes, "copy.bin"}}},
        // Errors.
        {"new.iso -f nosuchfolder -d nosuch.txt", "", "", {}},
        {"new.iso -d nosuch.txt -c", "", "", {}},
        {"new.iso -zz", "", "", {}},
        {"new.iso -a src/notes.txt -a src/notes.txt", "", "q\n", {{Show::Iso, "new.iso"}}},
        {"bad.cue -conv cue missing.iso", "", "", {}},
        {"bad.xyz -conv xyz fixed.iso", "", "", {}},
        {"broken.iso -x out4", "", "", {}},
        {"copy.ccd -i 1", kPressed, "", {}},
        {"fixed.iso -b 1", "QUARNELL_EMULATED_DRIVES=", "", {}},
        {"fixed.iso -b 1", "QUARNELL_EMULATED_DRIVES=,media=cd-r,writeerror=20", "", {}},
        {"fixed.iso -d a.txt", "", "", {}},
    };
    return steps;
}

std::string Substitute(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Dates as isoinfo lists them, and the scratch folder wherever it appears.
std::string Mask(const std::string& text, const fs::path& dir) {
    static const std::regex date(R"([A-Z][a-z]{2} [ 0-9]\d \d{4})");
    return std::regex_replace(Substitute(text, dir.string(), "{dir}"), date, "<date>");
}

std::string Md5(const fs::path& file) {
    const std::string out = RunCommand("md5sum " + ShellQuote(file.string())).output;
    return out.substr(0, out.find(' '));
}

std::string SizeAndMd5(const fs::path& file) {
    if (!fs::is_regular_file(file)) return "missing\n";
    return std::to_string(fs::file_size(file)) + " " + Md5(file) + "\n";
}

std::string Describe(const Output& output, const fs::path& dir) {
    const fs::path path = dir / output.name;
    switch (output.show) {
    case Show::Bytes: return SizeAndMd5(path);
    case Show::Iso: {
        if (!fs::is_regular_file(path)) return "missing\n";
        const std::string image = ShellQuote(path.string());
        return std::to_string(fs::file_size(path)) + "\n" +
               RunCommand("isoinfo -d -i " + image + " | grep -v -e 'Date' -e '^Volume set id'").output +
               RunCommand("isoinfo -R -l -i " + image).output + RunCommand("isoinfo -J -l -i " + image + " 2>&1").output;
    }
    case Show::Tree: {
        if (!fs::is_directory(path)) return "missing\n";
        std::vector<std::string> lines;
        for (const auto& entry : fs::recursive_directory_iterator(path))
            lines.push_back(fs::relative(entry.path(), path).string() +
                            (entry.is_regular_file() ? " " + SizeAndMd5(entry.path()) : "/\n"));
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const auto& line : lines) text += line;
        return text;
    }
    case Show::Disc: {
        const std::string drive = ",media=" + std::string(output.name == std::string("cdr") ? "cd-r" : "cd-rw") +
                                  ",store=" + (dir / output.name).string() + ".store";
        const std::string emudisc = ShellQuote(std::string(QUARNELL_BIN_DIR) + "/emudisc") + " " + ShellQuote(drive);
        const fs::path dump = dir / "dump.iso";
        fs::remove(dump);
        const std::string info = RunCommand(emudisc + " info").output;
        RunCommand(emudisc + " dump iso " + ShellQuote(dump.string()) + " >/dev/null 2>&1");
        return info + "data " + (fs::exists(dump) ? SizeAndMd5(dump) : "none\n");
    }
    }
    return "";
}

// Host files with fixed times, and an ISO made from them by xorriso with
// every date fixed, so the images made from it are the same on every run.
void MakeSources(const fs::path& dir) {
    fs::create_directories(dir / "src" / "2026");
    fs::create_directories(dir / "fixedsrc" / "sub");
    testsupport::WriteTextFile(dir / "src" / "notes.txt", "hello\n");
    testsupport::WriteTextFile(dir / "src" / "2026" / "a.jpg", "x\n");
    testsupport::WriteTextFile(dir / "src" / "2026" / "b.txt", "second file\n");
    std::vector<uint8_t> big(150000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 251);
    testsupport::WriteFileBytes(dir / "src" / "big.bin", big);
    testsupport::WriteTextFile(dir / "fixedsrc" / "a.txt", "burned\n");
    testsupport::WriteFileBytes(dir / "fixedsrc" / "sub" / "b.bin", std::vector<uint8_t>(300000, 0xB5));
    testsupport::WriteFileBytes(dir / "fixedsrc" / "sub" / "c.BIN", std::vector<uint8_t>(5000, 0x3C));
    testsupport::WriteTextFile(dir / "broken.iso", "not an image at all\n");
    const std::string quoted = ShellQuote(dir.string());
    ASSERT_EQ(RunCommand("find " + quoted + "/src " + quoted + "/fixedsrc -exec touch -h -d '2024-03-05 06:07:08 UTC' {} +")
                  .status,
              0);
    ASSERT_EQ(RunCommand("SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -R -J -V FIXED -o " + quoted +
                         "/fixed.iso " + quoted + "/fixedsrc 2>/dev/null")
                  .status,
              0);
}

// NAME=value with the value quoted for the shell.
std::string Environment(const std::string& assignment, const fs::path& dir) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) return "";
    return assignment.substr(0, equals + 1) + ShellQuote(Substitute(assignment.substr(equals + 1), "{dir}", dir.string()));
}

fs::path GoldenFile() { return fs::path(QUARNELL_SOURCE_DIR) / "tests" / "qcli" / "golden" / "qcli_runs.txt"; }

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(QcliGolden, CommandLinesGiveTheRecordedOutputExitCodesAndFiles) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("md5sum");
    testsupport::ScratchDir scratch;
    const fs::path& dir = scratch.path();
    MakeSources(dir);
    std::string transcript;
    for (const Step& step : Steps()) {
        const auto r = qclitest::RunQcli(dir, Substitute(step.args, "{dir}", dir.string()), step.input,
                                         Environment(step.environment, dir));
        transcript += "$ qcli " + std::string(step.args) + "\n" + Mask(r.output, dir) + "exit " +
                      std::to_string(r.status) + "\n";
        for (const Output& output : step.outputs)
            transcript += "file " + std::string(output.name) + ":\n" + Mask(Describe(output, dir), dir);
        transcript += "\n";
    }
    if (const char* record = getenv("QUARNELL_GOLDEN_RECORD"); record && *record == '1') {
        fs::create_directories(GoldenFile().parent_path());
        std::ofstream(GoldenFile(), std::ios::binary) << transcript;
        GTEST_SKIP() << "recorded " << GoldenFile();
    }
    const std::string expected = ReadText(GoldenFile());
    ASSERT_FALSE(expected.empty()) << "no recorded transcript at " << GoldenFile();
    if (transcript != expected) {
        const fs::path got = dir / "transcript.txt";
        std::ofstream(got, std::ios::binary) << transcript;
        ADD_FAILURE() << "qcli's transcript differs from the recorded one:\n"
                      << RunCommand("diff -u " + ShellQuote(GoldenFile().string()) + " " + ShellQuote(got.string()))
                             .output;
    }
}

}  // namespace
