// The function the translation fuzz target calls on each input, kept in a
// header so the ordinary test suite replays it too: the bytes as a stored
// translation text (8-bit or UTF-16LE), loaded, then asked for strings and
// walked as a tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"
#include "ui/language/text_source.h"

namespace fuzzentry {

inline size_t CountEntries(const CorvinMultiObj& section, size_t depth) {
    size_t count = 0;
    for (const auto& child : section.Children()) {
        ++count;
        if (child->IsSection() && depth < kMaxSectionDepth + 1)
            count += CountEntries(static_cast<const CorvinMultiObj&>(*child), depth + 1);
        else (void)child->ValueText();
    }
    return count;
}

inline bool TranslationEntry(std::span<const uint8_t> data) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    CorvinMultiLanguage language;
    const bool loaded = language.Load(TranslationTextFromBytes(bytes));
    if (!loaded && !language.Root().Children().empty()) return false;
    for (const char* id : {"0", "1", "3", "21", "95", "218", "x"}) {
        const std::string text = language.GetString(id, "Saving %s (%d of %u) 100%%");
        (void)FormatText(text, "Saving %s (%d of %u) 100%%", {"name", -1, 2u});
    }
    (void)CountEntries(language.Root(), 0);
    return true;
}

}  // namespace fuzzentry
