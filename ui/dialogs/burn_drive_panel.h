// The recorder, speed and disc part of the burn dialogs: the recorders of
// the device layer, the write speeds of the chosen one, and a coloured line
// that names the disc in it. Refresh looks at the drive again and says what
// the disc allows; the dialogs enable their buttons from that. The drives
// are listed and asked off the window's thread (a drive that does not answer
// holds its asker until its command times out), so what they allow comes
// later, through onVerdict.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "document/burner_look.h"
#include "document/optical_drives.h"

class CorvinMultiLanguage;
class DetachedCalls;
struct FailedDriveCommand;
class QComboBox;
class QGroupBox;
class QLabel;

class BurnDrivePanel : public QWidget {
    Q_OBJECT

public:
    BurnDrivePanel(QWidget* parent, const CorvinMultiLanguage& language);
    ~BurnDrivePanel() override;

    // Scans for the drives that write CD-R or CD-RW media; the list stays
    // empty and greyed with a line that says so until the scan ended, then
    // lists them (in list order), selects the first and runs listed with
    // how many were listed.
    void ScanDrives(std::function<void(int listed)> listed);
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
        bool cdOnly = false;  // burned onto a CD only (audio, Video CD)
    };
    struct Verdict {
        bool driveUsable = false;  // test, finalize and the speed box follow it
        bool testWrite = false;
        bool burn = false;
        bool erase = false;
        bool appendSession = false;  // the compilation goes on the disc as a new session
    };
    // Looks at the drive and the disc off this thread, then fills the speed
    // list (keeping the chosen row where it still exists, else the last)
    // and the disc line and runs onVerdict. Until then onVerdict has nothing
    // allowed. One look runs at a time, as the drives' handles are shared: a
    // look asked for meanwhile starts once it ended, and only the newest
    // look's answer is shown.
    void Refresh(const Source& source);
    // Judges another source against the drive's last answer without asking
    // the drive again (while a look runs, its answer judges this source).
    void Rejudge(const Source& source);
    // A scan or a look is under way.
    bool Busy() const { return scanning_ || looking_; }
    std::function<void(const Verdict&)> onVerdict;

    QGroupBox* GroupBox1 = nullptr;
    QComboBox* DriverComboBox = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QComboBox* SpeedComboBox = nullptr;
    QLabel* discLabel = nullptr;

signals:
    // The user chose another drive or speed.
    void selectionChanged();

private:
    int FillDriveList(const std::vector<OpticalDrive>& drives, const std::vector<bool>& recordable);
    void StartLook();
    void Judge();
    Verdict Judged(const BurnerLook& look, int media, const Source& source);
    void FillSpeeds(bool dvd, const std::vector<uint16_t>& table, uint16_t maxWriteSpeed);
    void ShowDisc(const QString& text, bool good);
    QString Text(const char* id, const char* english) const;

    const CorvinMultiLanguage& language_;
    std::shared_ptr<OpticalDriveScan> scan_;  // the handles of drives_ are valid while it lives
    std::vector<OpticalDrive> drives_;
    std::unique_ptr<DetachedCalls> calls_;
    bool scanning_ = false;
    bool looking_ = false;
    bool lookAgain_ = false;  // a newer look was asked for while one ran
    Source source_;
    // The drive's last answer (and its media for a CD-only source).
    std::optional<BurnerLook> look_;
    int lookMedia_ = kMediaNone;
};

// The drive command that failed a burn or an erase, as a line under the
// error text; empty when no command failed.
QString DescribeFailedCommand(const FailedDriveCommand& command);
