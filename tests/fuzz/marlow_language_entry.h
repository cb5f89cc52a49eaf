// Shared by the libFuzzer target and its replay test: arbitrary bytes read as
// a language file through decoding, value conversion and the text tables.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "marlow/app/language.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"

namespace fuzzentry {

inline bool MarlowLanguageEntry(std::span<const uint8_t> data) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    const TLanguageFile file = TLanguageFile::FromBytes(bytes);
    LoadLanguageTextsFrom(file);
    int charset = kDefaultCharset;
    file.Charset(charset);
    const std::string decoded = DecodeLanguageBytes(bytes, charset);
    const std::string converted = ConvertLanguageValue(decoded);
    // Both replacements keep the length: "\n" becomes two bytes, "|" one.
    bool ok = converted.size() == decoded.size();
    for (int n = 0; n < kMessageCount; ++n) ok = GetMessageText(n).size() <= kSettingsMaxValue && ok;
    ok = GetMessageText(kMessageCount) == "170" && ok;
    ResetLanguageTexts();
    return ok;
}

}  // namespace fuzzentry
