/*
 * Asks whether an existing file should be overwritten and returns the answer as the dialog's
 * result code. Each of the five buttons ends the dialog with its own code, and Escape or the close
 * box count as Cancel. The caller sets the text with SetMessage before showing the form.
 */
#include "ui/dialogs/overwrite_query.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/dialogs/screen_fit.h"
#include "ui/language/multi_language.h"


TISOOWQueryForm::TISOOWQueryForm(QWidget* owner, const CorvinMultiLanguage* language) : QDialog(owner) {
    setObjectName("ISOOWQueryForm");
    setWindowTitle("Query for overwriting");
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setObjectName("Image1");
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    // Placeholder wording only; SetMessage replaces it with the text for the actual file.
    message_ = new QLabel("%s has already been existed. Do you want to overwrite it?", this);
    message_->setObjectName("MessageLabel");
    message_->setWordWrap(true);
    QFont font = message_->font();
    font.setPixelSize(13);
    message_->setFont(font);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(message_, 1);
    auto* buttons = new QHBoxLayout;
    struct Button {
        const char* name;
        const char* caption;
        int result;
    };
    for (const Button& b : {Button{"YesBtn", "&Yes", kYes}, Button{"NoBtn", "&No", kNo},
                            Button{"AllYesBtn", "Yes To &All", kYesToAll}, Button{"AllNoBtn", "No To A&ll", kNoToAll},
                            Button{"BitBtn5", "Cancel", kCancel}}) {
        auto* button = new QPushButton(b.caption, this);
        button->setObjectName(b.name);
        // Stops Enter from answering the question by accident.
        button->setAutoDefault(false);
        // Copied because b refers to an element of a temporary list that is gone when the button
        // is clicked.
        const int result = b.result;
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Without a language the English captions stay.
    if (language) (void)language->TranslateForm(this);
}

void TISOOWQueryForm::SetMessage(const QString& text) {
    SetNameText(message_, text);
}

void TISOOWQueryForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Done on showing, when the message is set and the final size can be judged.
    KeepOnScreen(this);
}

// Escape and the close box both land here; neither may read as "No".
void TISOOWQueryForm::reject() { done(kCancel); }
