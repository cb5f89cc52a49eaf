// The track chooser of a disc being copied into an image: the disc's TOC in a
// list; "Exports entire CD" takes the last entry. The caller fills TocEntries
// and LeadOutLba, calls FillTrackList, and on OK reads SelectedTrack.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

class CorvinMultiLanguage;
class QCheckBox;
class QPushButton;
class QTreeWidget;

// One TOC descriptor as the list needs it.
struct DiscTocEntry {
    uint32_t track = 0;
    uint8_t control = 0;  // bit 2 set: a data track
    uint32_t start = 0;   // block address
};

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
