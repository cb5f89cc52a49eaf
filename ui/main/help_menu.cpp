// The About menu: Help and the "How to ..." items over the shipped user
// page, the web items over their link settings, and the about box.
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include "ui/dialogs/about_form.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/message_box.h"
#include "ui/main/fatal_error.h"
#include "ui/main/main_menu.h"
#include "ui/main/main_window.h"
#include "ui/main/user_page_url.h"
#include "ui/main/web_links.h"

namespace {

// Items that open their link setting as it stands.
constexpr const char* kLinkItems[] = {"OnlineHelp1", "QuarnellHomePage1", "MP3CDMaker1"};

struct HowToRow {
    const char* name;  // empty: a separator
    const char* caption;
    // The heading of the user page that tells how; null: the item opens its
    // link setting (named like the item) instead.
    const char* anchor;
};

constexpr HowToRow kHowToRows[] = {
    {"HowTo1", "How to create ISO image.", "how-to-create-iso-image"},
    {"HowTo2", "How to create ISO image on command line.", "how-to-create-iso-image-on-command-line"},
    {"HowTo3", "How to create ISO image from CD and DVD.", "how-to-create-iso-image-from-cd-and-dvd"},
    {"", "", nullptr},
    {"HowTo4", "How to create and continue MultiSession CD and DVD.",
     "how-to-create-and-continue-multisession-cd-and-dvd"},
    {"HowTo5", "How to create an unattended Windows 2000/XP/2003 installation CD.",
     "how-to-create-an-unattended-windows-2000-xp-2003-installation-cd"},
    {"", "", nullptr},
    {"HowTo6", "How to burn ISO file to CD and DVD.", "how-to-burn-iso-file-to-cd-and-dvd"},
    {"HowTo7", "How to burn ISO image on command line.", "how-to-burn-iso-image-on-command-line"},
    {"HowTo8", "How to rip Audio CD to MP3 Files.", "how-to-rip-audio-cd-to-mp3-files"},
    {"HowTo9", "How to burn MP3 files to CD.", "how-to-burn-mp3-files-to-cd"},
    {"", "", nullptr},
    {"HowTo10", "How to make bootable CD.", "how-to-make-bootable-cd"},
    {"HowTo11", "How to make bootable CD #2.", "how-to-make-bootable-cd-2"},
    {"HowTo12", "How to make bootable Windows XP CD.", "how-to-make-bootable-windows-xp-cd"},
    {"", "", nullptr},
    {"HowTo13", "How to convert NRG(CD/DVD image file) to ISO.", "how-to-convert-nrg-cd-dvd-image-file-to-iso"},
    {"HowTo14", "How to convert Mac OS DMG file to ISO.", "how-to-convert-mac-os-dmg-file-to-iso"},
    {"HowTo15", "How to convert ISO to Mac OS DMG file.", "how-to-convert-iso-to-mac-os-dmg-file"},
    {"", "", nullptr},
    {"HowTo16", "How to mount ISO image as virtual CD/DVD.", "how-to-mount-iso-image-as-virtual-cd-dvd"},
    {"HowTo17", "How to mount ISO image on command line.", "how-to-mount-iso-image-on-command-line"},
    {"HowTo18", "More ...", nullptr},
};

void OpenLink(const QString& link) {
    const QUrl url = WebLinkUrl(link);
    if (url.isValid()) (void)CurrentDesktopLauncher().OpenUrl(url);
}

void BindLink(QAction* item, const char* linkName) {
    const QString link = ReadWebLink(linkName);
    item->setEnabled(WebLinkUrl(link).isValid());
    if (!item->isEnabled()) item->setToolTip(DisabledLinkHint(linkName, link));
    QObject::connect(item, &QAction::triggered, item, [link] { OpenLink(link); });
}

// Help and the "How to ..." items open the user page that ships with the
// program, at the item's heading; without the page they stay disabled and
// say where it was looked for. The opener is watched: on a desktop with no
// program for the page, the window says where the page lies.
void BindPage(TISOMakerForm& window, QAction* item, const QString& anchor) {
    const QUrl url = UserPageUrl("quarnell", anchor);
    item->setEnabled(url.isValid());
    const QString hint = url.isValid() ? url.toString() : MissingUserPageHint("quarnell");
    item->setToolTip(hint);
    item->setStatusTip(hint);
    QPointer<TISOMakerForm> told(&window);
    QObject::connect(item, &QAction::triggered, item, [url, told] {
        if (!url.isValid()) return;
        CurrentDesktopLauncher().OpenUrlWatched(url, [url, told] {
            if (!told) return;
            ShowMessageBox(told, QMessageBox::Warning, told->String("2", "ERROR"),
                           QString("No program could open the help page. It is \"%1\".").arg(url.toLocalFile()),
                           QMessageBox::Ok);
        });
    });
}

}  // namespace

void TISOMakerForm::BuildHelpItems() {
    if (QAction* help = findChild<QAction*>("Help1")) BindPage(*this, help, {});
    for (const char* name : kLinkItems)
        if (QAction* item = findChild<QAction*>(name)) BindLink(item, name);
    if (QAction* support = findChild<QAction*>("ProductSupport1")) {
        const QString address = ReadWebLink("ProductSupport1");
        support->setEnabled(!address.isEmpty());
        if (!support->isEnabled()) support->setToolTip(DisabledLinkHint("ProductSupport1", address));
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
        if (row.anchor) {
            BindPage(*this, item, row.anchor);
            continue;
        }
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
