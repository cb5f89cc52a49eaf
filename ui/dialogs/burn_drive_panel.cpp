/*
 * Finds the recorders, asks the chosen one about itself and its disc, and turns the answer into a
 * disc line, a speed list and a verdict for the dialog. ScanDrives comes first, and its callback
 * is where the dialog asks for the first Refresh. Refresh withdraws the last verdict and starts a
 * look; when that ends, the answer is kept in look_ and Judge weighs it against source_. Rejudge
 * repeats only that last step, with a new source and no drive command.
 */
#include "ui/dialogs/burn_drive_panel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "document/burner_look.h"
#include "document/disc_burn_job.h"
#include "ui/dialogs/detached_calls.h"
#include "ui/dialogs/drive_scan_beside.h"
#include "ui/dialogs/image_folder_model.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"

namespace {

// A CD speed step (1x) in KB/s; lists without a drive table go in 2x steps.
constexpr uint16_t kOneX = 176;

// Profiles the disc line names (current profile of the drive).
constexpr uint16_t kCdR = 0x09, kCdRw = 0x0A, kDvdMinusR = 0x11, kDvdMinusRw = 0x13, kDvdMinusRwSeq = 0x14,
                   kDvdMinusRDl = 0x15, kDvdMinusRDlJump = 0x16, kDvdMinusRwDl = 0x17, kDvdPlusRw = 0x1A,
                   kDvdPlusR = 0x1B, kDvdPlusRwDl = 0x2A, kDvdPlusRDl = 0x2B;

// A row does more than name the disc: Judged lets a compilation go on as a new session only if the
// disc's profile has a row here. The dual layer rewritable profiles have none, so a written disc
// of those is refused.
struct AppendText {
    uint16_t profile;
    const char* id;  // nullptr: no translation
    const char* english;
};

constexpr AppendText kAppendTexts[] = {
    {kCdR, "166", "Continue Multisession CD-R"},
    {kCdRw, "167", "Continue Multisession CD-RW"},
    {kDvdMinusR, "168", "Continue Multisession DVD-R"},
    {kDvdMinusRw, "169", "Continue Multisession DVD-RW"},
    {kDvdMinusRwSeq, "169", "Continue Multisession DVD-RW"},
    {kDvdPlusR, "170", "Continue Multisession DVD+R"},
    {kDvdPlusRw, "171", "Continue Multisession DVD+RW"},
    {kDvdPlusRDl, nullptr, "Continue Multisession DVD+R Dual Layer disc"},
    {kDvdMinusRDl, nullptr, "Continue Multisession DVD-R Dual Layer disc"},
    {kDvdMinusRDlJump, nullptr, "Continue Multisession DVD-R Dual Layer disc"},
};

}  // namespace

// Keeps a reference to language, which must outlive the panel. The parts are public so that a
// dialog can move them into its own layout.
BurnDrivePanel::BurnDrivePanel(QWidget* parent, const CorvinMultiLanguage& language)
    : QWidget(parent), language_(language), calls_(std::make_unique<DetachedCalls>(this)) {
    setObjectName("BurnDrivePanel");
    GroupBox1 = new QGroupBox("Destination CD/DVD-R/RW Writer", this);
    GroupBox1->setObjectName("GroupBox1");
    auto* label1 = new QLabel("CD/DVD-Writer:", GroupBox1);
    label1->setObjectName("Label1");
    DriverComboBox = new QComboBox(GroupBox1);
    DriverComboBox->setObjectName("DriverComboBox");
    auto* driveRow = new QHBoxLayout(GroupBox1);
    driveRow->addWidget(label1);
    driveRow->addWidget(DriverComboBox, 1);

    GroupBox3 = new QGroupBox("CD/DVD Writing Speed", this);
    GroupBox3->setObjectName("GroupBox3");
    SpeedComboBox = new QComboBox(GroupBox3);
    SpeedComboBox->setObjectName("SpeedComboBox");
    auto* speedRow = new QHBoxLayout(GroupBox3);
    speedRow->addWidget(SpeedComboBox, 1);

    discLabel = new QLabel("No CD-R/RW disc in", this);
    discLabel->setObjectName("discLabel");
    discLabel->setAlignment(Qt::AlignCenter);
    ShowDisc(discLabel->text(), false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox3);
    layout->addWidget(discLabel);
    // currentIndexChanged also fires for changes made by code, so SelectDrive announces a new row.
    // The speed box uses activated, which fires only for the user: FillSpeeds rebuilds that list
    // during a judgement and would otherwise set off look after look.
    connect(DriverComboBox, &QComboBox::currentIndexChanged, this, &BurnDrivePanel::selectionChanged);
    connect(SpeedComboBox, &QComboBox::activated, this, &BurnDrivePanel::selectionChanged);
}

