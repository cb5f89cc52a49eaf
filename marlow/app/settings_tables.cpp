/*
 * Moves the main window's options, layout and address history between plain structs and the INI
 * settings. The load functions start from a default-constructed struct and pass each member's
 * current value as the fallback, so a missing key leaves the default from the header in most
 * cases; column visibility and column widths have fallbacks of their own. The save functions
 * attempt every key and fold the results into one bool, so a false return can still mean that some
 * keys were written. Some members are deliberately not symmetric between load and save.
 */
#include "marlow/app/settings_tables.h"

#include <string_view>

#include "marlow/app/listing_rules.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/settings.h"

namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kKnowPath = "KnowPath";
constexpr std::string_view kMessageBox = "MessageBox";
constexpr int kMinNameColumnWidth = 15;
constexpr int kDefaultNameColumnWidth = 250;
constexpr int kVisibleStripWidth = 20;

// A flag key of section "main" and the member it fills; the same table loads
// and saves, so a key cannot be read under one name and written under another.
struct FlagKey {
    // The same name is used for reading and writing, so renaming a key drops the value users have
    // already stored under the old one.
    const char* key;
    bool TMainSettings::*member;
};

// Flags that load and save alike. "First" and "LostFilesHint" stay out because SaveSettings writes
// a constant for one and nothing for the other. "PreviewPanel" is here too, which is why
// LoadLayout reads it but SaveLayout does not write it.
constexpr FlagKey kSavedFlags[] = {
    {"ShowDeleted", &TMainSettings::ShowDeleted},
    {"ShowExisting", &TMainSettings::ShowExisting},
    {"ShowNTFSSystemFiles", &TMainSettings::ShowNTFSSystemFiles},
    {"ShowDebugMsg", &TMainSettings::ShowDebugMsg},
    {"show_lost_found", &TMainSettings::ShowLostFound},
    {"ShowPhysicalDrives", &TMainSettings::ShowPhysicalDrives},
    {"ShowLevelUpDoubleDot", &TMainSettings::ShowLevelUpDoubleDot},
    {"AutoStartWizard", &TMainSettings::AutoStartWizard},
    {"BeepOnErrors", &TMainSettings::BeepOnErrors},
    {"PreviewPanel", &TMainSettings::PreviewPanel},
    {"AutoPreview", &TMainSettings::AutoPreview},
    {"DisplayMetadataStorage", &TMainSettings::DisplayMetadataStorage},
    {"EnablePowerSearch", &TMainSettings::EnablePowerSearch},
    {"FatAdvSearch", &TMainSettings::FatAdvSearch},
    {"floppysupport", &TMainSettings::FloppySupport},
    {"EnableSimpleMode", &TMainSettings::EnableSimpleMode},
};

std::string ColumnKey(const char* prefix, int column) { return prefix + std::to_string(column); }

// Reads with a fallback that cannot occur in the file; getting the fallback back means the key is
// missing. A key that is present but empty still counts as present.
bool KeyPresent(std::string_view section, const std::string& key) {
    // A value no INI line can hold stands for "missing".
    static const std::string kAbsent("\n");
    return SettingsReadString(section, key, kAbsent) != kAbsent;
}

// The column defaults apply only when no "show_col_N" key exists at all. Once one is present, a
// missing neighbour reads as 0 and is hidden: with only "show_col_2" = 1 stored, column 2 shows
// and columns 1, 3 and the rest do not.
void LoadColumnVisibility(TMainSettings& s) {
    bool anyKey = false;
    for (int c = 1; c <= kShownColumnKeys; ++c) anyKey = anyKey || KeyPresent(kMain, ColumnKey("show_col_", c));
    s.ColumnVisible[0] = true;
    for (int c = 1; c <= kShownColumnKeys; ++c)
        s.ColumnVisible[c] = anyKey ? SettingsReadInt(kMain, ColumnKey("show_col_", c), 0) > 0 : c <= kModifiedColumn;
    // Set after the loop so that a stored "show_col_5" cannot turn the column on.
    s.ColumnVisible[kPrognosisColumn] = false;
}

}  // namespace

TMainSettings LoadSettings() {
    TMainSettings s;
    for (const FlagKey& f : kSavedFlags) s.*f.member = SettingsReadBool(kMain, f.key, s.*f.member);
    s.LostFilesHint = SettingsReadBool(kMain, "LostFilesHint", s.LostFilesHint);
    s.First = SettingsReadBool(kMain, "First", s.First);
    s.ViewModeInDiskMode = static_cast<int>(SettingsReadInt(kMain, "ViewModeInDiskMode", s.ViewModeInDiskMode));
    s.ViewModeInFileMode = static_cast<int>(SettingsReadInt(kMain, "ViewModeInFileMode", s.ViewModeInFileMode));
    LoadColumnVisibility(s);
    for (int i = 0; i < kKnownPathsRead; ++i) {
        // Blank values are the padding SaveKnownPaths writes, so they are skipped and the list
        // closes up in key order.
        std::string path = SettingsReadString(kKnowPath, std::to_string(i), "");
        if (!path.empty()) s.KnownPaths.push_back(std::move(path));
    }
    // These three override what the table loop has just read, so they must stay after it. The
    // stored values have no effect on the returned struct.
    s.ShowDeleted = false;
    s.ShowExisting = true;
    s.ShowPhysicalDrives = true;
    // The storage model's process-wide switches follow the same keys.
    SetLogShowCategories(s.ShowDebugMsg);
    LoadReaderSwitches();
    return s;
}

