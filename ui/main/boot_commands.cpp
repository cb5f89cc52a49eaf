// The ISO page's boot dialogs: the boot options of the open image and the
// multi-boot menu editor, both over the window's image document and its
// work folder.
#include <QDialog>

#include "document/boot_editing.h"
#include "ui/dialogs/boot_option_form.h"
#include "ui/dialogs/multi_boot_form.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"

void IsoPage::LoadBootImage() {
    if (!OnDataPage()) return;
    BootEditing boot(document_, window_.WorkFolder());
    TISOBootOptionForm form(window_.Language(), boot, &window_);
    if (form.exec() != QDialog::Accepted) return;
    ShowBootState(boot.IsBootable());
    window_.UpdateCapacityDisplay();
}

void IsoPage::MakeMultiBootImage() {
    if (!OnDataPage()) return;
    BootEditing boot(document_, window_.WorkFolder());
    TISOMultiBootForm form(window_.Language(), boot, &window_);
    form.exec();
    // Apply may have placed files while the editor was open.
    SyncViews();
    window_.UpdateCapacityDisplay();
}
