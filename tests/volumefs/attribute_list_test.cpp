/*
 * Checks that DropAttribute removes one named attribute, name and value together, from a list of
 * AL entries and reports whether it did. Each case is a table row holding the entries before and
 * after, built by Al from component flags and text. Names and values alternate as components, and
 * a malformed or incomplete list must come back unchanged.
 */
#include "volumefs/attribute_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An AL entry holding the given components (each: flags, then its bytes).
SuspEntry Al(const std::vector<std::pair<uint8_t, std::string>>& components, uint8_t flags = 0) {
    // The third byte is the entry's length, filled in at the end once the components are known. It
    // is one byte, so an entry must stay below 256 bytes.
    SuspEntry e{'A', 'L', 0, 1, flags};
    for (const auto& [componentFlags, text] : components) {
        e.push_back(componentFlags);
        e.push_back(static_cast<uint8_t>(text.size()));
        e.insert(e.end(), text.begin(), text.end());
    }
    e[2] = static_cast<uint8_t>(e.size());
    return e;
}

SuspEntry Px() { return SuspEntry{'P', 'X', 4, 1}; }

}  // namespace

TEST(AttributeList, DropsOnlyTheNamedAttribute) {
    // The literals are split because a hex escape takes in every hex digit after it: unsplit, the
    // "ca" would become part of the number.
    const std::string ca = "\x04" "ca", st = "\x04" "st";
    struct Case {
        const char* what;
        std::vector<SuspEntry> entries;
        bool dropped;
        std::vector<SuspEntry> after;
    };
    const Case cases[] = {
        {"the array's pair goes, the others stay where the list stood",
         {Px(), Al({{0, st}, {0, "123"}, {0, ca}, {0, "range"}})},
         true,
         {Px(), Al({{0, st}, {0, "123"}})}},
        // A value split into two components, the list over two entries.
        {"across entries and components",
         {Al({{0, ca}, {1, "ab"}}, 1), Px(), Al({{0, "cd"}, {0, st}, {0, "9"}})},
         true,
         {Al({{0, st}, {0, "9"}}), Px()}},
        {"nothing else left: no AL entry at all", {Al({{0, ca}, {0, "x"}}), Px()}, true, {Px()}},
        {"not there", {Al({{0, st}, {0, "1"}})}, false, {Al({{0, st}, {0, "1"}})}},
        {"a name without its value is left alone", {Al({{0, ca}})}, false, {Al({{0, ca}})}},
        {"a component past its entry is left alone",
         {SuspEntry{'A', 'L', 9, 1, 0, 0, 40, 4, 'c'}},
         false,
         {SuspEntry{'A', 'L', 9, 1, 0, 0, 40, 4, 'c'}}},
    };
    for (const Case& c : cases) {
        // DropAttribute edits its argument in place, so it works on a copy of the constant case.
        std::vector<SuspEntry> entries = c.entries;
        EXPECT_EQ(volumefs::DropAttribute(entries, volumefs::kChecksumArrayAttribute), c.dropped) << c.what;
        EXPECT_EQ(entries, c.after) << c.what;
    }
}
