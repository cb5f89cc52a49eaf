// The about box: the product's name and version and its two links.
#pragma once

#include <QDialog>

class QLabel;

class TfmAbout : public QDialog {
public:
    explicit TfmAbout(QWidget* owner);
    QLabel* lbProduct;
    QLabel* lbHomePage;
    QLabel* lbSupport;
};
