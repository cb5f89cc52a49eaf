// Asks whether Recover exports the main window's selection or the recovery
// list, when both hold items.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

inline constexpr int kExportFromSelection = 10;
inline constexpr int kExportFromRecoveryList = 11;

class TfmAskBeforeExport : public QDialog {
public:
    explicit TfmAskBeforeExport(QWidget* parent);
    // Each button's caption is a format taking its count.
    void SetCounts(int mainItems, int listItems);

    QLabel* lbQuestion;
    QPushButton* btMainWindow;
    QPushButton* btRecoveryList;
    QPushButton* btCancel;
};

// 10 for the selection, 11 for the recovery list, anything else nothing;
// asks only when both counts are above 0.
int ChooseExportSource(QWidget* parent, int selected, int listed);
