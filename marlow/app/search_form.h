// The search pane on the left of the main window: where to look, the name,
// a word inside the files, size and date choices, and the walk on the job
// runner. Matches reach the window in batches every 200 ms through OnResults;
// the window shows them in its list under "/\#search".
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "marlow/app/search_core.h"
#include "marlow/base/dir_list_ex.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class TfmMain;
class TStorage;

inline constexpr int kSearchResultsInterval = 200;

class TfmSearch : public QWidget {
public:
    TfmSearch(QWidget* parent, TfmMain& window);
    ~TfmSearch() override;

    void Prepare();
    void FillDiskList();
    // The entry of the window's current place: a partition and a folder,
    // or no partition with the text "\ \" for the drive list.
    void SetLocation(TStorage* partition, const std::u16string& path, const QString& displayText);
    // The parameters the boxes give now (UTC seconds for the date buttons).
    TSearchParams Params(int64_t nowUtc) const;
    bool Searching() const { return searching_; }
    // Every match of the last search (their folders go to the window).
    const TDirListEx& Results() const { return results_; }

    void btnSearchClick();
    void btnCancelClick();

    // The window's side of a search: emptied and shown at the start, fed
    // with each batch, told the end (count, stopped).
    std::function<void()> OnSearchStarted;
    std::function<void(const std::vector<TChosenItem>& batch)> OnResults;
    std::function<void(int found, bool stopped)> OnSearchFinished;
    // The folder being searched.
    std::function<void(const QString& text)> OnStatus;

    QComboBox* cbLookIn;
    QLineEdit* edFileName;
    QLineEdit* edWord;
    std::array<QRadioButton*, 5> SizeButtons{};  // any, small, medium, large, custom
    QLineEdit* edMoreThan;
    QLineEdit* edLessThan;
    std::array<QRadioButton*, 4> DateButtons{};  // any, week, month, custom
    QDateTimeEdit* dtFrom;
    QDateTimeEdit* dtTo;
    QCheckBox* cbExisting;
    QCheckBox* cbDeleted;
    QCheckBox* cbSubfolders;
    QPushButton* btnSearch;
    QPushButton* btnCancel;
    std::array<QWidget*, 3> Panels{};  // size, date, advanced: their bodies
    QTimer* TimerUpdateSearchResults;

private:
    QWidget* AddPanel(class QVBoxLayout* into, const char* name, const char* title, int index);
    void TogglePanel(int index);
    void SizeClick(int index);
    void DateClick(int index);
    void FlushResults();
    void Finished(int found, bool stopped);

    TfmMain& window_;
    bool searching_ = false;
    bool simpleMode_ = false;
    int currentLocation_ = -1;
    int sizeChoice_ = 0;
    int dateChoice_ = 0;
    TStorage* currentPartition_ = nullptr;
    std::u16string currentPath_;
    TDirListEx results_;
    // Matches handed over by the worker, not yet given to the window.
    std::shared_ptr<std::mutex> pendingLock_;
    std::shared_ptr<std::vector<TChosenItem>> pending_;
    std::array<QToolButton*, 3> arrows_{};
};
