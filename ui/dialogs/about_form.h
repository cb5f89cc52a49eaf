// The about box: product name, version and build as the build set them.
#pragma once

#include <QDialog>

class CorvinMultiLanguage;

class TAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* owner, const CorvinMultiLanguage* language = nullptr);

    // "Version V (Build B)" from the build's definitions.
    static QString VersionText();
};
