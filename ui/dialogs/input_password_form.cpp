/*
 * Asks for a password and hands the typed text to the caller as UTF-8. Each change of the text
 * switches OK on or off, and both buttons end the dialog through QDialog's own accept and reject.
 * The text stays in the edit after that until TakePassword() fetches it; the destructor calls the
 * same method for text nobody fetched.
 */
#include "ui/dialogs/input_password_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string.h>

#include "ui/language/multi_language.h"

TCorvinInputPasswordForm::TCorvinInputPasswordForm(QWidget* owner, const CorvinMultiLanguage* language)
    : QDialog(owner) {
    setObjectName("CorvinInputPasswordForm");
    setWindowTitle("Please enter password");
    Label1 = new QLabel("Password:", this);
    Label1->setObjectName("Label1");
    PwdEdit = new QLineEdit(this);
    PwdEdit->setObjectName("PwdEdit");
    // The limit counts UTF-16 units, not bytes: 128 letters é come out of TakePassword() as 256
    // bytes.
    PwdEdit->setMaxLength(kMaxPasswordChars);
    PwdEdit->setEchoMode(QLineEdit::Password);
    OkBitBtn = new QPushButton("OK", this);
    OkBitBtn->setObjectName("OkBitBtn");
    OkBitBtn->setEnabled(false);
    OkBitBtn->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    connect(PwdEdit, &QLineEdit::textChanged, this, &TCorvinInputPasswordForm::PwdEditChange);
    connect(OkBitBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(Label1);
    row->addWidget(PwdEdit, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBitBtn);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    setMinimumWidth(320);
    if (language) language->TranslateForm(this);
}

// The edit still exists here, because Qt deletes child widgets later, in the QWidget destructor.
TCorvinInputPasswordForm::~TCorvinInputPasswordForm() { (void)TakePassword(); }

void TCorvinInputPasswordForm::PwdEditChange() { OkBitBtn->setEnabled(!PwdEdit->text().isEmpty()); }

std::string TCorvinInputPasswordForm::TakePassword() {
    QByteArray bytes = PwdEdit->text().toUtf8();
    std::string text(bytes.constData(), static_cast<size_t>(bytes.size()));
    // Must follow the copy into text; it wipes the UTF-8 buffer before that is freed.
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    // The line edit keeps no copy that outlives the clear beyond Qt's own.
    PwdEdit->blockSignals(true);
    PwdEdit->clear();
    PwdEdit->blockSignals(false);
    return text;
}
