/*
 * Shows a track table as a tree of sessions and their tracks, lets the user pick a session, and
 * writes an audio track to a WAV file. Each tree item carries its kind and a value, a session
 * number or a track index, and the click handlers work from those alone. An export is started on
 * runner_, which reports back through the two handlers given to it in the constructor. While it
 * runs, the tree, OK and Extract are disabled and Cancel is the way to stop it; ExportEnded puts
 * the controls back.
 */
#include "ui/dialogs/multi_sel_form.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"

namespace {

constexpr int kKindRole = Qt::UserRole;     // 0 session, 1 track
constexpr int kValueRole = Qt::UserRole + 1;  // session number or track index
constexpr int kTreeIndent = 27;
constexpr uint64_t kMiB = 1048576;

// Without a language object the English text is used. It is a free function so that the static
// TrackText can call it with the language it was passed.
QString Lookup(const CorvinMultiLanguage* language, const char* id, const char* english) {
    return QString::fromStdString(language ? language->GetString(id, english) : std::string(english));
}

}  // namespace

TISOMultiSelForm::TISOMultiSelForm(QWidget* owner, const TrackTable& table, const CorvinMultiLanguage* language)
    : QDialog(owner), table_(table), language_(language),
      runner_(
          [this](const JobProgress& event) {
              // A total of 0 would divide by zero, so such an event is skipped. Done is capped at
              // the total, keeping the gauge within 0 to 100: 50 of 200 gives 25.
              if (event.total == 0) return;
              ExtractProgressBar->setValue(static_cast<int>(std::min(event.done, event.total) * 100 / event.total));
          },
          [this](EngineErrorCode code) { ExportEnded(code); }) {
    setObjectName("ISOMultiSelForm");
    setWindowTitle("Select session from  multiple session CD/DVD image.");
    SessionTreeView = new QTreeWidget(this);
    SessionTreeView->setObjectName("SessionTreeView");
    SessionTreeView->setHeaderHidden(true);
    SessionTreeView->setIndentation(kTreeIndent);
    OkBtn = new QPushButton("OK", this);
    OkBtn->setObjectName("OkBtn");
    // Nothing is selected at first, and only a session can be confirmed.
    OkBtn->setEnabled(false);
    CancelBitBtn = new QPushButton("Cancel", this);
    CancelBitBtn->setObjectName("CancelBitBtn");
    ExtractBtn = new QPushButton("Extract Audio", this);
    ExtractBtn->setObjectName("ExtractBtn");
    ExtractBtn->setEnabled(false);
    ExtractProgressBar = new QProgressBar(this);
    ExtractProgressBar->setObjectName("ExtractProgressBar");
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->hide();
    for (QPushButton* button : {OkBtn, CancelBitBtn, ExtractBtn}) button->setAutoDefault(false);
    connect(OkBtn, &QPushButton::clicked, this, &TISOMultiSelForm::OkBtnClick);
    // Leads to the overridden reject, the same path that Escape takes, so both stop a running
    // export first.
    connect(CancelBitBtn, &QPushButton::clicked, this, &TISOMultiSelForm::reject);
    connect(ExtractBtn, &QPushButton::clicked, this, &TISOMultiSelForm::ExtractBtnClick);
    connect(SessionTreeView, &QTreeWidget::currentItemChanged, this, &TISOMultiSelForm::SessionTreeViewChange);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ExtractBtn);
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SessionTreeView, 1);
    layout->addWidget(ExtractProgressBar);
    layout->addLayout(buttons);
    resize(520, 340);
    if (language_) language_->TranslateForm(this);
    FillTree();
}

TISOMultiSelForm::~TISOMultiSelForm() = default;

QString TISOMultiSelForm::Text(const char* id, const char* english) const { return Lookup(language_, id, english); }

// The position is the row's index in the whole table, so track numbers run on across sessions
// instead of starting again at 1 in each.
QString TISOMultiSelForm::TrackText(const TrackRow& row, size_t position, const CorvinMultiLanguage* language) {
    QString size;
    QString type;
    // The bytes counted per frame when working out the size: 2048 unless the mode is one of the
    // two counted as raw frames.
    uint64_t sectorBytes = 2048;
    switch (row.mode) {
    case 0:
        size = Lookup(language, "189", "RAW");
        type = Lookup(language, "190", "Audio");
        sectorBytes = kRawFrameBytes;
        break;
    case 1:
        size = Lookup(language, "191", "Mode 0");
        type = Lookup(language, "192", "Data");
        sectorBytes = kRawFrameBytes;
        break;
    case 3: size = Lookup(language, "194", "Mode 2"); break;
    default: size = Lookup(language, "193", "Mode 1"); break;
    }
    // Modes 0 and 1 have their type from the switch; the others depend on whether a volume was
    // found on the track.
    if (row.mode != 0 && row.mode != 1) type = row.hasVolume ? QString("ISO 9660") : Lookup(language, "192", "Data");
    // Length is counted at 75 frames a second, or 4500 a minute. For 20000 frames that is
    // 04:26:50, and at 2048 bytes each the size is 39 MB, rounded down. The 64-bit type keeps the
    // product from overflowing on long tracks.
    const uint64_t f = row.frames;
    return QString::asprintf("Track %d: %02d:%02d:%02d %02d:%02d:%02d (%llu MB) ", static_cast<int>(position + 1),
                             row.startM, row.startS, row.startF, static_cast<int>(f / 4500),
                             static_cast<int>(f / 75 % 60), static_cast<int>(f % 75),
                             static_cast<unsigned long long>(f * sectorBytes / kMiB)) +
           type + "(" + size + ")";
}

