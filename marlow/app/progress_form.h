// The progress form: borderless and modeless over the disabled main window,
// with an icon, a text, a bar and a Cancel button that only asks. It cannot
// be closed by the user; its creator deletes it when the operation ends.
#pragma once

#include <QDialog>
#include <QIcon>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

// Asks "Abort current operation?" with the taskbar progress paused; Yes sets
// the stop flag unless stillRunning (when given) says the operation ended
// while the question was open. 2 after Yes, 0 otherwise.
int AskAbortOperation(const std::function<bool()>& stillRunning = {});

class TfmProgress : public QDialog {
public:
    using TCancelHandler = std::function<int()>;
    explicit TfmProgress(QWidget* owner);
    ~TfmProgress() override;

    // Shows the position here and on the taskbar progress; false once the
    // stop flag is set.
    bool SetProgress(const QString& text, int percent);
    void SetCancelHandler(TCancelHandler handler) { cancel_ = std::move(handler); }

    QLabel* lbText;
    QLabel* Image1;
    QPushButton* Button1;
    QProgressBar* ProgressBar;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}

private:
    TCancelHandler cancel_;
};

// Disables the main form and shows the progress form over it; without a
// handler the Cancel button asks the abort question. The caller enables the
// main form again and deletes the form.
TfmProgress* ShowProgressForm(QWidget* mainForm, const QString& text, const QIcon& icon,
                              TfmProgress::TCancelHandler handler = {});
