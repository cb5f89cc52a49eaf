/*
 * Connects the device manager's scan, prompt and progress callbacks to the main window. Scan and
 * progress reports are posted to the UI, while a prompt has to bring back an answer. Each handler
 * holds the main window through a QPointer and does without the UI once the window is gone.
 */
#include "marlow/app/device_hooks.h"

#include <QPointer>
#include <QThread>
#include <memory>

#include "marlow/app/stop_flag.h"
#include "marlow/app/taskbar_progress.h"
#include "marlow/app/thread_window.h"
#include "marlow/app/ui_call.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/device_manager.h"
#include "platform/text_codec.h"

namespace {

int AskBox(const TPrompt& prompt) {
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (prompt.Buttons == kPromptOkCancel) buttons = QMessageBox::Ok | QMessageBox::Cancel;
    if (prompt.Buttons == kPromptYesNo) buttons = QMessageBox::Yes | QMessageBox::No;
    const auto icon = prompt.Buttons == kPromptYesNo ? QMessageBox::Question : QMessageBox::Warning;
    switch (ShowMessageBox(prompt.Text, prompt.Title, icon, buttons)) {
        case QMessageBox::Ok: return kAnswerOk;
        case QMessageBox::Yes: return kAnswerYes;
        case QMessageBox::No: return kAnswerNo;
        case QMessageBox::Cancel: return kAnswerCancel;
        // A box closed with no known button counts as the prompt's own refusal.
        default: return prompt.Refusal;
    }
}

}  // namespace

void InstallDeviceManagerHooks(TDeviceManager& manager, QWidget* mainWindow, TUiClock& clock) {
    // The window of the scan under way; touched on the UI thread only.
    auto scanWindow = std::make_shared<QPointer<TDeviceEnumWindow>>();
    QPointer<QWidget> main(mainWindow);
    // The clock is held by reference and must outlive this handler. The shared pointer lets
    // separate scan events find the same window.
    manager.SetScanViewHandler([scanWindow, main, &clock](TScanEvent event, const std::u16string& text) {
        if (!main) return;
        const QString shown = QString::fromStdU16String(text);
        PostToUi(main, [scanWindow, main, &clock, event, shown] {
                // A second Begin while a window is open keeps that window, and a Text without one
                // is dropped.
                if (event == TScanEvent::Begin && !*scanWindow)
                    *scanWindow = ShowDeviceEnumWindow(shown, main, true, clock);
                else if (event == TScanEvent::Text && *scanWindow)
                    (*scanWindow)->SetText(shown);
                else if (event == TScanEvent::End) {
                    TDeviceEnumWindow* window = *scanWindow;
                    CloseDeviceEnumWindow(window);
                    *scanWindow = nullptr;
                }
            });
    });
    manager.SetPromptHandler([main](const TPrompt& prompt) {
        int answer = prompt.Refusal;
        // The lambda writes to a local that is returned next, so the call must not return before
        // the box is answered. Without a main window the refusal stands.
        if (main) RunOnUi(main, [&answer, &prompt] { answer = AskBox(prompt); });
        return answer;
    });
    manager.SetProgressHandler(MakeMainProgressCallback(mainWindow));
}

TProgressCallback MakeMainProgressCallback(QWidget* mainWindow) {
    QPointer<QWidget> main(mainWindow);
    return [main](int32_t value, const std::string&) {
        if (main) {
            PostToUi(main, [value] {
                    TTaskBarProgress* progress = TaskBarProgress();
                    if (!progress) return;
                    // A value of -1 ends the display; other values set the position.
                    if (value == -1) {
                        progress->Stop();
                        return;
                    }
                    progress->SetState(kTaskBarNormal);
                    progress->SetPosition(value);
                });
        }
        // Evaluated at once in the calling thread, not in the posted step, so a stop request turns
        // the result false even when the window is gone.
        return !StopRequested();
    };
}
