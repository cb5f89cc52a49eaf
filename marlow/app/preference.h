// The preferences: ten switches of the window, its visible columns and the
// language. OK applies them to the window's settings; Cancel changes nothing.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "marlow/app/settings_tables.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QTabWidget;
class TuFramePowerSearchSettings;

inline constexpr int kPreferenceFlags = 10;

class TfmPreference : public QDialog {
public:
    TfmPreference(QWidget* owner, TMainSettings& settings);
    // Runs after OK, once a new language was chosen: the main window
    // translates itself again.
    std::function<void()> OnRetranslate;

    QTabWidget* PageControl;
    std::array<QCheckBox*, kPreferenceFlags> Flags{};
    QListWidget* ListViewColumns;
    QComboBox* cbxLang;
    QLabel* lbResetWarnings;
    TuFramePowerSearchSettings* PowerSearch;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Apply();
    TMainSettings& settings_;
    int languageIndex_ = 0;
};
