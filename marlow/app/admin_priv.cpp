/*
 * Builds a modal notice about disks that cannot be read, with one text label and an Ok button that
 * closes it.
 */
#include "marlow/app/admin_priv.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "marlow/app/language_forms.h"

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
    // Plain text keeps the line breaks of the message; as rich text they would collapse into
    // spaces.
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Comes last, when the title, the label and the button exist, so the call gets the complete
    // form.
    TranslateForm(this);
}
