#include "marlow/app/about.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "marlow/app/links.h"
#include "marlow/app/product.h"

namespace {

// A link whose caption is plain text: a settings value never becomes markup.
QLabel* Link(QWidget* parent, const char* name, const QString& caption, bool enabled) {
    auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(caption.toHtmlEscaped()), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setEnabled(enabled);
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
    lbHomePage = Link(this, "lbHomePage", QString::fromStdString(links.WebSiteName), !links.HomePage.empty());
    lbSupport = Link(this, "lbSupport", QStringLiteral("Online support"), !links.SupportPage.empty());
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
