#include "marlow/app/admin_priv.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "marlow/app/language_forms.h"
#include "marlow/storage/disk_info.h"

namespace fs = std::filesystem;

bool IsAdministrator(const fs::path& root, uid_t effectiveUid) {
    if (effectiveUid == 0) return true;
    const fs::path top = root.empty() ? fs::path("/") : root;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(top / "sys" / "block", ec)) {
        const std::string name = entry.path().filename().string();
        if (!IsListedDisk(root, name)) continue;
        const int fd = ::open((top / "dev" / name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

TfmAdminPriv::TfmAdminPriv(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fmAdminPriv"));
    setWindowTitle(QStringLiteral("Access Denied "));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Marlow cannot read every disk of this computer with your rights.\n"
                                           "Disks it cannot open are listed, but their files cannot be read.\n"
                                           "Start Marlow as root, or as a member of the group that owns the "
                                           "disk devices, to read them."),
                            this);
    text->setObjectName(QStringLiteral("lbText"));
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    TranslateForm(this);
}
