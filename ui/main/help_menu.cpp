// The About menu: help and web items over their link settings, the "How to
// ..." items, and the about box.
#include <QAction>
#include <QMenu>
#include <QUrl>
#include <QUrlQuery>

#include "ui/dialogs/about_form.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/main/fatal_error.h"
#include "ui/main/main_menu.h"
#include "ui/main/main_window.h"
#include "ui/main/web_links.h"

namespace {

// Items that open their link setting as it stands.
constexpr const char* kLinkItems[] = {"Help1", "OnlineHelp1", "QuarnellHomePage1", "MP3CDMaker1"};

struct HowToRow {
    const char* name;  // also the link setting; empty: a separator
    const char* caption;
};

constexpr HowToRow kHowToRows[] = {
    {"HowTo1", "How to create ISO image."},
    {"HowTo2", "How to create ISO image on command line."},
    {"HowTo3", "How to create ISO image from CD and DVD."},
    {"", ""},
    {"HowTo4", "How to create and continue MultiSession CD and DVD."},
    {"HowTo5", "How to create an unattended Windows 2000/XP/2003 installation CD."},
    {"", ""},
    {"HowTo6", "How to burn ISO file to CD and DVD."},
    {"HowTo7", "How to burn ISO image on command line."},
    {"HowTo8", "How to rip Audio CD to MP3 Files."},
    {"HowTo9", "How to burn MP3 files to CD."},
    {"", ""},
    {"HowTo10", "How to make bootable CD."},
    {"HowTo11", "How to make bootable CD #2."},
    {"HowTo12", "How to make bootable Windows XP CD."},
    {"", ""},
    {"HowTo13", "How to convert NRG(CD/DVD image file) to ISO."},
    {"HowTo14", "How to convert Mac OS DMG file to ISO."},
    {"HowTo15", "How to convert ISO to Mac OS DMG file."},
    {"", ""},
    {"HowTo16", "How to mount ISO image as virtual CD/DVD."},
    {"HowTo17", "How to mount ISO image on command line."},
    {"HowTo18", "More ..."},
};

void OpenLink(const QString& link) {
    const QUrl url = WebLinkUrl(link);
    if (url.isValid()) (void)CurrentDesktopLauncher().OpenUrl(url);
}

void BindLink(QAction* item, const char* linkName) {
    const QString link = ReadWebLink(linkName);
    item->setEnabled(WebLinkUrl(link).isValid());
    QObject::connect(item, &QAction::triggered, item, [link] { OpenLink(link); });
}

}  // namespace

void TISOMakerForm::BuildHelpItems() {
    for (const char* name : kLinkItems)
        if (QAction* item = findChild<QAction*>(name)) BindLink(item, name);
    if (QAction* support = findChild<QAction*>("ProductSupport1")) {
        const QString address = ReadWebLink("ProductSupport1");
        support->setEnabled(!address.isEmpty());
        connect(support, &QAction::triggered, this, [address] {
            (void)CurrentDesktopLauncher().OpenUrl(SupportMail(address, {}));
        });
    }
    if (QAction* about = findChild<QAction*>("About2")) {
        about->setEnabled(true);
        connect(about, &QAction::triggered, this, &TISOMakerForm::About2Click);
    }
}

void TISOMakerForm::BuildHowToMenu() {
    QMenu* menu = FindMenu(*this, "Tutorials1");
    if (!menu) return;
    menu->clear();
    for (const HowToRow& row : kHowToRows) {
        if (!*row.name) {
            menu->addSeparator();
            continue;
        }
        QAction* item = menu->addAction(row.caption);
        item->setObjectName(row.name);
        const QString link = ReadWebLink(row.name);
        item->setToolTip(link);
        item->setStatusTip(link);
        BindLink(item, row.name);
    }
    menu->menuAction()->setEnabled(true);
}

void TISOMakerForm::About2Click() {
    TAboutForm about(this, &language_);
    (void)about.exec();
}