bool SaveSettings(const TMainSettings& s) {
    bool ok = true;
    // The write stands left of && so that it runs even after an earlier failure; with ok first,
    // one failed key would skip all later ones.
    for (const FlagKey& f : kSavedFlags) ok = SettingsWriteBool(kMain, f.key, s.*f.member) && ok;
    // Written as false whatever the struct holds, so the next load sees that the program has been
    // run before.
    ok = SettingsWriteBool(kMain, "First", false) && ok;
    ok = SettingsWriteInt(kMain, "ViewModeInDiskMode", s.ViewModeInDiskMode) && ok;
    ok = SettingsWriteInt(kMain, "ViewModeInFileMode", s.ViewModeInFileMode) && ok;
    for (int c = 1; c <= kShownColumnKeys; ++c)
        ok = SettingsWriteBool(kMain, ColumnKey("show_col_", c), s.ColumnVisible[c]) && ok;
    return ok;
}

TLayoutSettings LoadLayout() {
    TLayoutSettings l;
    l.LeftWidth = static_cast<int>(SettingsReadInt(kMain, "leftw", l.LeftWidth));
    l.FileTree = SettingsReadBool(kMain, "filetree", l.FileTree);
    for (int c = 0; c < kFileColumnCount; ++c)
        l.ColumnWidths[c] = static_cast<int>(SettingsReadInt(kMain, ColumnKey("col_", c), 0));
    // A missing width reads as 0, which for the name column falls below 15 and becomes 250. A
    // stored 14 is replaced too, while 15 is kept. The other columns keep their 0.
    if (l.ColumnWidths[0] < kMinNameColumnWidth) l.ColumnWidths[0] = kDefaultNameColumnWidth;
    l.ViewStyle = static_cast<int>(SettingsReadInt(kMain, "view_style", l.ViewStyle));
    l.AddressBar = SettingsReadBool(kMain, "AddressBar", l.AddressBar);
    // The fallback is the marker itself, so a missing key and a stored -99 take the same path: the
    // other placement keys are not read and the struct's defaults stay.
    const int top = static_cast<int>(SettingsReadInt(kMain, "fmMain.top", kWorkAreaTop));
    l.OnWorkArea = top == kWorkAreaTop;
    if (!l.OnWorkArea) {
        l.Top = top;
        l.Left = static_cast<int>(SettingsReadInt(kMain, "fmMain.left", l.Left));
        l.Height = static_cast<int>(SettingsReadInt(kMain, "fmMain.height", l.Height));
        l.Width = static_cast<int>(SettingsReadInt(kMain, "fmMain.width", l.Width));
        // Any nonzero value loads as maximised, so a window saved as minimised (1) opens maximised
        // and not hidden from the user.
        l.State = SettingsReadInt(kMain, "fmMain.wsMaximized", 0) != 0 ? kWindowMaximized : kWindowNormal;
    }
    l.PreviewPanel = SettingsReadBool(kMain, "PreviewPanel", l.PreviewPanel);
    // The file tree lives with the left side shown, so with it on the stored "leftvisible" is not
    // consulted.
    l.LeftVisible = l.FileTree ? true : SettingsReadBool(kMain, "leftvisible", l.LeftVisible);
    return l;
}

bool SaveLayout(const TLayoutSettings& l) {
    bool ok = SettingsWriteInt(kMain, "leftw", l.LeftWidth);
    ok = SettingsWriteBool(kMain, "filetree", l.FileTree) && ok;
    for (int c = 0; c < kFileColumnCount; ++c) ok = SettingsWriteInt(kMain, ColumnKey("col_", c), l.ColumnWidths[c]) && ok;
    ok = SettingsWriteInt(kMain, "view_style", l.ViewStyle) && ok;
    ok = SettingsWriteBool(kMain, "AddressBar", l.AddressBar) && ok;
    ok = SettingsWriteInt(kMain, "fmMain.top", l.Top) && ok;
    ok = SettingsWriteInt(kMain, "fmMain.left", l.Left) && ok;
    ok = SettingsWriteInt(kMain, "fmMain.height", l.Height) && ok;
    ok = SettingsWriteInt(kMain, "fmMain.width", l.Width) && ok;
    ok = SettingsWriteInt(kMain, "fmMain.wsMaximized", l.State) && ok;
    ok = SettingsWriteBool(kMain, "leftvisible", l.LeftVisible) && ok;
    return ok;
}

// A panel counts as visible only when it is wider than 20 pixels: one dragged down to a strip of
// 20 is recorded as hidden, one of 21 as visible. Either of the two panels is enough.
bool LeftVisibleFlag(bool sideBarVisible, int sideBarWidth, bool leftPanelVisible, int leftPanelWidth) {
    if (sideBarVisible && sideBarWidth > kVisibleStripWidth) return true;
    return leftPanelVisible && leftPanelWidth > kVisibleStripWidth;
}

// Writes all 20 keys each time so that a shorter list leaves no old entries behind. With 3
// entries, keys "0" to "2" get paths and "3" to "19" get empty values; entries past the twentieth
// are not stored.
bool SaveKnownPaths(const std::vector<std::string>& entries) {
    bool ok = true;
    for (int i = 0; i < kKnownPathsWritten; ++i)
        ok = SettingsWriteString(kKnowPath, std::to_string(i),
                                 i < static_cast<int>(entries.size()) ? entries[i] : std::string()) &&
             ok;
    return ok;
}

bool HasWarningsToReset() { return SettingsHasSection(kMessageBox); }
bool ResetWarnings() { return SettingsClearSection(kMessageBox); }
