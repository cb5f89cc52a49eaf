/*
 * Builds the about box: the constructor reads the product record and the links once, makes the
 * three labels and an Ok button, and stacks them in one column. An empty home or support address
 * turns its label into plain text, while a filled one makes a link whose activation calls the
 * matching open function.
 */
#include "marlow/app/about.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "marlow/app/dialog_parts.h"
#include "marlow/app/links.h"
#include "marlow/app/product.h"

namespace {

// A link only where there is an address to go to: a caption that looks live
// and leads nowhere is worse than plain text.
QLabel* AddressLabel(QWidget* parent, const char* name, const QString& caption, bool live) {
    // The shown text is the caption and not the address, so for the home page a site name appears
    // even when it leads nowhere.
    if (live) return LinkLabel(parent, name, caption);
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

TfmAbout::TfmAbout(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fmAbout"));
    const TProductRecord product = Product();
    const TLinks links = LoadLinks();
    setWindowTitle(QStringLiteral("About"));
    lbProduct = new QLabel(QString::fromStdString(product.DisplayName + " " + product.Version), this);
    lbProduct->setObjectName(QStringLiteral("lbProduct"));
    lbProduct->setTextFormat(Qt::PlainText);
    QFont bold = lbProduct->font();
    bold.setBold(true);
    lbProduct->setFont(bold);
    lbHomePage = AddressLabel(this, "lbHomePage", QString::fromStdString(links.WebSiteName), !links.HomePage.empty());
    lbSupport = AddressLabel(this, "lbSupport", QStringLiteral("Online support"), !links.SupportPage.empty());
    // Both connections are made whatever the label's kind, since a plain text label never emits
    // linkActivated.
    connect(lbHomePage, &QLabel::linkActivated, this, [] { OpenHomePage(); });
    connect(lbSupport, &QLabel::linkActivated, this, [] { OpenSupportPage(); });
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btOk"));
    // The button was added with AcceptRole, and that role is what makes the box emit accepted and
    // close the dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbProduct);
    layout->addWidget(lbHomePage);
    layout->addWidget(lbSupport);
    layout->addWidget(buttons);
}
