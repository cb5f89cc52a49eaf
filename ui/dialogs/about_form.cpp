/*
 * Builds a small modal box with a product name, a version line and a Close button. The constructor
 * does all the work, from English texts and object names to the nested layouts, and passes the
 * finished form to the language object last. The build must define both version macros, or
 * compilation stops.
 */
#include "ui/dialogs/about_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/language/multi_language.h"

#ifndef QUARNELL_VERSION
#error "QUARNELL_VERSION comes from the build"
#endif
#ifndef QUARNELL_BUILD
#error "QUARNELL_BUILD comes from the build"
#endif

QString TAboutForm::VersionText() {
    // Both values go into one arg call, which fills the places in a single pass, so a percent sign
    // in the first is not taken for a place. "2.0" and "15" give "Version 2.0 (Build 15)".
    return QStringLiteral("Version %1 (Build %2)").arg(QUARNELL_VERSION, QUARNELL_BUILD);
}

TAboutForm::TAboutForm(QWidget* owner, const CorvinMultiLanguage* language) : QDialog(owner) {
    setObjectName("AboutForm");
    setWindowTitle("About Quarnell Maker");
    setModal(true);
    QPalette white = palette();
    // Background and text colour change together, so the text stays readable under a dark desktop
    // theme.
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    setAutoFillBackground(true);

    auto* picture = new QLabel(this);
    picture->setObjectName("Image1");
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(48, 48));
    auto* product = new QLabel("Quarnell Maker", this);
    product->setObjectName("ProductLabel");
    QFont big = product->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() * 2);
    product->setFont(big);
    auto* version = new QLabel(VersionText(), this);
    version->setObjectName("VersionLabel");
    auto* close = new QPushButton("Close", this);
    close->setObjectName("BitBtn1");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(version);
    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(close, 0, Qt::AlignRight);
    // Without a language the English texts set above stay.
    if (language) (void)language->TranslateForm(this);
}