QString BurnDrivePanel::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_.GetString(id, english));
}

// Defined here because the unique_ptr needs the full DetachedCalls type, which the header only
// declares.
BurnDrivePanel::~BurnDrivePanel() = default;

void BurnDrivePanel::ScanDrives(std::function<void(int listed)> listed) {
    scanning_ = true;
    ScanDrivesIntoList(*calls_, *DriverComboBox, true, [this, listed = std::move(listed)](const ScannedDrives& found) {
        // Cleared before listed runs, as the callback may call Refresh, which starts no look while
        // scanning_ is set.
        scanning_ = false;
        scan_ = found.scan;
        const int count = FillDriveList(scan_->Drives(), found.recordable);
        if (listed) listed(count);
    });
}

// Keeps row n of the box equal to drives_[n], which the Selected methods index by row. Three
// drives with recordable true, false, true give two rows, the first and the third drive.
int BurnDrivePanel::FillDriveList(const std::vector<OpticalDrive>& drives, const std::vector<bool>& recordable) {
    // Without the blocker, clearing and filling would announce selections while drives_ is half
    // built. The price is that the caller must ask for the first Refresh.
    const QSignalBlocker quiet(DriverComboBox);
    DriverComboBox->clear();
    drives_.clear();
    for (size_t i = 0; i < drives.size() && i < recordable.size(); ++i) {
        if (!recordable[i]) continue;
        DriverComboBox->addItem(QString::fromStdString(drives[i].name), static_cast<int>(drives_.size()));
        drives_.push_back(drives[i]);
    }
    DriverComboBox->setCurrentIndex(drives_.empty() ? -1 : 0);
    return static_cast<int>(drives_.size());
}

bool BurnDrivePanel::SelectDrive(_CDC_HANDLE1* handle) {
    for (size_t i = 0; i < drives_.size(); ++i)
        if (drives_[i].handle == handle) {
            DriverComboBox->setCurrentIndex(static_cast<int>(i));
            return true;
        }
    return false;
}

_CDC_HANDLE1* BurnDrivePanel::SelectedDrive() const {
    const int row = DriverComboBox->currentIndex();
    return row >= 0 && row < static_cast<int>(drives_.size()) ? drives_[static_cast<size_t>(row)].handle : nullptr;
}

uint32_t BurnDrivePanel::SelectedMaxTransfer() const {
    const int row = DriverComboBox->currentIndex();
    if (row < 0 || row >= static_cast<int>(drives_.size())) return DefaultMaxTransfer();
    const uint32_t bytes = drives_[static_cast<size_t>(row)].maxTransfer;
    return bytes != 0 ? bytes : DefaultMaxTransfer();
}

uint16_t BurnDrivePanel::SelectedSpeed() const {
    return SpeedComboBox->currentIndex() < 0 ? 0 : static_cast<uint16_t>(SpeedComboBox->currentData().toUInt());
}

void BurnDrivePanel::ShowDisc(const QString& text, bool good) {
    discLabel->setText(text);
    discLabel->setStyleSheet(good ? "color: blue;" : "color: red;");
}

