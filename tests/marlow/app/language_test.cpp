// Language files: choosing one at start, the language list, decoding by
// charset, value conversion and the three text tables.
#include <gtest/gtest.h>

#include "marlow/base/settings.h"
#include "tests/marlow/app/language_fixture.h"

namespace {

// Follows language files from raw bytes to the texts the program shows. Bytes are decoded by
// charset and values converted; then InitLanguage or SelectLanguageByTitle picks a file,
// LoadLanguageTexts brings its texts into the tables, and DoneLanguage saves the choice for the
// next InitLanguage. The current file, the charset and the tables are global state, so the order
// of calls within a test matters, and the fixture resets them afterwards.
TEST(LanguageValues, Conversion) {
    // The inputs hold a backslash and an n as two characters, which become LF then CR, while '|'
    // becomes a tab. Of two backslashes before an n the first stays and the second is used up by
    // the conversion.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"one\\ntwo|three", "one\n\rtwo\tthree"},
        {"\\N stays, \\\\n is a backslash then LF CR", "\\N stays, \\\n\r is a backslash then LF CR"},
        {"trailing \\", "trailing \\"},
        {"||", "\t\t"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ConvertLanguageValue(c.in), c.out) << c.in;
}

TEST(LanguageValues, DecodingByCharset) {
    struct Case {
        int charset;
        // The literals are split before "e" because e is a hex digit and would otherwise be read
        // as part of the escape.
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {204, "\xcf\xf0\xe8", "\xd0\x9f\xd1\x80\xd0\xb8"},   // CP1251 "При"
        {238, "\xb9\xe6", "\xc4\x85\xc4\x87"},               // CP1250 "ąć"
        {0, "Gr\xf6\xdf" "e", "Gr\xc3\xb6\xc3\x9f" "e"},     // CP1252 "Größe"
        {1, "Gr\xf6\xdf" "e", "Gr\xc3\xb6\xc3\x9f" "e"},
        {204, "Gr\xc3\xb6\xc3\x9f" "e", "Gr\xc3\xb6\xc3\x9f" "e"},  // valid UTF-8 stays
        {9999, "\xe9", "\xc3\xa9"},                          // unknown charset: 1252
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeLanguageBytes(c.bytes, c.charset), c.utf8) << c.charset;
}

TEST_F(LanguageFolder, GermanFileChosenSavedAndUndone) {
    const auto german = InstallGerman();
    InitLanguage();
    // No registry: the id is 1033, which the German file (1031) does not carry.
    EXPECT_EQ(CurrentLanguageFile(), "-1");
    // Getting an empty text and not the "?" fallback shows that the entry exists but names no
    // file.
    EXPECT_EQ(SettingsReadString("main", "lng", "?"), "") << "a file that did not match is not recorded";
    // A run that ends without DoneLanguage (killed) starts in English again.
    InitLanguage();
    // Checked by loading, because English can be stood for by "-1" or by an empty name.
    EXPECT_FALSE(TLanguageFile::Load(CurrentLanguageFile()).Exists()) << CurrentLanguageFile();
    ASSERT_EQ(LanguageList().size(), 2u);
    // An entry is the title, a '|' and the file's path; English has no path.
    EXPECT_EQ(LanguageList()[0], "English (default)|");
    EXPECT_EQ(LanguageList()[1], "Deutsch|" + german.string());
    std::string title;
    GetLanguageTitle(title);
    EXPECT_EQ(title, "");

    SelectLanguageByTitle("Deutsch");
    EXPECT_EQ(CurrentLanguageFile(), german.string());
    // Choosing a file is followed by this call before any text is read, here and after the return
    // to English.
    LoadLanguageTexts();
    EXPECT_EQ(GetMessageText(97), "schlecht");
    EXPECT_EQ(GetMessageText(116), "W\xc3\xa0rnung");  // CP1252 in the file
    EXPECT_NE(GetMessageText(28).find("empfohlen.\n\rDadurch"), std::string::npos);
    // Message 170 comes back as its own number, while 71 is an empty text. A non-empty answer is
    // therefore no proof that a message exists.
    EXPECT_EQ(GetMessageText(170), "170");
    EXPECT_EQ(GetMessageText(71), "");
    EXPECT_EQ(ErrorCodeText(2), "Lesefehler");
    EXPECT_EQ(GetFormsText(50), "50");
    GetLanguageTitle(title);
    EXPECT_EQ(title, "Deutsch");

    DoneLanguage();
    // Only the bare file name is saved; InitLanguage finds it again in the "lng" folder.
    EXPECT_EQ(SettingsReadString("Main", "Lng", "?"), "deutsch.lng");
    // Drops the choice in memory, so the next InitLanguage can get it only from the settings.
    SetCurrentLanguageFile("-1");
    InitLanguage();
    EXPECT_EQ(CurrentLanguageFile(), german.string());

    // Part of a title is enough: this matches "English (default)", whose empty path becomes the
    // current file.
    SelectLanguageByTitle("English");
    EXPECT_EQ(CurrentLanguageFile(), "");
    LoadLanguageTexts();
    EXPECT_EQ(GetMessageText(97), "poor");
    EXPECT_EQ(GetMessageText(27), "Enter correct file path \"%s\"");
    EXPECT_EQ(ErrorCodeText(2), "Read Error");
}

TEST_F(LanguageFolder, GermanFileCoversEveryBuiltInText) {
    // The file is loaded but not made current, so GetMessageText still gives the built-in English
    // texts, and these tell which numbers need a German one.
    const TLanguageFile file = TLanguageFile::Load(InstallGerman());
    ASSERT_TRUE(file.Exists());
    for (int n = 0; n < kMessageCount; ++n)
        if (!GetMessageText(n).empty()) {
            EXPECT_TRUE(file.Value("msg", std::to_string(n))) << "msg " << n;
        }
    for (int code = 0; code < kErrorTextCount; ++code)
        EXPECT_TRUE(file.Value("errcode", std::to_string(code))) << "errcode " << code;
}

TEST_F(LanguageFolder, Cp1251FileAndIdMatch) {
    // The charset stands after the title, yet the title must be decoded with it, as the last check
    // shows.
    const auto russian = WriteLanguage("ru.lng",
                                       "[fileinfo]\r\ntitle=\xd0\xf3\xf1\xf1\xea\xe8\xe9\r\nLngID=1033\r\ncharset=204\r\n"
                                       "[msg]\r\n34=\xce\xf2\xea\xf0\xee\xe9\xf2\xe5 \xe4\xe8\xf1\xea|!\r\n"
                                       "[forms]\r\n3=\xc4\xe0\\n\xcd\xe5\xf2\r\n");
    InitLanguage();
    EXPECT_EQ(CurrentLanguageFile(), russian.string());  // LngID 1033 matches the fixed id
    LoadLanguageTexts();
    EXPECT_EQ(GetMessageText(34),
              "\xd0\x9e\xd1\x82\xd0\xba\xd1\x80\xd0\xbe\xd0\xb9\xd1\x82\xd0\xb5 \xd0\xb4\xd0\xb8\xd1\x81\xd0\xba\t!");
    EXPECT_EQ(GetFormsText(3), "\xd0\x94\xd0\xb0\n\r\xd0\x9d\xd0\xb5\xd1\x82");
    EXPECT_EQ(GetFormsText(4), "");
    // The file has no message 35, so the English text stays.
    EXPECT_EQ(GetMessageText(35), "Select drive first");
    std::string title;
    GetLanguageTitle(title);
    EXPECT_EQ(title, "\xd0\xa0\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9");
}

TEST_F(LanguageFolder, CharsetThatIsNotANumberKeepsTheCurrentOne) {
    std::vector<std::string> lines;
    SetLogCallback([&lines](const std::string& line, uint8_t) { lines.push_back(line); });
    // A charset other than the default makes the fallback visible: byte B9 is a letter in CP1250
    // but a superscript one in CP1252.
    SetCurrentCharset(238);
    const TLanguageFile file = TLanguageFile::FromBytes("[fileinfo]\ncharset=Cyrillic\n[msg]\n1=\xb9\n");
    EXPECT_EQ(file.Value("msg", "1", ""), "\xc4\x85");  // CP1250, the current one
    // The 7 is a marker: a failed Charset call must leave its argument as it was.
    int charset = 7;
    EXPECT_FALSE(file.Charset(charset));
    EXPECT_EQ(charset, 7);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Cyrillic"), std::string::npos);
}

TEST_F(LanguageFolder, SelectionPrefersTheWholeTitle) {
    // Both titles contain "Deutsch", so a search by part alone could pick this file. "Schweiz"
    // further down matches only by part, and an unknown title changes nothing.
    const auto swiss = WriteLanguage("a.lng", "[fileinfo]\ntitle=Deutsch (Schweiz)\n");
    const auto german = WriteLanguage("b.lng", "[fileinfo]\ntitle=Deutsch\n");
    WriteLanguage("c.lng", "[fileinfo]\nLngID=7\n");  // no title: not listed
    ListLanguageFiles();
    EXPECT_EQ(LanguageList().size(), 3u);
    SelectLanguageByTitle("Deutsch");
    EXPECT_EQ(CurrentLanguageFile(), german.string());
    SelectLanguageByTitle("Schweiz");
    EXPECT_EQ(CurrentLanguageFile(), swiss.string());
    SelectLanguageByTitle("Klingon");
    EXPECT_EQ(CurrentLanguageFile(), swiss.string());
}

TEST_F(LanguageFolder, NoLngFolderStaysEnglish) {
    InitLanguage();
    EXPECT_EQ(LanguageList(), std::vector<std::string>{"English (default)|"});
    EXPECT_EQ(SettingsReadString("main", "lng", "?"), "");
    LoadLanguageTexts();
    EXPECT_EQ(GetMessageText(95), "You need to restart program to apply all changes");
    DoneLanguage();
    const std::string saved = SettingsReadString("Main", "Lng", "?");
    EXPECT_TRUE(saved == "-1" || saved.empty()) << saved;
    InitLanguage();  // the value written keeps English
    EXPECT_FALSE(TLanguageFile::Load(CurrentLanguageFile()).Exists());
}

TEST_F(LanguageFolder, SettingsNameNeverLeavesTheLngFolder) {
    WriteLanguage("x.lng", "[fileinfo]\ntitle=X\n");
    // The file carries no LngID, so only this saved name can select it. The folder part is dropped
    // and the name is looked up in "lng".
    testsupport::WriteTextFile(dir_ / "config" / "tlv.ini", "[Main]\nLng=../../x.lng\n");
    InitLanguage();
    EXPECT_EQ(CurrentLanguageFile(), (dir_ / "lng" / "x.lng").string());
}

}  // namespace
