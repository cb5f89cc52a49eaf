#include "ui/main/window_prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <functional>

#include "ui/dialogs/message_box.h"

namespace {

// The answer of ask, asked on the UI thread; the calling worker waits for it.
bool OnUiThread(const std::function<bool()>& ask) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return ask();
    bool answer = false;
    QMetaObject::invokeMethod(app, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace

bool WindowPrompts::ChooseSession(uint32_t& session) {
    if (session <= 1) return true;
    return OnUiThread([&] {
        QStringList choices;
        for (uint32_t i = 1; i <= session; ++i) choices << QString::number(i);
        bool ok = false;
        const QString chosen = QInputDialog::getItem(owner_, "Select", "Track or session to open:", choices,
                                                     static_cast<int>(session - 1), false, &ok);
        if (!ok) return false;
        session = chosen.toUInt();
        return session >= 1;
    });
}

bool WindowPrompts::LocateMissingPart(std::string& path) {
    return OnUiThread([&] {
        const QString text = QString("Can't open the volume '%1' daa file or the file isn't a valid daa file.\n\n"
                                     "Click 'Yes' to open an other file.\nClick 'No' to retry.\nClick 'Cancel' to "
                                     "abort.")
                                 .arg(QString::fromStdString(path));
        const auto button = ShowMessageBox(owner_, QMessageBox::Warning, "Warning", text,
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (button == QMessageBox::No) return true;
        if (button != QMessageBox::Yes) return false;
        const QString chosen = QFileDialog::getOpenFileName(owner_, QString(), QString::fromStdString(path));
        if (chosen.isEmpty()) return false;
        path = chosen.toStdString();
        return true;
    });
}

bool WindowPrompts::AskPassword(uint32_t attempt, char* buffer, size_t bytes) {
    if (!buffer || bytes == 0) return false;
    return OnUiThread([&] {
        const QString caption = attempt ? "Password is invalid, Please re-enter password!" : "Password";
        bool ok = false;
        QString typed = QInputDialog::getText(owner_, caption, "Password:", QLineEdit::Password, QString(), &ok);
        QByteArray bytesTyped = typed.toUtf8();
        // The password lives on only in buffer.
        typed.fill(QChar(0));
        if (ok) {
            const size_t length = std::min(static_cast<size_t>(bytesTyped.size()), bytes - 1);
            std::memcpy(buffer, bytesTyped.constData(), length);
            buffer[length] = '\0';
        }
        bytesTyped.fill('\0');
        return ok;
    });
}
