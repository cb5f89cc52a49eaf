// The user's settings as the windows show and change them. The document
// layer owns them: it reads and writes the settings store (the same value
// names and values as ever, so a stored set loads unchanged) and hands them
// to the engine, whose parts read the choices that concern them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct QuarnellSettings {
    bool uifDefault = false;    // Save As preselects UIF
    bool allocOnce = false;     // new images store identical files once
    bool keepHidden = true;     // hidden host files stay hidden in the image
    bool enableShellExt = true;
    bool enableCache = true;    // the burner keeps a memory cache
    uint32_t cacheKiB = 8192;
    // The desktop's opener: it hands the file to the program the user's
    // desktop chose for its type, so a fresh install views files at once.
    std::string defaultViewer = "xdg-open";
    std::string tempLocation;   // empty: the system's temporary folder
    uint32_t mp3Bitrate = 192;  // kbit/s
    uint32_t mp3Mode = 1;
    uint32_t mp3Preset = 2;     // 0xFFFFFFFF stands for no preset
    bool cdText = false;
    uint32_t audioPause = 150;  // sectors before an audio track (75 a second)

    // The bytes a text setting keeps; longer texts are cut (at a character).
    static constexpr size_t kTextBytes = 259;
};

// What the engine works with now.
QuarnellSettings CurrentSettings();

// Reads the store (defaults for whatever is missing or fails its check) and
// hands the result to the engine.
QuarnellSettings LoadSettings();

// Hands settings to the engine for this run without storing them.
void ApplySettings(const QuarnellSettings& settings);

// Hands settings to the engine and writes them to the store: 0, or the
// store's result of the first step that failed (the engine keeps them for
// this run either way).
[[nodiscard]] long StoreSettings(const QuarnellSettings& settings);

// The store's key of the program's own values beside the settings (the
// window's layout, the language).
const char* ProgramStoreKey();
