#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string SafeComponent(std::string text) {
    for (char& c : text)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) c = '_';
    return text;
}

}  // namespace

ScratchDir::ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A suite's shared fixture is made before any of its tests runs; ctest runs
    // each test in its own process, so that folder is named by suite and
    // process or two processes would build into one folder at once.
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    std::string name = info    ? std::string(info->test_suite_name()) + "." + info->name()
                       : suite ? std::string(suite->name()) + ".suite-" + std::to_string(getpid())
                               : "scratch-" + std::to_string(getpid());
    path_ = fs::path(QUARNELL_TEST_SCRATCH) / SafeComponent(name);
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info && info->result() && info->result()->Failed()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

SharedScratchDir::SharedScratchDir(const std::string& tag) {
    std::string name = "/tmp/quarnell-" + tag + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return;
    path_ = name;
    ::chmod(name.c_str(), 0755);
}

SharedScratchDir::~SharedScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> chunk{};
    size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), got);
    int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

bool RequireTool(const std::string& tool) {
    if (RunCommand("command -v " + ShellQuote(tool) + " >/dev/null 2>&1").status == 0) return true;
    ADD_FAILURE() << "fixture tool '" << tool << "' is missing: run scripts/deps.sh --test as root to install it";
    return false;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

void WriteFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
    // One read of the whole file: images of several MiB byte by byte through
    // a stream iterator cost seconds in the sanitizer build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

void WriteTextFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadTextFile(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string PatternBytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

fs::path BuildCachedFixture(const fs::path& script, const std::string& cacheName, const std::string& args,
                            const std::string& what, const std::string& marker) {
    std::ifstream in(script, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        ADD_FAILURE() << "cannot read " << script;
        return {};
    }
    const fs::path cache = fs::path(QUARNELL_TEST_SCRATCH) / cacheName;
    fs::create_directories(cache);
    const std::string key = std::to_string(std::hash<std::string>{}(text + '\0' + args));
    const fs::path dir = cache / key;
    const fs::path work = cache / (key + ".work");
    const auto r = RunCommand("exec 9>" + ShellQuote((cache / "build.lock").string()) + "; flock 9; [ -s " +
                              ShellQuote((dir / marker).string()) + " ] && exit 0; rm -rf " +
                              ShellQuote(work.string()) + " && bash " + ShellQuote(script.string()) + " " +
                              ShellQuote(work.string()) + (args.empty() ? "" : " " + args) + " 2>&1 && mv " +
                              ShellQuote(work.string()) + " " + ShellQuote(dir.string()));
    std::error_code error;
    const auto made = fs::file_size(dir / marker, error);
    if (r.status != 0 || error || made == 0) {
        ADD_FAILURE() << "building " << what << " failed\n" << r.output;
        return {};
    }
    return dir;
}

fs::path PlantForeignFolderLink(const fs::path& within, const fs::path& target) {
    if (::geteuid() != 0) return {};
    const fs::path shared = within / "shared";
    fs::create_directories(shared);
    fs::create_directories(target);
    ::chmod(shared.c_str(), 0777);
    const fs::path link = shared / "dd";
    fs::create_directory_symlink(target, link);
    if (::lchown(link.c_str(), 65534, 65534) != 0) return {};
    return link;
}

}  // namespace testsupport
