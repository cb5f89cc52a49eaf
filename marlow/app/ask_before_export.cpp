/*
 * Decides which set of files an export takes. ChooseExportSource answers by itself when at most
 * one source holds items, and otherwise runs the dialog, whose buttons end it with the source's
 * code as the result.
 */
#include "marlow/app/ask_before_export.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "marlow/app/language_forms.h"

TfmAskBeforeExport::TfmAskBeforeExport(QWidget* parent) : QDialog(parent) {
    setObjectName("fmAskBeforeExport");
    setWindowTitle("Export");
    lbQuestion = new QLabel("Which files do you want to recover?", this);
    lbQuestion->setObjectName("lbQuestion");
    btMainWindow = new QPushButton("From main window  - %d item(s)", this);
    btMainWindow->setObjectName("btMainWindow");
    btRecoveryList = new QPushButton("From Recovery List - %d item(s)", this);
    btRecoveryList->setObjectName("btRecoveryList");
    btCancel = new QPushButton("Cancel", this);
    btCancel->setObjectName("btCancel");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbQuestion);
    layout->addWidget(btMainWindow);
    layout->addWidget(btRecoveryList);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(btCancel);
    layout->addLayout(row);
    // The codes 10 and 11 stay clear of QDialog's own results, 0 for rejected and 1 for accepted.
    connect(btMainWindow, &QPushButton::clicked, this, [this] { done(kExportFromSelection); });
    connect(btRecoveryList, &QPushButton::clicked, this, [this] { done(kExportFromRecoveryList); });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    QFont uiFont = font();
    ApplyUIFont(uiFont);
    setFont(uiFont);
}

// Works once for each dialog: the first call replaces the %d in the captions, so a second one
// finds nothing to replace.
void TfmAskBeforeExport::SetCounts(int mainItems, int listItems) {
    btMainWindow->setText(btMainWindow->text().replace("%d", QString::number(mainItems)));
    btRecoveryList->setText(btRecoveryList->text().replace("%d", QString::number(listItems)));
}

int ChooseExportSource(QWidget* parent, int selected, int listed) {
    // With 3 selected and 0 listed this returns 10, with 0 and 5 it returns 11, and with 0 and 0
    // it returns 0.
    if (selected <= 0 || listed <= 0) {
        if (listed > 0) return kExportFromRecoveryList;
        return selected > 0 ? kExportFromSelection : 0;
    }
    TfmAskBeforeExport dialog(parent);
    dialog.SetCounts(selected, listed);
    // Cancel, Escape or closing the window gives 0, the same as having nothing to export.
    return dialog.exec();
}
