// "Set Audio Pause": the pause after the selected audio tracks in whole
// seconds. The caller fills the spin box and reads it back on OK.
#pragma once

#include <QDialog>

class CorvinMultiLanguage;
class QLabel;
class QPushButton;
class QSpinBox;

class TAudioPuaseForm : public QDialog {
    Q_OBJECT

public:
    TAudioPuaseForm(QWidget* owner, const CorvinMultiLanguage* language = nullptr);

    QLabel* fcLabel1 = nullptr;
    QLabel* fcLabel2 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QSpinBox* PuaseSpinEdit = nullptr;
};