// Opens a new session node whenever the session number differs from the previous row's, so rows
// with sessions 1, 1, 2 give two nodes. This relies on the table keeping a session's tracks
// together; a number that came back later would get a second node.
void TISOMultiSelForm::FillTree() {
    SessionTreeView->clear();
    const QIcon audio = style()->standardIcon(QStyle::SP_MediaVolume);
    const QIcon data = style()->standardIcon(QStyle::SP_FileIcon);
    const QIcon session = style()->standardIcon(QStyle::SP_DriveCDIcon);
    QTreeWidgetItem* current = nullptr;
    bool any = false;
    uint32_t last = 0;
    for (size_t i = 0; i < table_.tracks.size(); ++i) {
        const TrackRow& row = table_.tracks[i];
        // The flag makes the first row open a node even if its session number equals the initial
        // value of last. Without it, current could still be null when the track is added.
        if (!any || row.session != last) {
            any = true;
            last = row.session;
            const QString text = QString::fromStdString(FormatText(Text("188", "Session %d").toStdString(),
                                                                   "Session %d", {static_cast<int64_t>(row.session)}));
            current = new QTreeWidgetItem(SessionTreeView, QStringList(text));
            current->setData(0, kKindRole, 0);
            current->setData(0, kValueRole, row.session);
            current->setIcon(0, session);
        }
        auto* item = new QTreeWidgetItem(current, QStringList(TrackText(row, i, language_)));
        item->setData(0, kKindRole, 1);
        // The index into the whole table, not within the session, because the handlers look the
        // track up directly with it.
        item->setData(0, kValueRole, static_cast<qulonglong>(i));
        item->setIcon(0, row.mode == 0 ? audio : data);
    }
    SessionTreeView->expandAll();
}

void TISOMultiSelForm::SessionTreeViewChange() {
    QTreeWidgetItem* item = SessionTreeView->currentItem();
    if (!item) return;
    if (item->data(0, kKindRole).toInt() == 0) {
        OkBtn->setEnabled(true);
        return;
    }
    // A track can never be confirmed, and only one with mode 0, audio, can be extracted.
    const size_t index = item->data(0, kValueRole).toULongLong();
    OkBtn->setEnabled(false);
    ExtractBtn->setEnabled(index < table_.tracks.size() && table_.tracks[index].mode == 0);
}

void TISOMultiSelForm::OkBtnClick() {
    QTreeWidgetItem* item = SessionTreeView->currentItem();
    // A track is no answer: the dialog stays.
    if (!item || item->data(0, kKindRole).toInt() != 0) return;
    // Written only here, so after Cancel it still holds the caller's preset.
    Selection = item->data(0, kValueRole).toUInt();
    accept();
}

void TISOMultiSelForm::ExtractBtnClick() {
    QTreeWidgetItem* item = SessionTreeView->currentItem();
    // The button state alone is not relied on: the item must be a track, the table must be able to
    // read raw data, and no other export may be running.
    if (ExportRunning() || !item || item->data(0, kKindRole).toInt() != 1 || !table_.readRaw) return;
    const size_t index = item->data(0, kValueRole).toULongLong();
    if (index >= table_.tracks.size() || table_.tracks[index].frames == 0) return;
    QString target;
    if (AskWaveName) {
        target = AskWaveName(this);
    } else {
        QFileDialog dialog(this, "Save audio track to wave file");
        dialog.setObjectName("AudioSaveDialog");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters({"Wave file(*.wav) (*.wav)", "All Files(*.*) (*)"});
        dialog.setDefaultSuffix("wav");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) target = dialog.selectedFiles().first();
    }
    if (target.isEmpty()) return;
    // Keeps the user from starting a second export, changing the item or closing with OK
    // meanwhile. Cancel stays enabled on purpose.
    OkBtn->setEnabled(false);
    ExtractBtn->setEnabled(false);
    SessionTreeView->setEnabled(false);
    ExtractProgressBar->setValue(0);
    ExtractProgressBar->show();
    // Kept for the error message, which is shown after this function has returned.
    exportTarget_ = target;
    // The lambda captures the local index and target by reference, so it must be called before
    // Start returns and must not be stored.
    runner_.Start([&](JobProgressSink sink) {
        return std::make_unique<WavExportJob>(table_, index, target.toStdString(), sink);
    });
}

void TISOMultiSelForm::ExportEnded(EngineErrorCode code) {
    runner_.Release();
    exportResult_ = code;
    ExtractProgressBar->hide();
    SessionTreeView->setEnabled(true);
    // Works out OK and Extract again from the current item instead of remembering their earlier
    // state.
    SessionTreeViewChange();
    if (code == kErrSuccess) return;
    // Both parts go in with a single arg call, which replaces the markers in one pass; a "%2"
    // inside the file name is therefore left as it is. Without a language the bare error code is
    // shown.
    const QString text = QString("'%1'\n\n%2").arg(exportTarget_, QString::fromStdString(language_ ? ErrorMessageText(*language_, code)
                                                                                        : std::to_string(code)));
    ShowMessageBox(this, QMessageBox::Critical, Text("2", "ERROR"), text, QMessageBox::Ok);
}

void TISOMultiSelForm::reject() {
    // While a track is written out, Cancel stops the export, not the question.
    if (ExportRunning()) {
        // The dialog stays open after this. ExportEnded restores the controls, and a further
        // Cancel then closes it.
        runner_.Cancel();
        return;
    }
    QDialog::reject();
}
