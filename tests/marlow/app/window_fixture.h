// The main window on a made-up machine, and a closer of the modal boxes it
// opens that answers each with the next queued button.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <memory>

#include "marlow/app/main_window.h"
#include "tests/marlow/app/drive_fixtures.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/support/fixtures.h"

namespace marlowtest {

class ModalCloser {
public:
    ModalCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }
    // Buttons by text; a modal with no answer queued gets "OK" or is accepted.
    // A dialog other than a message box is rejected by "Cancel", else accepted.
    std::deque<QString> answers;
    std::vector<QString> seen;  // "title|text" of each modal, in order
    bool paused = false;        // a test drives its own dialog meanwhile

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (paused || !modal || modal == last_ || !modal->isVisible()) return;
        last_ = modal;
        auto* box = qobject_cast<QMessageBox*>(modal);
        seen.push_back(modal->windowTitle() + QStringLiteral("|") + (box ? box->text() : QString()));
        const QString answer = answers.empty() ? QStringLiteral("OK") : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (box) {
            for (QAbstractButton* b : box->buttons())
                if (b->text().remove(QLatin1Char('&')).compare(answer, Qt::CaseInsensitive) == 0) {
                    b->click();
                    return;
                }
            box->reject();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            if (answer.compare(QStringLiteral("Cancel"), Qt::CaseInsensitive) == 0)
                dialog->reject();
            else
                dialog->accept();
        }
    }
    QTimer timer_;
    QPointer<QWidget> last_;
};

// Opens the window on a machine of the given disks and waits for its first
// activation to end.
// home: the user's home on that machine ("" for one it does not have).
inline std::unique_ptr<TfmMain> OpenWindow(const std::filesystem::path& root, QStringList arguments = {},
                                           uint32_t uid = 0, const std::string& home = "/nonexistent") {
    TMainOptions options;
    options.SysRoot = root;
    options.Home = home;
    options.IncludeFloppy = false;
    options.Arguments = std::move(arguments);
    options.WatchDevices = false;
    auto window = std::make_unique<TfmMain>(options);
    window->EffectiveUid = uid;
    window->resize(900, 600);
    window->show();
    PumpUntil([&] { return window->Started(); }, 60000);
    return window;
}

// The drive list as rows "band|caption|size|file system".
inline std::vector<std::string> DriveRows(TfmMain& window) {
    std::vector<std::string> rows;
    QStandardItemModel* model = window.lvFiles->DriveModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStandardItem* band = model->item(r, 0);
        for (int c = 0; c < band->rowCount(); ++c) {
            rows.push_back(band->text().toStdString() + "|" +
                           band->child(c, 0)->QStandardItem::data(Qt::DisplayRole).toString().toStdString() + "|" +
                           band->child(c, 1)->text().toStdString() + "|" + band->child(c, 2)->text().toStdString());
        }
    }
    return rows;
}

}  // namespace marlowtest
