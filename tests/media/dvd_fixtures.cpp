/*
 * Makes small DVD-Video discs by running command line tools on a test clip, then reads the results
 * back to check where their files landed. A clip becomes a VIDEO_TS folder, the folder becomes an
 * image, and the image's listing is compared with the sector numbers stored in its IFOs. The
 * making steps hand a failure on as an empty path, so a caller must test the path before using it.
 * The stored sector numbers count from the IFO holding them, while isoinfo's count from the start
 * of the image.
 */
#include "tests/media/dvd_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>

#include "tests/media/mpeg_fixtures.h"
#include "tests/support/fixtures.h"

namespace mediatest {

std::filesystem::path AuthorVideoTs(const std::filesystem::path& folder, int titleSets, bool menus) {
    if (!testsupport::RequireTool("dvdauthor")) return {};
    const auto clip = MakeTargetClip(folder, "pal-dvd");
    if (clip.empty()) return {};
    const auto disc = folder / ("dvd" + std::to_string(titleSets) + (menus ? "m" : ""));
    const std::string out = testsupport::ShellQuote(disc.string());
    std::string command = "export VIDEO_FORMAT=PAL;";
    if (menus) {
        // Menus are only said in dvdauthor's project file.
        const std::string vob = "<pgc><vob file=\"" + clip.string() + "\"/></pgc>";
        std::string project = "<dvdauthor dest=\"" + disc.string() + "\"><vmgm><menus>" + vob + "</menus></vmgm>";
        for (int i = 0; i < titleSets; ++i)
            project += "<titleset><menus>" + vob + "</menus><titles>" + vob + "</titles></titleset>";
        project += "</dvdauthor>";
        const auto xml = folder / ("dvd" + std::to_string(titleSets) + "m.xml");
        testsupport::WriteTextFile(xml, project);
        command += " dvdauthor -x " + testsupport::ShellQuote(xml.string()) + " >/dev/null 2>&1";
    } else {
        // Each run adds one title set, and -T then writes the disc's own VIDEO_TS.IFO over the
        // sets present, so it must come last. Two sets make three runs, joined by && so that a
        // failed one stops the rest.
        for (int i = 0; i < titleSets; ++i)
            command += " dvdauthor -o " + out + " -t " + testsupport::ShellQuote(clip.string()) + " >/dev/null 2>&1 &&";
        command += " dvdauthor -o " + out + " -T >/dev/null 2>&1";
    }
    if (testsupport::RunCommand(command).status != 0) {
        ADD_FAILURE() << "dvdauthor could not author " << titleSets << " title sets";
        return {};
    }
    return disc / "VIDEO_TS";
}

namespace {

constexpr uint64_t kSector = 2048;
constexpr size_t kIfoHead = 0xD0;

// Reads a big-endian number: 00 00 01 10 gives 272. A read that would pass the end gives 0 and
// touches nothing outside the vector.
uint32_t Be32(const std::vector<uint8_t>& bytes, size_t at) {
    if (at + 4 > bytes.size()) return 0;
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

std::vector<uint8_t> ImageBytes(const std::filesystem::path& image, uint64_t sector, size_t size) {
    std::vector<uint8_t> bytes(size);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(sector * kSector));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // An image that ends early, or one that did not open, leaves fewer bytes than asked for, so
    // callers check the size before indexing.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

}  // namespace

std::filesystem::path GenisoimageDvdVideo(const std::filesystem::path& videoTs, const std::filesystem::path& image,
                                          const std::string& options) {
    if (!testsupport::RequireTool("genisoimage")) return {};
    std::filesystem::create_directories(videoTs.parent_path() / "AUDIO_TS");
    // The tool takes the folder that holds VIDEO_TS, not VIDEO_TS itself. The options go in
    // unquoted, so one string can pass several, and stderr is folded in for the failure message.
    const auto made = testsupport::RunCommand("genisoimage -quiet -dvd-video " + options + " -o " +
                                              testsupport::ShellQuote(image.string()) + " " +
                                              testsupport::ShellQuote(videoTs.parent_path().string()) + " 2>&1");
    if (made.status != 0) {
        ADD_FAILURE() << "genisoimage could not lay out " << videoTs << ": " << made.output;
        return {};
    }
    return image;
}

std::filesystem::path AuthoredDvdImage(const std::filesystem::path& folder, const std::filesystem::path& image) {
    const auto videoTs = AuthorVideoTs(folder, 1);
    return videoTs.empty() ? videoTs : GenisoimageDvdVideo(videoTs, image);
}

std::map<std::string, uint32_t> IsoinfoVideoTs(const std::filesystem::path& image) {
    const auto run = testsupport::RunCommand("isoinfo -l -i " + testsupport::ShellQuote(image.string()) + " 2>/dev/null");
    std::map<std::string, uint32_t> files;
    bool inVideoTs = false;
    // Takes the first number in the brackets and the name that ends the line: "[    281 00]
    // VIDEO_TS.IFO;1" gives 281 and VIDEO_TS.IFO;1.
    const std::regex entry(R"(\[\s*(\d+)\s+\d+\]\s+(\S+)\s*$)");
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        start = end + 1;
        if (line.rfind("Directory listing of ", 0) == 0) {
            // Entries belong to the last directory heading seen, so a heading for another
            // directory turns collecting off again.
            inVideoTs = line.find("/VIDEO_TS/") != std::string::npos;
            continue;
        }
        std::smatch match;
        if (inVideoTs && std::regex_search(line, match, entry) && match[2] != "." && match[2] != "..")
            files.emplace(match[2], static_cast<uint32_t>(std::stoul(match[1])));
    }
    return files;
}

void ExpectFilesWhereIfosSay(const std::filesystem::path& image, int titleSets) {
    const auto listed = IsoinfoVideoTs(image);
    const auto sector = [&](const std::string& name) -> std::optional<uint32_t> {
        for (const auto& [listedName, at] : listed)
            if (listedName == name || listedName == name + ";1") return at;
        return std::nullopt;
    };
    const auto vmg = sector("VIDEO_TS.IFO");
    ASSERT_TRUE(vmg) << "isoinfo lists no VIDEO_TS.IFO in " << image;
    const auto vmgIfo = ImageBytes(image, *vmg, 64 * 1024);
    ASSERT_GE(vmgIfo.size(), kIfoHead);
    ASSERT_EQ(std::string(vmgIfo.begin(), vmgIfo.begin() + 12), "DVDVIDEO-VMG");
    // A backup IFO is its set's last sectors: the set's last sector less the IFO's.
    const auto expectBup = [&](const std::string& bup, uint32_t ifo, const std::vector<uint8_t>& head) {
        ASSERT_TRUE(sector(bup)) << bup;
        // With the set's last sector at 100 and the IFO's at 5, both counted from the IFO, the
        // backup must start 95 sectors after it and fill 95 to 100.
        EXPECT_EQ(*sector(bup) - ifo, Be32(head, 12) - Be32(head, 28)) << bup;
    };
    expectBup("VIDEO_TS.BUP", *vmg, vmgIfo);
    const uint64_t table = uint64_t{Be32(vmgIfo, 0xC4)} * kSector;
    // The table has 8 bytes ahead of its 12-byte entries, one for each set. This check must come
    // before the table is indexed directly.
    ASSERT_LT(table + 8 + 12 * titleSets, vmgIfo.size());
    ASSERT_EQ(vmgIfo[table] << 8 | vmgIfo[table + 1], titleSets);
    if (Be32(vmgIfo, 0xC0) != 0 && sector("VIDEO_TS.VOB")) {
        EXPECT_EQ(*sector("VIDEO_TS.VOB") - *vmg, Be32(vmgIfo, 0xC0));
    }
    for (int n = 1; n <= titleSets; ++n) {
        SCOPED_TRACE(n);
        char name[32];
        std::snprintf(name, sizeof name, "VTS_%02d_0", n);
        const auto ifo = sector(std::string(name) + ".IFO");
        ASSERT_TRUE(ifo);
        // Set n's IFO sector lies 8 bytes into its entry: for set 2 that is table + 8 + 12 + 8, or
        // table + 28.
        EXPECT_EQ(*ifo - *vmg, Be32(vmgIfo, table + 8 + (n - 1) * 12 + 8));
        const auto vtsIfo = ImageBytes(image, *ifo, kIfoHead);
        ASSERT_EQ(vtsIfo.size(), kIfoHead);
        EXPECT_EQ(std::string(vtsIfo.begin(), vtsIfo.begin() + 12), "DVDVIDEO-VTS");
        if (Be32(vtsIfo, 0xC0) != 0 && sector(std::string(name) + ".VOB")) {
            EXPECT_EQ(*sector(std::string(name) + ".VOB") - *ifo, Be32(vtsIfo, 0xC0));
        }
        expectBup(std::string(name) + ".BUP", *ifo, vtsIfo);
        // The buffer is reused here, so the checks that need the _0 name must come first.
        std::snprintf(name, sizeof name, "VTS_%02d_1.VOB", n);
        ASSERT_TRUE(sector(name));
        EXPECT_EQ(*sector(name) - *ifo, Be32(vtsIfo, 0xC4));
    }
}

std::vector<std::string> LsdvdTitles(const std::filesystem::path& source) {
    const auto run = testsupport::RunCommand("lsdvd " + testsupport::ShellQuote(source.string()) + " 2>/dev/null");
    std::vector<std::string> titles;
    // The match stops at the newline, so each one is a single title line.
    const std::regex line(R"(Title: \d+, Length: [^\n]*)");
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), line), end; it != end; ++it)
        titles.push_back(it->str());
    return titles;
}

}  // namespace mediatest
