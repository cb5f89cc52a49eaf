// The texts built from a menu: the loader script line by line, the preview
// menu, and the hot-key names they share.
#include <gtest/gtest.h>

#include <algorithm>

#include "boot/multi_boot_image.h"
#include "boot/multi_boot_script.h"
#include "tests/boot/multi_boot_fixtures.h"

using mbitest::Add;

namespace {

// Checks the texts generated from a menu by splitting them into lines and comparing them with
// literal expectations. ScriptLines builds the loader script and verifies its length and line
// ends; KeyLoop narrows that result to the part that waits for a key. The tests change one model
// step by step, so later expectations depend on the entries and settings left by earlier steps.
// Key names and the preview text are checked directly.
std::vector<std::string> ScriptLines(const CorvinMultiBootImage& model) {
    _bufferPtr<char> text;
    int length = 0;
    EXPECT_EQ(model.BuildLoaderScript(text, length, 1), 0);
    const std::string script = text.Text();
    // The reported length includes the terminating zero.
    EXPECT_EQ(length, int(script.size()) + 1);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = script.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(script.substr(start, end - start));
    // The loop leaves start behind the last CR LF, so any text after it would make the two differ.
    EXPECT_EQ(start, script.size()) << "every line ends with CR LF";
    return lines;
}

// The lines between ":mainkey" and "goto mainkey".
std::vector<std::string> KeyLoop(const CorvinMultiBootImage& model) {
    const auto lines = ScriptLines(model);
    const auto from = std::find(lines.begin(), lines.end(), ":mainkey");
    const auto to = std::find(from, lines.end(), "goto mainkey");
    return {from + 1, to};
}

TEST(MultiBootScript, TwoEntryMenuGivesThe31LineScript) {
    CorvinMultiBootImage model;
    model.HeaderLines = {"Title", "-----"};
    model.DefaultItem = Add(model, kBootItemImage, 'A', "Install");
    Add(model, kBootItemReboot, 'B', "Reboot");
    // The final empty string is a blank line that closes the script. The default's key "a" follows
    // the 20 seconds in getkey, and the label numbers are one above the image numbers: the first
    // entry is label_1 but runs 0.bin.
    const std::vector<std::string> expected = {
        ":start", "cls", "print Title", "print -----", "print", "print", "print",
        "print                   * Install", "print                     Reboot",
        "print", "print Hit the key of choice:", "print", "print", "", ":mainkey", "getkey 20 a",
        "onkey a goto label_1", "onkey b goto label_2", "goto mainkey",
        ":label_1", "print Install", "cd mboot", "run 0.bin", "getkey", "goto start",
        ":label_2", "print Reboot", "reboot", "getkey", "goto start", ""};
    EXPECT_EQ(ScriptLines(model), expected);

    _bufferPtr<char> empty;
    int length = 0;
    // With 0 as the last argument the result is an empty string, and the length of 1 is its
    // terminating zero.
    EXPECT_EQ(model.BuildLoaderScript(empty, length, 0), 0);
    EXPECT_STREQ(empty.Text(), "");
    EXPECT_EQ(length, 1);
}

TEST(MultiBootScript, KeyLoopAndBlocks) {
    CorvinMultiBootImage model;
    // A new model has a 20-second timeout but no default entry, so getkey names "esc".
    EXPECT_EQ(KeyLoop(model), (std::vector<std::string>{"getkey 20 esc"}));
    model.TimeoutEnabled = 0;
    model.HelpLines = {"Help text"};
    // Filling HelpLines is enough to bring in the f1 line. Label 0 belongs to the help page, which
    // is why entries start at label_1.
    EXPECT_EQ(KeyLoop(model), (std::vector<std::string>{"getkey", "onkey f1 goto label_0"}));

    model.TimeoutEnabled = 1;
    model.HelpLines.clear();
    Add(model, kBootItemReboot, 0xBA, "no name");  // reached by "a"
    Add(model, kBootItemImage, '1', "first image");
    model.DefaultItem = Add(model, kBootItemDrive, 0xBA, "disk", {}, 0x81);
    Add(model, kBootItemImage, 0x2041, "second image");
    // A key without a name falls back to "a" in its onkey line, but as the default's key in getkey
    // it becomes "esc". Entries may share a key, as three do here, and each still keeps its own
    // label.
    EXPECT_EQ(KeyLoop(model), (std::vector<std::string>{"getkey 20 esc", "onkey a goto label_1",
                                                        "onkey 1 goto label_2", "onkey a goto label_3",
                                                        "onkey a goto label_4"}));
    const auto lines = ScriptLines(model);
    const std::string joined = [&] {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }();
    // Images are numbered by position, not by rank among the image entries.
    EXPECT_NE(joined.find(":label_2\nprint first image\ncd mboot\nrun 1.bin\n"), std::string::npos);
    // The fourth entry runs 3.bin although it is only the second image.
    EXPECT_NE(joined.find(":label_4\nprint second image\ncd mboot\nrun 3.bin\n"), std::string::npos);
    // The drive number is written in hexadecimal without a prefix, so 0x81 becomes 81.
    EXPECT_NE(joined.find(":label_3\nprint disk\nboot 81\ngetkey\n"), std::string::npos);
    EXPECT_NE(joined.find("print                   * disk\n"), std::string::npos);

    model.Items[2]->DriveNumber = 0;
    const auto floppy = ScriptLines(model);
    // Drive 0 is written as a single digit, without padding to 00.
    EXPECT_NE(std::ranges::find(floppy, "boot 0"), floppy.end());

    model.HelpLines = {"Line one", "Line two"};
    const auto help = ScriptLines(model);
    const auto at = std::ranges::find(help, ":label_0");
    ASSERT_NE(at, help.end());
    // The help page clears the screen, prints its lines, waits for a key and returns to the menu.
    EXPECT_EQ(std::vector<std::string>(at, at + 6),
              (std::vector<std::string>{":label_0", "cls", "print Line one", "print Line two", "getkey",
                                        "goto start"}));
}

TEST(MultiBootScript, KeyNames) {
    struct Case {
        uint16_t code;
        const char* name;  // nullptr: none
    };
    // The low byte selects the key, and function keys count up from 0x70, so 0x7B is f12. The high
    // bits are ignored for letters (0x2041 is still "a") but add a prefix to function keys: 0x2070
    // gives "sf1" and 0x807B gives "af12".
    const Case cases[] = {
        {0x41, "a"},     {0x2041, "a"},   {0x8041, "a"},   {0x35, "5"},     {0x70, "f1"},   {0x7B, "f12"},
        {0x2070, "sf1"}, {0x807B, "af12"}, {0x21, "pgup"}, {0x1B, "esc"},   {0x0D, "entr"}, {0xBD, "-"},
        {0xBB, "="},     {0xBC, ","},     {0xBE, "."},     {0xBF, "/"},     {0x2D, "ins"},  {0x2E, "del"},
        {0xBA, nullptr}, {0x2F, nullptr}, {0x0000, nullptr}, {0x2020, nullptr},
    };
    for (const Case& c : cases) {
        std::string name = "untouched";
        EXPECT_EQ(GetBootKeyName(c.code, name), c.name != nullptr) << std::hex << c.code;
        // When there is no name, the function returns false and must leave the caller's string as
        // it was.
        EXPECT_EQ(name, c.name ? c.name : "untouched") << std::hex << c.code;
    }
}

TEST(MultiBootScript, MenuTextShowsHeaderHelpAndEntries) {
    CorvinMultiBootImage model;
    model.ResetToDefault();
    Add(model, kBootItemReboot, 'R', "Reboot");
    model.DefaultItem = Add(model, kBootItemImage, 'L', "Linux");
    _bufferPtr<char> text;
    int length = 0;
    ASSERT_EQ(model.BuildMenuText(text, length), 0);
    const std::string rule(78, '-');
    // The header lines come from ResetToDefault. The star and the space after it use up the end of
    // the indent, so both descriptions start in the same column.
    std::string expected = rule + "\r\n Multi-boot CD Main Menu\r\n" + rule + "\r\n\r\n\r\n\r\n" +
                           "                    Reboot\r\n                  * Linux\r\n" +
                           "\r\nHit the key of choice:\r\n\r\n\r\n";
    EXPECT_EQ(std::string(text.Text()), expected);
    EXPECT_EQ(length, int(expected.size()) + 1);

    model.HelpLines = {"h"};
    ASSERT_EQ(model.BuildMenuText(text, length), 0);
    // The F1 hint takes the place of the first of the three blank lines under the header, so the
    // entries do not move down.
    EXPECT_NE(std::string(text.Text()).find(rule + "\r\nF1=Help\r\n\r\n\r\n"), std::string::npos);
}

}  // namespace
