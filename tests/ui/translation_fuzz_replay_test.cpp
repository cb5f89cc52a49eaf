// Replays the function the translation fuzz target calls
// (tests/fuzz/translation_entry.h) on both texts, their UTF-16 forms and
// mutated copies, so the harness stays compiled and working.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/translation_entry.h"
#include "tests/ui/ui_texts.h"

namespace {

std::string Utf16(const std::string& text) {
    std::string out = "\xff\xfe";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(TranslationFuzzReplay, TextsAndMutations) {
    const std::string seeds[] = {uitest::ResourceText("english"), uitest::ResourceText("german"),
                                 Utf16(":+Strings\r\n0 = 'x'\r\n:-"), "\xff\xfe\x41"};
    ASSERT_FALSE(seeds[0].empty());
    std::mt19937 random(51);
    for (const std::string& seed : seeds) {
        for (int copy = 0; copy < 40; ++copy) {
            std::string text = seed;
            for (int i = 0; copy > 0 && !text.empty() && i < 4; ++i)
                text[random() % text.size()] = ":+-.=;'\"\\\r\n\x00x9%"[random() % 16];
            EXPECT_TRUE(fuzzentry::TranslationEntry({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
        }
    }
}

}  // namespace