// Each row carries its speed in KB/s as data, and the text is only for show. With no table, a CD
// drive with a maximum of 2816 has 2816 / 176 = 16 steps and gets 2X, 4X and so on to 16X; a
// maximum below 352 gives an empty list.
void BurnDrivePanel::FillSpeeds(bool dvd, const std::vector<uint16_t>& table, uint16_t maxWriteSpeed) {
    // Read before clear, which resets the index to -1.
    const int kept = SpeedComboBox->currentIndex();
    SpeedComboBox->clear();
    const auto add = [&](uint32_t speed) {
        const QString text = dvd ? QString("   %1 KB/s").arg(FormatWithThousands(speed))
                                 : QString("%1X").arg(speed / kOneX);
        SpeedComboBox->addItem(text, speed);
    };
    if (!table.empty()) {
        for (uint16_t speed : table) add(speed);
    } else {
        const uint32_t steps = maxWriteSpeed / kOneX;
        for (uint32_t i = 2; i <= steps; i += 2) add(i * kOneX);
    }
    const int count = SpeedComboBox->count();
    if (count == 0) {
        SpeedComboBox->setCurrentIndex(-1);
    } else if (kept < 0) {
        // A fresh list starts on the fastest speed, so a burn needs no pick.
        int fastest = 0;
        for (int i = 1; i < count; ++i)
            if (SpeedComboBox->itemData(i).toUInt() > SpeedComboBox->itemData(fastest).toUInt()) fastest = i;
        SpeedComboBox->setCurrentIndex(fastest);
    } else {
        // The row is kept by position, not by speed: row 5 in a new list of four rows becomes row
        // 3.
        SpeedComboBox->setCurrentIndex(kept < count ? kept : count - 1);
    }
}

void BurnDrivePanel::Refresh(const Source& source) {
    source_ = source;
    look_.reset();
    // Withdraws all permissions before the look starts. It has to come first, because StartLook
    // judges at once when no drive is selected and that verdict must be the last one.
    if (onVerdict) onVerdict(Verdict{});
    if (scanning_) return;  // the dialog refreshes once the list is there
    if (looking_) {
        lookAgain_ = true;
        return;
    }
    StartLook();
}

// Enough for a change of path, but not for one of cdOnly: the medium is asked for only when the
// look began with a cdOnly source, so that change needs a Refresh.
void BurnDrivePanel::Rejudge(const Source& source) {
    source_ = source;
    if (look_ && !looking_) Judge();
}

void BurnDrivePanel::StartLook() {
    _CDC_HANDLE1* drive = SelectedDrive();
    lookAgain_ = false;
    if (drive == nullptr) {
        look_ = BurnerLook{};
        lookMedia_ = kMediaNone;
        Judge();
        return;
    }
    looking_ = true;
    struct Answer {
        BurnerLook look;
        int media = kMediaNone;
    };
    // Shared by both callbacks: the first fills it, the second reads it. The first works only on
    // captured copies and never on the panel, which may be gone by then.
    auto answer = std::make_shared<Answer>();
    // The scan goes with the look, so its handle stays valid should the
    // dialog close first.
    calls_->Run(
        [answer, drive, cdOnly = source_.cdOnly, scan = scan_] {
            answer->look = LookAtBurner(drive);
            if (cdOnly) answer->media = LookAtDisc(drive).media;
        },
        [this, answer] {
            looking_ = false;
            // The answer may belong to a drive no longer selected, so it is dropped and the look
            // repeated with the current drive and source.
            if (lookAgain_) {
                StartLook();
                return;
            }
            look_ = answer->look;
            lookMedia_ = answer->media;
            Judge();
        });
}

void BurnDrivePanel::Judge() {
    const Verdict verdict = Judged(*look_, lookMedia_, source_);
    if (onVerdict) onVerdict(verdict);
}

