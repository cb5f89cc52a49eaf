// Filling placeholders of translated texts: a text whose placeholders differ
// from its English default never reaches the output.
#include <gtest/gtest.h>

#include "ui/language/text_format.h"

namespace {

TEST(FormatText, PlaceholderTable) {
    struct Case {
        const char* name;
        const char* text;
        const char* english;
        std::string expected;
    };
    const Case cases[] = {
        {"translation used", "Speichere %s (%d von %u) 100%%", "Saving %s (%d of %u) 100%%",
         "Speichere a.iso (-3 von 7) 100%"},
        {"missing placeholder", "Speichere", "Saving %s (%d of %u) 100%%", "Saving a.iso (-3 of 7) 100%"},
        {"extra placeholder", "%s %d %u %s", "Saving %s (%d of %u) 100%%", "Saving a.iso (-3 of 7) 100%"},
        {"swapped kinds", "%d %s %u", "Saving %s (%d of %u) 100%%", "Saving a.iso (-3 of 7) 100%"},
        {"unknown conversion", "%s %d %n %u", "Saving %s (%d of %u) 100%%", "Saving a.iso (-3 of 7) 100%"},
        {"width flag", "%s %5d %u", "Saving %s (%d of %u) 100%%", "Saving a.iso (-3 of 7) 100%"},
        {"trailing percent", "%s %d %u %", "Saving %s (%d of %u) 100%%", "Saving a.iso (-3 of 7) 100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatText(c.text, c.english, {"a.iso", -3, 7u}), c.expected);
    }
}

TEST(FormatText, ArgumentsThatDoNotFit) {
    // Too few: the placeholder stays empty rather than reading past the list.
    EXPECT_EQ(FormatText("%s and %s", "%s and %s", {"one"}), "one and ");
    // Too many: the rest are ignored.
    EXPECT_EQ(FormatText("%d", "%d", {1, 2, "x"}), "1");
    // Another kind: written as what it is.
    EXPECT_EQ(FormatText("%d files", "%d files", {"many"}), "many files");
    EXPECT_EQ(FormatText("%s", "%s", {4294967295u}), "4294967295");
}

}  // namespace
