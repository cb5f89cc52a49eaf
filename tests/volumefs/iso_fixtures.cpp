/*
 * Builds source trees and disc images in a scratch cache and turns isoinfo listings into maps that
 * tests can compare. The tree builders and Image each hand MakeOnce a cache name and a recipe,
 * which runs only while that name has no done mark. A tree's path feeds Image, whose result
 * IsoinfoListing can read back.
 */
#include "tests/volumefs/iso_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace isofixtures {

namespace {

// Bump when a recipe below changes, so older cached fixtures are not reused.
constexpr const char* kRecipeVersion = "v2";

fs::path CacheRoot() { return fs::path(QUARNELL_TEST_SCRATCH) / "iso-fixtures"; }

// Makes `name` once: under an exclusive lock, unless its "done" mark exists.
fs::path MakeOnce(const std::string& name, const std::function<void(const fs::path&)>& make) {
    fs::create_directories(CacheRoot());
    const fs::path target = CacheRoot() / name;
    const fs::path done = CacheRoot() / (name + ".done");
    const int lock = ::open((CacheRoot() / (name + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    // The done mark is checked only after this wait, so a process that was held up finds the
    // fixture finished and skips the recipe.
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (!fs::exists(done)) {
        std::error_code ec;
        // A target without its mark is left from a failed or interrupted run; clearing it keeps
        // stale files out of the new one.
        fs::remove_all(target, ec);
        // Recipes report a failed tool through EXPECT, which does not stop them, so the mark
        // depends on the test's failure state. An earlier failure in the same test also withholds
        // it.
        make(target);
        // A fixture whose tool failed is made again by the next test.
        if (!::testing::Test::HasFailure()) testsupport::WriteTextFile(done, "made\n");
    }
    if (lock >= 0) ::close(lock);
    return target;
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testsupport::WriteTextFile(path, text);
}

}  // namespace

fs::path RichTree(bool deep) {
    return MakeOnce(std::string("rich-") + (deep ? "deep-" : "") + kRecipeVersion, [deep](const fs::path& root) {
        Write(root / "readme.txt", "Read me first.\n");
        Write(root / "Makefile", "all:\n\ttrue\n");
        Write(root / "empty.dat", "");
        Write(root / "docs" / "empty-too", "");
        Write(root / "docs" / (std::string(110, 'L') + ".text"), "a name of more than a hundred characters\n");
        Write(root / "docs" / (std::string(150, 'x') + "-long"), std::string(3000, 'q'));
        // The literal is split before "ber" because a hex escape takes every hex digit after it,
        // so b and e would be read as part of \xBC.
        Write(root / "docs" / "caf\xC3\xA9 \xC3\xBC" "ber \xE6\x97\xA5\xE6\x9C\xAC.txt", "non-ASCII\n");
        Write(root / "docs" / "two words & more.md", "spaces\n");
        std::string data;
        for (int i = 0; i < 5000; ++i) data += std::to_string(i) + ",";
        Write(root / "docs" / "numbers.csv", data);
        Write(root / "a" / "b" / "c" / "d" / "e" / "f" / "level7.txt", "seven\n");
        if (deep) {
            fs::path p = root / "deep";
            for (int i = 1; i <= 12; ++i) p /= "d" + std::to_string(i);
            Write(p / "bottom.txt", "twelve levels down\n");
        }
        // Write creates folders only as parents of a file, so an empty one needs its own call.
        fs::create_directories(root / "empty-folder");
    });
}

fs::path ManyFilesTree() {
    return MakeOnce(std::string("many-") + kRecipeVersion, [](const fs::path& root) {
        fs::create_directories(root / "many");
        for (int i = 0; i < 5000; ++i) {
            char name[32];
            snprintf(name, sizeof name, "file%04d.txt", i);
            testsupport::WriteTextFile(root / "many" / name, std::to_string(i));
        }
    });
}

fs::path BigFileTree() {
    return MakeOnce(std::string("big-") + kRecipeVersion, [](const fs::path& root) {
        fs::create_directories(root);
        const fs::path big = root / "big.bin";
        { std::ofstream touch(big, std::ios::binary); }
        fs::resize_file(big, kBigFileSize);
        const int fd = ::open(big.c_str(), O_WRONLY);
        // Offset 2047 puts "M" in the last byte of the first 2048-byte sector and "ARK!" in the
        // next. The last mark ends exactly at the file's end, so it does not grow the file.
        for (uint64_t at : {uint64_t{0}, uint64_t{2047}, uint64_t{50} << 20, kBigFileSize - 5}) {
            const std::string mark = "MARK!";
            EXPECT_EQ(::pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(at)), 5);
        }
        ::close(fd);
        Write(root / "small.txt", "small\n");
    });
}

fs::path Image(const std::string& maker, const fs::path& source) {
    const std::string key = std::to_string(std::hash<std::string>{}(maker + "|" + source.string() + kRecipeVersion));
    const fs::path dir = MakeOnce("img-" + key, [&](const fs::path& out) {
        fs::create_directories(out);
        // The maker stays unquoted so that the shell splits its options into words, while the
        // paths are quoted. IsoinfoListing sets the same time zone, so dates agree on every
        // machine.
        const auto result = RunCommand("TZ=UTC LC_ALL=C.UTF-8 " + maker + " -quiet -o " + ShellQuote((out / "image.iso").string()) +
                                       " " + ShellQuote(source.string()) + " >/dev/null 2>&1");
        EXPECT_EQ(result.status, 0) << maker;
    });
    return dir / "image.iso";
}

std::map<std::string, ListedEntry> IsoinfoListing(const fs::path& image, const std::string& options) {
    const auto result = RunCommand("TZ=UTC isoinfo " + options + " -l -i " + ShellQuote(image.string()));
    EXPECT_EQ(result.status, 0);
    static const std::regex line(
        R"(^(\S+)\s+\d+\s+\d+\s+\d+\s+(\d+)\s+(\w{3})\s+(\d+)\s+(\d+)\s+\[\s*\d+\s+([0-9A-F]{2})\]  (.*)$)");
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::map<std::string, ListedEntry> out;
    std::string folder = "/";
    std::istringstream in(result.output);
    std::string text;
    while (std::getline(in, text)) {
        if (text.rfind("Directory listing of ", 0) == 0) {
            folder = text.substr(21);
            continue;
        }
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        std::string name = m[7];
        // The padding must go before the next test, or ". " would not be recognised as ".".
        if (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == "..") continue;
        if (m[1].str()[0] == 'l') name = name.substr(0, name.find(" -> "));
        // Only plain names are trimmed: "MAKEFILE.;1" becomes "MAKEFILE." and then "MAKEFILE". A
        // final dot stays if the name has an earlier one.
        if (options.empty()) {
            name = name.substr(0, name.find(';'));
            if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1) name.pop_back();
        }
        ListedEntry e;
        e.directory = (std::stoi(m[6], nullptr, 16) & 2) != 0;
        e.size = std::stoull(m[2]);
        for (int i = 0; i < 12; ++i)
            if (m[3] == months[i]) e.month = i + 1;
        e.day = std::stoi(m[4]);
        e.year = std::stoi(m[5]);
        out[folder + name] = e;
    }
    return out;
}

std::string AsIsoinfoJolietText(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t c = static_cast<uint8_t>(utf8[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // Each continuation byte adds six bits: C3 A9 gives 0xE9, kept as one byte, while E6 97 A5
        // gives 0x65E5, printed as '_'. The bound on i + k stops a sequence cut off by the end of
        // the string.
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        out += cp <= 0xFF ? static_cast<char>(cp) : '_';
        i += len;
    }
    return out;
}

}  // namespace isofixtures
