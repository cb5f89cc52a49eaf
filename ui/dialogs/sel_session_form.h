// The track chooser of a disc being copied into an image: the disc's TOC in a
// list; "Exports entire CD" takes the last entry. The caller fills TocEntries
// and LeadOutLba, calls FillTrackList, and on OK reads SelectedTrack.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "document/document_prompts.h"

class CorvinMultiLanguage;
class QCheckBox;
class QPushButton;
class QTreeWidget;

// One TOC descriptor as the list needs it.
using DiscTocEntry = DiscTrackEntry;

class TISOSelSessionForm : public QDialog {
    Q_OBJECT

public:
    explicit TISOSelSessionForm(QWidget* owner, const CorvinMultiLanguage* language = nullptr);

    std::vector<DiscTocEntry> TocEntries;
    uint32_t LeadOutLba = 0;
    uint32_t SelectedTrack = 0;

    void FillTrackList();
    void OkBtnClick();

    QTreeWidget* TrkListView = nullptr;
    QCheckBox* ExportAllCheckBox = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBitBtn = nullptr;

private:
    void UpdateOk();
    QString Text(const char* id, const char* english) const;

    const CorvinMultiLanguage* language_;
};
