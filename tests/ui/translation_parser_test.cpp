// The translation-text parser over a table of texts: what loads, what fails,
// and the value each one leaves at a dotted path of the tree.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "ui/language/multi_language.h"

namespace {

// The entry at a dotted path ("A.B.C"), or null.
const CorvinMultiProperty* At(const CorvinMultiLanguage& language, const std::string& path) {
    // For "A.B.C" the loop looks up A in the root, B in A and C in B, moving start from 0 to 2 to
    // 4.
    const CorvinMultiProperty* entry = &language.Root();
    size_t start = 0;
    while (entry) {
        const size_t dot = path.find('.', start);
        const std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The cast below is valid only for a section, so a path that runs on through a property
        // ends as null.
        if (!entry->IsSection()) return nullptr;
        entry = static_cast<const CorvinMultiObj*>(entry)->FindChild(name);
        // Has to come before start moves on: npos + 1 is 0, which would begin the path again. A
        // last name that is not found is returned as null too.
        if (dot == std::string::npos) return entry;
        start = dot + 1;
    }
    // Reached when a name before the last one is not found.
    return nullptr;
}

// A row without a path checks only whether the text loads. The text is a std::string because one
// row holds a NUL in its middle.
struct ParseCase {
    const char* name;
    std::string text;
    bool loads;
    const char* path = nullptr;  // checked when the text loads
    CorvinMultiValue value = {};
};

// Builds the nesting rows from kMaxSectionDepth, so they follow the cap when it changes.
std::string Repeat(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(TranslationParser, TableOfTexts) {
    // The five characters before the x's, 4090 x's and the closing quote make exactly 4096; the
    // next line has one x more and must fail.
    const std::string line4096 = "S = '" + std::string(4090, 'x') + "'";
    const std::string line4097 = "S = '" + std::string(4091, 'x') + "'";
    // Limits come in pairs or sit just past the edge: 2147483648 is one more than an int32_t
    // holds, and kMaxSectionDepth sections load where one more fails. The NUL row passes its
    // length, 16, since a plain literal would be cut at the NUL and never show the parser the
    // garbage behind it.
    const ParseCase cases[] = {
        {"empty text", "", true},
        {"comments and blank lines", " ;Dansk\r\n\t\r\n;x\n", true},
        {"escaped quote inside single quotes", ":+Strings\r\n1 = 'it\\'s'\r\n:-", true, "Strings.1", std::string("it's")},
        {"backslash n is a line feed", "1 = \"a\\nb\\Rc\\\\d\"", true, "1", std::string("a\nb\rc\\d")},
        {"closing quote after a backslash", "1 = 'abc\\'", false},
        {"unterminated quote", "1 = \"abc", false},
        {"comment after a quoted value", "0 = \"English\" ; itself", true, "0", std::string("English")},
        {"dotted line then reopened section", "A.B = 5\n:+A\nC = 1\n:-", true, "A.B", int32_t{5}},
        {"reopened section keeps adding", "A.B = 5\n:+A\nC = 1\n:-", true, "A.C", int32_t{1}},
        {"property over a section", "A.B = 5\nA = 1", false},
        {"section over a property", "A = 1\n:+A", false},
        {"path through a property", "A = 1\nA.B = 2", false},
        {"assignment replaces", "A = 1\nA = 2", true, "A", int32_t{2}},
        {"close with nothing open", ":-", false},
        {"sections open at the end", ":+A\n:+B\nC = 'c'", true, "A.B.C", std::string("c")},
        {"negative number", "Width = -5", false},
        {"hexadecimal", "Width = 0x10", true, "Width", int32_t{16}},
        {"hexadecimal over 32 bits", "Width = 0x100000000", false},
        {"decimal over 32 bits", "Width = 2147483648", false},
        {"double", "Scale = 1.5", true, "Scale", 1.5},
        {"letters in a number", "Width = 12px", false},
        {"nothing after the sign is zero", "Caption =", true, "Caption", int32_t{0}},
        {"unknown character after the sign", "Caption = @", false},
        {"section name must end cleanly", ":+A-B", false},
        {"open section needs a name", ":+ ;", false},
        {"other character after colon", ":x", false},
        {"line starting with punctuation", "-A = 1", false},
        {"lines cut at CR", "A = 1\rB = 2\r\n\nC = 3", true, "C", int32_t{3}},
        {"a NUL ends the text", std::string("A = 1\0garbage @@", 16), true, "A", int32_t{1}},
        {"4096 characters", line4096, true, "S", std::string(4090, 'x')},
        {"4097 characters", line4097, false},
        {"nesting at the cap", Repeat(":+A\n", kMaxSectionDepth), true},
        {"nesting past the cap", Repeat(":+A\n", kMaxSectionDepth + 1), false},
        {"dotted path past the cap", Repeat("A.", kMaxSectionDepth + 1) + "B = 1", false},
    };
    // Each row gets a fresh language object, so no row depends on the one before. A failed ASSERT
    // ends the whole test, and the trace names the row it stopped at.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        CorvinMultiLanguage language;
        ASSERT_EQ(language.Load(c.text), c.loads);
        if (!c.loads) {
            // Entries read before the bad line must go as well: "A = 1\nA.B = 2" fails on its
            // second line and leaves no A behind.
            EXPECT_TRUE(language.Root().Children().empty());
            continue;
        }
        if (!c.path) continue;
        const CorvinMultiProperty* entry = At(language, c.path);
        ASSERT_NE(entry, nullptr);
        // At may also return a section, so the kind is checked before the value.
        EXPECT_FALSE(entry->IsSection());
        EXPECT_EQ(entry->Value(), c.value);
    }
}

// One language object goes through several loads, so the order of the steps matters.
TEST(TranslationParser, StringsSectionAndColumns) {
    CorvinMultiLanguage language;
    // Before any text, and for ids the text lacks, the defaults stand.
    EXPECT_EQ(language.GetString("27", "Saving %s"), "Saving %s");
    // Columns appears once as part of a dotted name and once as a section opened by itself; both
    // ways must give a section that reports IsColumns.
    ASSERT_TRUE(language.Load(":+Strings\n0 = \"Deutsch\"\n5 = 7\n6 = 1.5\n:-\n"
                              ":+ISOMakerSearch\nISOSearchListView.Columns.1.Caption = 'Ort'\n:+Columns\n:-\n:-"));
    EXPECT_EQ(language.GetString("0", "English"), "Deutsch");
    // Unquoted numbers are stored as numbers, and GetString turns them into text: 7 gives "7" and
    // 1.5 gives "1.5".
    EXPECT_EQ(language.GetString("5", "x"), "7");
    EXPECT_EQ(language.GetString("6", "x"), "1.5");
    EXPECT_EQ(language.GetString("99", "fallback"), "fallback");
    const auto* columns = At(language, "ISOMakerSearch.ISOSearchListView.Columns");
    ASSERT_NE(columns, nullptr);
    EXPECT_TRUE(static_cast<const CorvinMultiObj*>(columns)->IsColumns());
    EXPECT_TRUE(static_cast<const CorvinMultiObj*>(At(language, "ISOMakerSearch.Columns"))->IsColumns());

    // Names are case-sensitive: ":+strings" is not the strings section.
    ASSERT_TRUE(language.Load(":+strings\n1 = \"x\"\n:-"));
    EXPECT_EQ(language.GetString("1", "default"), "default");

    // A failed load forgets the text that was there.
    ASSERT_TRUE(language.Load(":+Strings\n1 = \"eins\"\n:-"));
    // The section opens properly and only the negative number fails, so this is a failure partway
    // through a text.
    ASSERT_FALSE(language.Load(":+Strings\n1 = -1\n:-"));
    // The default comes back, neither "eins" from the earlier load nor anything from the failed
    // one.
    EXPECT_EQ(language.GetString("1", "one"), "one");
}

}  // namespace
