/*
 * Builds the small controls that dialogs share and finishes a form once they exist. FinishForm
 * finds the help button by its object name, so it must run after the form's children have been
 * created and named.
 */
#include "marlow/app/dialog_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "marlow/app/language_forms.h"
#include "marlow/app/links.h"

namespace {

template <typename Button>
Button* Tagged(QWidget* parent, const char* name, const char* text, int tag) {
    auto* b = new Button(QString::fromLatin1(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Tag 0 means no tag: the property stays unset rather than holding zero.
    if (tag != 0) b->setProperty("tag", tag);
    return b;
}

}  // namespace

QPushButton* TaggedButton(QWidget* parent, const char* name, const char* text, int tag) {
    return Tagged<QPushButton>(parent, name, text, tag);
}

QRadioButton* TaggedRadio(QWidget* parent, const char* name, const char* text, int tag) {
    return Tagged<QRadioButton>(parent, name, text, tag);
}

QLabel* LinkLabel(QWidget* parent, const char* name, const QString& caption) {
    // Escaping makes a less-than sign in the caption show as itself. The target is a placeholder;
    // a click reaches the caller through the label's linkActivated signal.
    auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(caption.toHtmlEscaped()), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

void HookHelpButton(QPushButton* button) {
    button->setEnabled(HelpPageUrl().isValid());
    if (!button->isEnabled()) button->setToolTip(MissingHelpPageHint());
    QObject::connect(button, &QPushButton::clicked, button, [] { OpenHelpPage(); });
}

void FinishForm(QWidget* form) {
    if (auto* help = form->findChild<QPushButton*>(QStringLiteral("btHelp"))) HookHelpButton(help);
    QFont uiFont = form->font();
    ApplyUIFont(uiFont);
    form->setFont(uiFont);
    TranslateForm(form);
}
