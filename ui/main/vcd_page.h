// The Video-CD page's track panel under the ISO views: the MPEG tracks of the
// window's Video-CD document with their pop-up menu, file drops, and the burn
// button on the ISO list's tool bar. The panel owns the document; it goes
// with the panel when another page is shown.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "document/track_list_observer.h"

class QAction;
class QMenu;
class QMimeData;
class QToolButton;
class QTreeWidget;
class TISOMakerForm;
class VideoCdDocument;

class VideoCdPage : public QWidget, public TrackListObserver {
    Q_OBJECT

public:
    VideoCdPage(TISOMakerForm& window, std::unique_ptr<VideoCdDocument> document, QWidget* parent);
    ~VideoCdPage() override;

    VideoCdDocument& Document() { return *document_; }
    QTreeWidget* TrackList() const { return list_; }
    QToolButton* BurnButton() const { return burnButton_; }

    void RefreshVCDTrackList();
    // The commands of the pop-up.
    void AddVideoFile1Click();
    void Delete3Click();
    void Extract4Click();
    void BurnVCDimageonthefly1Click();
    void VCDPopupMenuPopup();
    void VCDTrackListViewChange();
    // Scans and adds these files; dropped files name an unopenable one with
    // string 130 rather than 115.
    void AddFiles(const QStringList& paths, bool dropped);
    // Dropped local files (a drop of anything else is ignored).
    bool DropMimeData(const QMimeData& data);
    // Save and Save As: asks for the cue sheet's name; true when saved.
    bool SaveVideoCdImage();
    bool SaveVideoCdImageAs(const QString& cuePath);

    void TracksChanged() override { RefreshVCDTrackList(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildList();
    void BuildMenu();
    int SelectedRow() const;

    TISOMakerForm& window_;
    std::unique_ptr<VideoCdDocument> document_;
    QTreeWidget* list_ = nullptr;
    QMenu* popup_ = nullptr;
    QAction* addItem_ = nullptr;
    QAction* extractItem_ = nullptr;
    QAction* deleteItem_ = nullptr;
    QAction* burnItem_ = nullptr;
    QToolButton* burnButton_ = nullptr;
    // The tool bar owns it, and may go first when the window does.
    QPointer<QAction> burnButtonAction_;
};
