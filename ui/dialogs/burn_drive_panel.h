// The recorder, speed and disc part of the burn dialogs: the recorders of
// the device layer, the write speeds of the chosen one, and a coloured line
// that names the disc in it. Refresh looks at the drive again and says what
// the disc allows; the dialogs enable their buttons from that.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

#include "document/optical_drives.h"

class CorvinMultiLanguage;
struct FailedDriveCommand;
class QComboBox;
class QGroupBox;
class QLabel;

class BurnDrivePanel : public QWidget {
    Q_OBJECT

public:
    BurnDrivePanel(QWidget* parent, const CorvinMultiLanguage& language);

    // Lists the drives that write CD-R or CD-RW media (in list order) and
    // selects the first; answers how many were listed.
    int FillDriveList(const std::vector<OpticalDrive>& drives);
    // Selects the listed drive with that handle; false when none is.
    bool SelectDrive(_CDC_HANDLE1* handle);
    _CDC_HANDLE1* SelectedDrive() const;
    uint32_t SelectedMaxTransfer() const;
    // The chosen write speed in KB/s; 0 when none is chosen.
    uint16_t SelectedSpeed() const;

    // What the dialog burns: an image file (sourceGiven: a path is typed),
    // or the open compilation, which may have been opened from a disc.
    struct Source {
        bool compilation = false;
        bool compilationFromDisc = false;
        bool sourceGiven = false;
    };
    struct Verdict {
        bool driveUsable = false;  // test, finalize and the speed box follow it
        bool testWrite = false;
        bool burn = false;
        bool erase = false;
        bool appendSession = false;  // the compilation goes on the disc as a new session
    };
    // Looks at the drive and the disc, fills the speed list (keeping the
    // chosen row where it still exists, else the last) and the disc line.
    Verdict Refresh(const Source& source);

    QGroupBox* GroupBox1 = nullptr;
    QComboBox* DriverComboBox = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QComboBox* SpeedComboBox = nullptr;
    QLabel* discLabel = nullptr;

signals:
    // The user chose another drive or speed.
    void selectionChanged();

private:
    void FillSpeeds(bool dvd, const std::vector<uint16_t>& table, uint16_t maxWriteSpeed);
    void ShowDisc(const QString& text, bool good);
    QString Text(const char* id, const char* english) const;

    const CorvinMultiLanguage& language_;
    std::vector<OpticalDrive> drives_;
};

// The drive command that failed a burn or an erase, as a line under the
// error text; empty when no command failed.
QString DescribeFailedCommand(const FailedDriveCommand& command);
