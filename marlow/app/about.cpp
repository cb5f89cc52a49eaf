#include "marlow/app/about.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "marlow/app/dialog_parts.h"
#include "marlow/app/links.h"
#include "marlow/app/product.h"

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
    lbHomePage = LinkLabel(this, "lbHomePage", QString::fromStdString(links.WebSiteName));
    lbHomePage->setEnabled(!links.HomePage.empty());
    lbSupport = LinkLabel(this, "lbSupport", QStringLiteral("Online support"));
    lbSupport->setEnabled(!links.SupportPage.empty());
    connect(lbHomePage, &QLabel::linkActivated, this, [] { OpenHomePage(); });
    connect(lbSupport, &QLabel::linkActivated, this, [] { OpenSupportPage(); });
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btOk"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbProduct);
    layout->addWidget(lbHomePage);
    layout->addWidget(lbSupport);
    layout->addWidget(buttons);
}
