// The main window's keys of "tlv.ini" as plain data: what LoadSettings and
// LoadLayout read at start, and what SaveSettings and SaveLayout write when
// the user asks to close. Every call goes to the file; nothing is cached.
#pragma once

#include <array>
#include <string>
#include <vector>

// File-list columns: 0 name ... 5 prognosis ... 10; "show_col_N" covers 1..7.
inline constexpr int kFileColumnCount = 11;
inline constexpr int kShownColumnKeys = 7;
inline constexpr int kPrognosisColumn = 5;
// Address-bar history: keys "0".."20" are read, "0".."19" written.
inline constexpr int kKnownPathsRead = 21;
inline constexpr int kKnownPathsWritten = 20;
// "fmMain.top" with this value (or missing) opens maximised on the work area.
inline constexpr int kWorkAreaTop = -99;

struct TMainSettings {
    bool ShowDeleted = true;
    bool ShowExisting = true;
    bool ShowNTFSSystemFiles = true;
    bool ShowDebugMsg = false;
    bool ShowLostFound = false;
    bool ShowPhysicalDrives = false;
    bool ShowLevelUpDoubleDot = false;
    bool LostFilesHint = true;
    bool AutoStartWizard = true;
    bool First = true;
    bool BeepOnErrors = false;
    bool PreviewPanel = true;
    bool AutoPreview = true;
    int ViewModeInDiskMode = 5;
    int ViewModeInFileMode = 5;
    bool DisplayMetadataStorage = false;
    bool EnablePowerSearch = true;
    bool FatAdvSearch = true;
    bool FloppySupport = true;
    bool EnableSimpleMode = true;
    // Visibility of the file columns 0..7 (0 always, 5 never).
    std::array<bool, kShownColumnKeys + 1> ColumnVisible{};
    // The address box's drop-down list, in key order.
    std::vector<std::string> KnownPaths;
};

// Window state as "fmMain.wsMaximized" stores it.
enum TWindowState : int { kWindowNormal = 0, kWindowMinimized = 1, kWindowMaximized = 2 };

struct TLayoutSettings {
    int LeftWidth = 305;
    bool FileTree = false;
    std::array<int, kFileColumnCount> ColumnWidths{};
    int ViewStyle = 5;
    bool AddressBar = true;
    // Loading: true when the window opens maximised on the screen's work area
    // at 0, 0 (the placement below is then not used).
    bool OnWorkArea = true;
    int Top = 0;
    int Left = 50;
    int Height = 600;
    int Width = 800;
    TWindowState State = kWindowMaximized;
    bool PreviewPanel = true;
    bool LeftVisible = true;
};

// Reads section "main" and "KnowPath". The start's command set replaces the
// two list modes (deleted hidden, existing shown) and the drive list always
// includes the physical drives. The log's category prefix and the readers'
// switches (floppy support, FAT extended search) are set from the same keys.
TMainSettings LoadSettings();
// Writes section "main" ("First" as 0, "LostFilesHint" not at all). False
// when the file could not be written; the values in memory stay as they are.
bool SaveSettings(const TMainSettings& settings);

TLayoutSettings LoadLayout();
// Writes the layout keys; the caller passes the widths it keeps (the current
// columns' widths in file mode) and LeftVisible from LeftVisibleFlag.
bool SaveLayout(const TLayoutSettings& layout);
// What "leftvisible" records at close.
bool LeftVisibleFlag(bool sideBarVisible, int sideBarWidth, bool leftPanelVisible, int leftPanelWidth);

// The address history as GoToAddress keeps it: the first 20 entries, an empty
// value for each missing one.
bool SaveKnownPaths(const std::vector<std::string>& entries);

// The "Reset Warnings" link of the preferences: enabled while the section
// "MessageBox" exists, and using it deletes the section.
bool HasWarningsToReset();
bool ResetWarnings();
