// The drop-down under a column header of the file list that edits the
// display filter: a name mask, the extensions of the folder, size classes or
// date classes, one panel per kind.
#pragma once

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTreeWidget>
#include <array>
#include <functional>

#include "marlow/app/drop_down_form.h"
#include "marlow/app/listing_rules.h"

class QLabel;

enum TColumnFilterKind : uint8_t { cfNone = 0, cfName = 1, cfType = 2, cfSize = 3, cfCreated = 4, cfModified = 5 };

// The extension list grows 20 pixels an item within these heights.
inline constexpr int kExtensionRowHeight = 20;
inline constexpr int kExtensionListMin = 160;
inline constexpr int kExtensionListMax = 500;
inline constexpr int kExtensionListExtra = 30;

class TfmColumnFilter : public TfmDropDown {
public:
    explicit TfmColumnFilter(QWidget* parent = nullptr);

    // Prepares the panel of one kind from the filter (and, for kind 2, the
    // extension list the window filled).
    void Setup(uint8_t kind);
    uint8_t Kind() const { return kind_; }
    int HeaderHeight() const;

    TDisplayFilter* Filter = nullptr;
    TExtensionList Extensions;
    // Asks the window to filter its list again.
    std::function<void()> OnApply;
    // "Reset All": the window resets the whole filter.
    std::function<void()> OnResetAll;

    QWidget* pnlHeader;
    QWidget* pnlFileName;
    QWidget* pnlExt;
    QWidget* pnlSize;
    QWidget* pnlDate;
    QLineEdit* Edit1;
    QTreeWidget* lvExt;
    std::array<QCheckBox*, kSizeClasses> SizeBoxes{};
    // Today, yesterday, last week, this year, a long time ago, a date range.
    std::array<QCheckBox*, kDateClasses> DateBoxes{};
    QDateTimeEdit* MinDate;
    QDateTimeEdit* MaxDate;

    // The handlers of the panels' controls.
    void ApplyName();
    void AllFiles();
    void ResetAll();
    void SizeChanged();
    void DateChanged();
    void ExtensionChecked();
    std::u16string CheckedMask() const;

private:
    void Refresh();

    uint8_t kind_ = cfNone;
    bool updating_ = false;
};
