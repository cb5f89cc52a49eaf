#include "tests/media/dvd_fixtures.h"

#include <gtest/gtest.h>

#include "tests/media/mpeg_fixtures.h"
#include "tests/support/fixtures.h"

namespace mediatest {

std::filesystem::path AuthorVideoTs(const std::filesystem::path& folder, int titleSets) {
    if (!testsupport::RequireTool("dvdauthor")) return {};
    const auto clip = MakeTargetClip(folder, "pal-dvd");
    if (clip.empty()) return {};
    const auto disc = folder / ("dvd" + std::to_string(titleSets));
    const std::string out = testsupport::ShellQuote(disc.string());
    std::string command = "export VIDEO_FORMAT=PAL;";
    for (int i = 0; i < titleSets; ++i)
        command += " dvdauthor -o " + out + " -t " + testsupport::ShellQuote(clip.string()) + " >/dev/null 2>&1 &&";
    command += " dvdauthor -o " + out + " -T >/dev/null 2>&1";
    if (testsupport::RunCommand(command).status != 0) {
        ADD_FAILURE() << "dvdauthor could not author " << titleSets << " title sets";
        return {};
    }
    return disc / "VIDEO_TS";
}

}  // namespace mediatest