// Goes from drive to disc to source. The verdict starts with nothing allowed, so an early return
// refuses everything; once the drive records, burn is granted and later checks only take it back.
// Also updates the speed box and disc line.
BurnDrivePanel::Verdict BurnDrivePanel::Judged(const BurnerLook& look, int media, const Source& source) {
    Verdict verdict;
    SpeedComboBox->setEnabled(look.Records());
    if (look.inUse) {
        // It shows no disc, but a disc is not what it lacks.
        ShowDisc(QString::fromStdString(ErrorMessageText(language_, kErrRecorderInUse)), false);
        return verdict;
    }
    if (!look.Records()) {
        ShowDisc(Text("36", "No CD-R/RW disc in"), false);
        return verdict;
    }
    verdict.driveUsable = true;
    verdict.testWrite = look.testWrite;
    verdict.erase = look.writesCdRw;
    verdict.burn = true;
    // Runs for each Rejudge too, thus while a path is typed, which is why FillSpeeds holds on to
    // the chosen row.
    FillSpeeds(look.DvdProfile(), look.speeds, look.maxWriteSpeed);
    if (!look.discReady) {
        verdict.burn = verdict.erase = false;
        ShowDisc(Text("36", "No CD-R/RW disc in"), false);
        return verdict;
    }
    const uint16_t p = look.profile;
    QString text;
    if (look.erasable) {
        text = Text("38", "CD-RW disc in");
        if (p == kDvdMinusRw || p == kDvdMinusRwSeq) text = Text("164", "DVD-RW disc in");
        else if (p == kDvdPlusRw) text = Text("165", "DVD+RW disc in");
        else if (p == kDvdPlusRwDl) text = "DVD+RW Dual Layer disc in";
        else if (p == kDvdMinusRwDl) text = "DVD-RW Dual Layer disc in";
    } else {
        verdict.erase = false;
        text = Text("37", "CD-R disc in");
        if (p == kDvdPlusR) text = Text("162", "DVD+R disc in");
        else if (p == kDvdMinusR) text = Text("163", "DVD-R disc in");
        else if (p == kDvdPlusRDl) text = "DVD+R Dual Layer disc in";
        else if (p == kDvdMinusRDl || p == kDvdMinusRDlJump) text = "DVD-R Dual Layer disc in";
    }
    bool good = true;
    // A written disc has three outcomes, tried in order: a new session for a compilation opened
    // from disc, writing over a DVD+RW, or refusal. Refusal leaves erase as it was, so a full
    // CD-RW can still be erased and then burned.
    if (!look.blank) {
        const AppendText* append = nullptr;
        if (source.compilation && source.compilationFromDisc)
            for (const AppendText& row : kAppendTexts)
                if (row.profile == p) append = &row;
        if (append != nullptr) {
            text = append->id ? Text(append->id, append->english) : QString(append->english);
            verdict.appendSession = true;
        } else if (p == kDvdPlusRw) {
            // Written over as it stands, without an erase.
            text = Text("165", "DVD+RW disc in");
        } else {
            verdict.burn = false;
            good = false;
            if (!look.erasable) text = Text("39", "The disc is not blank");
            else if (p == kDvdMinusRw || p == kDvdMinusRwSeq) text = Text("172", "DVD-RW disc in, but not blank");
            else text = Text("40", "CD-RW disc in, but not blank");
        }
    }
    ShowDisc(text, good);
    if (!source.compilation && !source.sourceGiven) verdict.burn = false;
    // An empty speed list leaves no row selected, and then nothing can be burned.
    if (SpeedComboBox->currentIndex() < 0) verdict.burn = false;
    // These discs go onto a CD only.
    if (source.cdOnly && media != kMediaCdR && media != kMediaCdRw) verdict.burn = verdict.erase = false;
    return verdict;
}

// A negative lba is left out of the line. Sense values are padded to two hex digits: key 5 with
// codes 0x21 and 0 reads 05/21/00.
QString DescribeFailedCommand(const FailedDriveCommand& command) {
    if (!command.present) return {};
    QString text = QString("Drive command %1 failed").arg(QString::fromStdString(command.name));
    if (command.lba >= 0) text += QString(" at block %1").arg(command.lba);
    if (command.senseGiven)
        text += QString(" (sense %1/%2/%3)")
                    .arg(command.senseKey, 2, 16, QChar('0'))
                    .arg(command.asc, 2, 16, QChar('0'))
                    .arg(command.ascq, 2, 16, QChar('0'))
                    .toUpper();
    return text + ".";
}
