/*
 * Translates between the settings struct the windows use and the engine's global preference
 * record, g_Preferences. Reading goes through FromRecord and writing through ToRecord, so the two
 * have to stay mirrors of each other: a setting added to one is lost on the way back unless the
 * other has it too. Loading and storing also move the record from and to the settings store.
 */
#include "document/settings.h"

#include <cstring>
#include <string_view>

#include "imagemodel/preferences.h"

namespace {

static_assert(QuarnellSettings::kTextBytes == kPreferenceTextSize - 1);

// strnlen stops at the field's size, so a text that fills it without a closing zero is still read
// within bounds.
std::string BoundedText(const char (&text)[kPreferenceTextSize]) {
    return std::string(text, strnlen(text, kPreferenceTextSize));
}

// The record's texts end with a zero; a longer text loses its tail, never
// half a character.
void CopyText(char (&field)[kPreferenceTextSize], const std::string& text) {
    // If cut, text[length] is the first byte dropped, and the cut moves back while that is a UTF-8
    // continuation byte. A three-byte character at bytes 257 to 259 goes whole: length drops from
    // 259 to 257.
    size_t length = std::min(text.size(), QuarnellSettings::kTextBytes);
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    // Clearing the whole field supplies the closing zero and removes the rest of a longer earlier
    // text.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), length);
}

QuarnellSettings FromRecord(const Preferences& p) {
    QuarnellSettings s;
    s.uifDefault = p.UIFDefault;
    s.allocOnce = p.AllocOnce;
    s.keepHidden = p.KeepHidden;
    s.enableShellExt = p.EnableShellExt;
    s.enableCache = p.EnableCache;
    s.cacheKiB = p.CacheSize;
    s.defaultViewer = BoundedText(p.DefaultViewer);
    s.tempLocation = std::string(ChosenTempLocation(p));
    s.mp3Bitrate = p.mp3_bitrate;
    s.mp3Mode = p.mp3_mode;
    s.mp3Preset = p.mp3_preset;
    s.cdText = p.EnableCDText;
    s.audioPause = p.audio_pause;
    return s;
}

void ToRecord(const QuarnellSettings& s, Preferences& p) {
    p.UIFDefault = s.uifDefault;
    p.AllocOnce = s.allocOnce;
    p.KeepHidden = s.keepHidden;
    p.EnableShellExt = s.enableShellExt;
    p.EnableCache = s.enableCache;
    p.CacheSize = s.cacheKiB;
    CopyText(p.DefaultViewer, s.defaultViewer);
    CopyText(p.TempLocation, s.tempLocation);
    p.mp3_bitrate = s.mp3Bitrate;
    p.mp3_mode = s.mp3Mode;
    p.mp3_preset = s.mp3Preset;
    p.EnableCDText = s.cdText;
    p.audio_pause = s.audioPause;
}

}  // namespace

QuarnellSettings CurrentSettings() { return FromRecord(g_Preferences); }

QuarnellSettings LoadSettings() {
    LoadPreferences(g_Preferences);
    return FromRecord(g_Preferences);
}

void ApplySettings(const QuarnellSettings& settings) { ToRecord(settings, g_Preferences); }

long StoreSettings(const QuarnellSettings& settings) {
    ApplySettings(settings);
    return SavePreferences(g_Preferences);
}

const char* ProgramStoreKey() { return kProgramKeyPath; }
