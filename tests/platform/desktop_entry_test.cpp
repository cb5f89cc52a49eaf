// The program a desktop entry's Exec line starts, read back as the desktop
// reads it: only the main group counts, the file's escapes and the Exec
// quoting are undone, and malformed or oversized entries name nothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/desktop_entry.h"
#include "tests/fuzz/desktop_entry_entry.h"

namespace {

TEST(DesktopEntryProgram, ReadsTheMainGroupsExec) {
    const struct {
        std::string entry;
        std::string program;
    } cases[] = {
        {"[Desktop Entry]\nName=M\nExec=/opt/m/marlow %f\n", "/opt/m/marlow"},
        {"[Desktop Entry]\r\nExec = marlow\r\n", "marlow"},
        {"[Desktop Action x]\nExec=/other\n[Desktop Entry]\nExec=/mine %U\n", "/mine"},
        {"[Desktop Entry]\nExec=/mine\n[Desktop Action x]\nExec=/other\n", "/mine"},
        {"[Desktop Entry]\nExec[de]=/localized\nExec=/mine\n", "/mine"},
        {"[Desktop Entry]\nExec=\"/a b/\\\\\\\\x\\\\\"q\" %f\n", "/a b/\\x\"q"},
        {"[Desktop Entry]\nExec=/b/100%% %f\n", "/b/100%"},
        {"[Desktop Entry]\nExec=/a\\sb\n", "/a"},
        {"[Desktop Entry]\nExec=\"/open quote\n", ""},
        {"[Desktop Entry]\nName=no exec\n", ""},
        {"Exec=/outside/any/group\n", ""},
        {"[Desktop Entry]\nExec=/x\n" + std::string(platform::kMaxDesktopEntryBytes, '#'), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::DesktopEntryProgram(c.entry), c.program) << c.entry;
}

// Every path the writer puts into Exec reads back as it was.
TEST(DesktopEntryFuzzReplay, CraftedAndMutatedEntries) {
    std::vector<std::string> inputs = {
        "",
        "[Desktop Entry]\nExec=\"/a b\" %f\n",
        "/path with spaces/and \"quotes\" $HOME `x` \\ 50% \t\r\n",
        "[Desktop Entry]\nExec=\\",
        std::string(platform::kMaxDesktopEntryBytes + 1, '\\'),
    };
    std::mt19937 random(93);
    for (int copy = 0; copy < 60; ++copy) {
        std::string mutated = inputs[1 + copy % 3];
        for (int i = 0; i < 6 && !mutated.empty(); ++i) mutated[random() % mutated.size()] = "\\\"% \n=[s"[random() % 8];
        inputs.push_back(std::move(mutated));
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(inputs[i].data());
        EXPECT_TRUE(fuzzentry::DesktopEntryEntry({bytes, inputs[i].size()})) << "input " << i << ": " << inputs[i];
    }
}

}  // namespace
