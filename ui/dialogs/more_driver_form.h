// The two small dialogs of the virtual-drive menu: how many virtual drives
// the drive service keeps, and the letter of one drive. Letters are labels
// here: a letter is free when no other virtual drive carries it.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

class CorvinMultiLanguage;
class QComboBox;
class QPushButton;
struct VirtualDriveEntry;

class TMoreDriverForm : public QDialog {
    Q_OBJECT

public:
    // current: the number of drives there are now.
    TMoreDriverForm(QWidget* parent, const CorvinMultiLanguage& language, uint32_t current);
    void DriveComboBoxChange();
    // Takes the chosen count and closes with OK; the window hands it to the
    // service.
    void BitBtn2Click();
    uint32_t ChosenCount() const { return chosenCount_; }

    QComboBox* DriveComboBox = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn1 = nullptr;

private:
    uint32_t chosenCount_ = 0;
};

class TCorvinCDLForm : public QDialog {
    Q_OBJECT

public:
    // drives: the service's drives as listed; driveId the one to letter
    // (none listed with that id: the list stays empty).
    TCorvinCDLForm(QWidget* parent, const CorvinMultiLanguage& language, uint32_t driveId,
                   const std::vector<VirtualDriveEntry>& drives);
    void DLComboBoxChange();
    void OkBitBtnClick();
    // The letter chosen by OK, 0 before.
    char ChosenLetter() const { return chosen_; }

    QComboBox* DLComboBox = nullptr;
    QPushButton* OkBitBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;

private:
    char chosen_ = 0;
};
