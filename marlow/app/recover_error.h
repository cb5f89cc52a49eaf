// The question asked when a file or folder cannot be exported: retry
// (possibly into another folder chosen with "Browse ..."), skip it, or
// cancel the whole export. It closes only through its buttons.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

// Checks a folder the user typed or chose before a retry goes there; it
// shows its own message and answers false to keep the dialog open.
using TFolderCheck = std::function<bool(const std::string& folder)>;

class TfmRecoverError : public QDialog {
public:
    TfmRecoverError(QWidget* parent, TFolderCheck check);

    // The message in lbErrorDetails, long paths broken and, past half the
    // screen's height, its middle left out.
    void SetMessage(const QString& message);
    void SetFolder(const std::string& folder);
    const std::string& Folder() const { return folder_; }

    QLabel* lbErrorDetails;
    QLabel* Image1;
    QLabel* lnkPath;
    QPushButton* btBrowse;
    QPushButton* btRetry;
    QPushButton* btSkip;
    QPushButton* btCancel;

    // Esc and the window's close button do nothing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Centred on the screen, wherever its owner stands.
    void showEvent(QShowEvent* event) override;

private:
    void AnswerButtonClick(int result);
    void RetryButtonClick();
    void btBrowseClick();

    TFolderCheck check_;
    std::string folder_;
    bool mayClose_ = false;
};

// 0 retry (the folder may have changed), 1 skip, 2 cancel.
uint8_t ShowRecoverError(QWidget* parent, const QString& message, std::string& folder, bool allowBrowse,
                         TFolderCheck check);
