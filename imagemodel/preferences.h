// The user's options: one global record, loaded from the settings store at
// start-up and saved by the configuration dialog. Engine parts read single
// fields (AllocOnce for new images, KeepHidden for the host-file scan,
// TempLocation for the work folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t kPreferenceTextSize = 260;
inline constexpr char kProgramKeyPath[] = "SOFTWARE\\Quarnell";
inline constexpr char kPreferencesKeyPath[] = "SOFTWARE\\Quarnell\\Preferences";

// Field names are also the value names in the store.
struct Preferences {
    bool UIFDefault = false;      // Save As preselects UIF
    bool AllocOnce = false;       // new images store identical files once
    bool KeepHidden = true;       // hidden host files stay hidden in the image
    bool EnableShellExt = true;
    bool EnableCache = true;      // the burner keeps a memory cache
    uint32_t CacheSize = 8192;    // KiB
    // The desktop's opener: it hands the file to the program the user's
    // desktop chose for its type, so a fresh install views files at once.
    char DefaultViewer[kPreferenceTextSize] = "xdg-open";
    char TempLocation[kPreferenceTextSize] = "";  // empty: the system's temporary folder
    uint32_t mp3_bitrate = 192;   // kbit/s
    uint32_t mp3_mode = 1;
    uint32_t mp3_preset = 2;      // 0xFFFFFFFF stands for -1
    bool EnableCDText = false;
    uint32_t audio_pause = 150;   // sectors before an audio track (75 a second)
};

extern Preferences g_Preferences;

// The work folder the user chose (TempLocation), empty when none or when the
// stored text fills the field without an end.
std::string_view ChosenTempLocation(const Preferences& prefs);

// Clears the record, then sets the defaults above.
void SetDefaultPreferences(Preferences& prefs);

// Defaults, then every stored value that passes its check. A missing key, a
// missing or oversized value, or an unreadable store leaves the defaults.
void LoadPreferences(Preferences& prefs);

// Writes all values, creating the key when needed. 0 on success, else the
// store's result of the first step that failed.
long SavePreferences(const Preferences& prefs);

// The installation folder ("path" under the program's key) into buffer,
// zero-terminated; true only when the key opened and the value fit.
bool ReadInstallPath(char* buffer, size_t capacity);
