/*
 * Shows one file record in a dialog: its name, sizes, times and attributes, and, when it has them,
 * its streams and the users of its encryption. ShowRecord copies the record and fills the first
 * page; LoadStreams lists the streams, and LoadEncryption adds its page when a $EFS stream is
 * among them. Choosing a row runs ChooseStream, which opens that stream for the viewer to read on
 * demand. chosen_ is an index into streams_ or -1, and the viewer must be cleared before viewed_
 * goes, as it reads through it.
 */
#include "marlow/app/properties_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "marlow/app/dialog_parts.h"
#include "marlow/app/drive_list.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/properties_info.h"
#include "marlow/app/properties_viewer.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/device_streams.h"
#include "marlow/devices/export_check.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/file_names.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/settings.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr const char* kSection = "fmProperties";
// Holds a row's index in streams_, or -1 for the row that only says there are none. Row numbers
// cannot serve: with system streams hidden, row 0 may be streams_[2].
constexpr int kItemRole = Qt::UserRole + 1;

QLabel* Value(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Names and texts come from volumes: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* Caption(QWidget* parent, const char* text, int tag) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setProperty("tag", tag);
    return label;
}

QString SizeLine(uint64_t bytes) {
    return QStringLiteral("%1 (%2)").arg(QString::fromStdString(SizeToText(bytes))).arg(bytes);
}

// The value column's width in the form's default size. A path or a name
// has no blank to wrap at; broken to this width, it never makes the form's
// least width larger than the screen.
constexpr int kValueWidth = 330;

void SetPathText(QLabel* label, const std::u16string& text) {
    label->setWordWrap(true);
    label->setText(BreakLongRuns(QString::fromStdU16String(text), QFontMetrics(label->font()), kValueWidth));
}

// Keeps the closing backslash, so that FolderPart and NamePart joined give the path back:
// "\Docs\a.txt" splits into "\Docs\" and "a.txt". A bare "a.txt" has an empty folder part.
std::u16string FolderPart(const std::u16string& path) {
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

std::u16string NamePart(const std::u16string& path) {
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TfmProperties::TfmProperties(QWidget* owner, TDeviceManager& manager) : QDialog(owner), manager_(manager) {
    setObjectName(QStringLiteral("fmProperties"));
    setWindowTitle(QStringLiteral("Properties"));
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));

    tsMain = new QWidget(PageControl);
    tsMain->setObjectName(QStringLiteral("tsMain"));
    tsMain->setProperty("tag", 10001);
    IconImage = new QLabel(tsMain);
    IconImage->setObjectName(QStringLiteral("IconImage"));
    IconImage->setFixedSize(32, 32);
    lbFileName = Value(tsMain, "lbFileName");
    lbPath = Value(tsMain, "lbPath");
    lbSize = Value(tsMain, "lbSize");
    lbSizeOnDisk = Value(tsMain, "lbSizeOnDisk");
    lbDamage = Value(tsMain, "lbDamage");
    lbCreateTime = Value(tsMain, "lbCreateTime");
    lbModifTime = Value(tsMain, "lbModifTime");
    lbAccesTime = Value(tsMain, "lbAccesTime");
    lbAttributes = Value(tsMain, "lbAttributes");
    lbAttributes->setWordWrap(true);
    auto* form = new QFormLayout(tsMain);
    form->addRow(IconImage, lbFileName);
    form->addRow(Caption(tsMain, "Location", 10002), lbPath);
    form->addRow(Caption(tsMain, "Size:", 10003), lbSize);
    form->addRow(Caption(tsMain, "Size on disk", 10004), lbSizeOnDisk);
    form->addRow(Caption(tsMain, "Prognosis:", 10005), lbDamage);
    form->addRow(Caption(tsMain, "Created", 10006), lbCreateTime);
    form->addRow(Caption(tsMain, "Modified", 10007), lbModifTime);
    form->addRow(Caption(tsMain, "Accessed", 10008), lbAccesTime);
    form->addRow(Caption(tsMain, "File attributes:", 10009), lbAttributes);
    PageControl->addTab(tsMain, QStringLiteral("General"));

    tsEFS = new QWidget(PageControl);
    tsEFS->setObjectName(QStringLiteral("tsEFS"));
    lvEfsUsers = new QTreeWidget(tsEFS);
    lvEfsUsers->setObjectName(QStringLiteral("lvEfsUsers"));
    lvEfsUsers->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Certificate thumbprint"),
                                 QStringLiteral("SID"), QStringLiteral("Container")});
    lvEfsUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click opens a read-only box over the cell, so its text can be
    // selected and copied; nothing typed there is ever taken.
    connect(lvEfsUsers, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        // Column 0, the user's name, and empty cells get no box; the group rows have text in
        // column 0 only, so they get none either.
        if (column < 1 || item->text(column).isEmpty()) return;
        auto* box = new QLineEdit(item->text(column), lvEfsUsers);
        box->setObjectName(QStringLiteral("edEfsCell"));
        box->setReadOnly(true);
        box->selectAll();
        lvEfsUsers->setItemWidget(item, column, box);
        box->setFocus();
        connect(box, &QLineEdit::editingFinished, this,
                [this, item, column] { lvEfsUsers->removeItemWidget(item, column); });
    });
    auto* efsLayout = new QVBoxLayout(tsEFS);
    efsLayout->addWidget(new QLabel(QStringLiteral("Users who can Access this file"), tsEFS));
    efsLayout->addWidget(lvEfsUsers);

    tsStreams = new QWidget(PageControl);
    tsStreams->setObjectName(QStringLiteral("tsStreams"));
    lvSterams = new QTreeWidget(tsStreams);
    lvSterams->setObjectName(QStringLiteral("lvSterams"));
    lvSterams->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("Size"), QStringLiteral("Name")});
    lvSterams->setRootIsDecorated(false);
    Hex = new TStreamViewer(tsStreams);
    btStreams = new QPushButton(QStringLiteral("Save Stream to file"), tsStreams);
    btStreams->setObjectName(QStringLiteral("btStreams"));
    cbMode = new QComboBox(tsStreams);
    cbMode->setObjectName(QStringLiteral("cbMode"));
    // The position in this list is the mode: it goes to SetMode and into the settings as a number,
    // so reordering would change what a saved value means.
    cbMode->addItems({QStringLiteral("Text"), QStringLiteral("Binary"), QStringLiteral("Hex"),
                      QStringLiteral("Unicode"), QStringLiteral("Unicode/Hex")});
    cbSystemStreams = new QCheckBox(QStringLiteral("System Streams"), tsStreams);
    cbSystemStreams->setObjectName(QStringLiteral("cbSystemStreams"));
    auto* splitter = new QSplitter(Qt::Vertical, tsStreams);
    splitter->addWidget(lvSterams);
    splitter->addWidget(Hex);
    auto* streamButtons = new QHBoxLayout;
    streamButtons->addWidget(cbSystemStreams);
    streamButtons->addStretch();
    streamButtons->addWidget(cbMode);
    streamButtons->addWidget(btStreams);
    auto* streamLayout = new QVBoxLayout(tsStreams);
    streamLayout->addWidget(splitter, 1);
    streamLayout->addLayout(streamButtons);

    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("btOk"));
    ok->setProperty("tag", 10010);
    ok->setDefault(true);
    auto* help = new QPushButton(QStringLiteral("Help"), this);
    help->setObjectName(QStringLiteral("btHelp"));
    help->setProperty("tag", 10011);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);

    OnChooseFile = [this](const QString& proposed) { return QFileDialog::getSaveFileName(this, QString(), proposed); };
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(lvSterams, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { ChooseStream(item ? lvSterams->indexOfTopLevelItem(item) : -1); });
    connect(btStreams, &QPushButton::clicked, this, [this] { SaveChosenStream(); });
    // Connected after addItems, which makes the first entry current and would otherwise store mode
    // 0 over the user's choice.
    connect(cbMode, &QComboBox::currentIndexChanged, this, [this](int mode) {
        Hex->SetMode(mode);
        SettingsWriteInt(kSection, "HexMode", mode);
    });
    // clicked comes from the user only, while toggled would also follow setChecked in ShowRecord,
    // writing the setting back and loading the streams twice.
    connect(cbSystemStreams, &QCheckBox::clicked, this, [this](bool on) {
        SettingsWriteInt(kSection, "cbSystemStreams", on ? 1 : 0);
        LoadStreams();
    });
    // The two optional pages become tabs only for records that have them.
    tsEFS->hide();
    tsStreams->hide();
    resize(480, 520);
    FinishForm(this);
}

TfmProperties::~TfmProperties() = default;

// Calling it again with the same state changes nothing: a page is added only when it is no tab yet
// and removed only when it is one. The caption counts only on adding.
void TfmProperties::SetPage(QWidget* page, const QString& caption, bool shown) {
    const int at = PageControl->indexOf(page);
    if (shown && at < 0) PageControl->addTab(page, caption);
    if (!shown && at >= 0) PageControl->removeTab(at);
    // A page that is no tab is still the tab widget's child: shown, it would
    // be drawn over the current page.
    if (!shown) page->hide();
}

bool TfmProperties::HasStreamsPage() const { return PageControl->indexOf(tsStreams) >= 0; }

bool TfmProperties::HasEncryptionPage() const { return PageControl->indexOf(tsEFS) >= 0; }

// Keeps its own copy of the record, as streams are opened and saved from it after this call
// returns. The manager's lock is held to the end of the method, over LoadStreams too.
void TfmProperties::ShowRecord(const TFileRecord& record, const std::u16string& folderPath) {
    record_ = record;
    PageControl->setCurrentIndex(0);
    // Taken off before LoadStreams, which puts it back if this record has a readable $EFS stream;
    // otherwise the users of the record shown before would stay visible.
    SetPage(tsEFS, QStringLiteral("Encryption"), false);
    std::lock_guard guard(manager_.Lock());
    const bool streams = manager_.HasStreams(record_);
    SetPage(tsStreams, QStringLiteral("Streams"), streams);
    if (streams) {
        cbSystemStreams->setChecked(SettingsReadInt(kSection, "cbSystemStreams", 0) != 0);
        // Without the blocker, setting the stored mode would run the handler and write it back.
        // The blocker also keeps the handler from calling SetMode, so that is done directly
        // afterwards.
        const QSignalBlocker quiet(cbMode);
        cbMode->setCurrentIndex(static_cast<int>(SettingsReadInt(kSection, "HexMode", kViewHex)));
        Hex->SetMode(cbMode->currentIndex());
    }
    // Runs for a record without streams too, to drop the rows and the open stream of the record
    // shown before.
    LoadStreams();

    const std::u16string name = RecordName(record_);
    // A name with a leading backslash is taken from the volume's root, any other from folderPath.
    // With label "D:" and folderPath "\Docs\", the name "\Pics\a.png" gives "D:\Pics\" and
    // "Sub\a.txt" gives "D:\Docs\Sub\" as the location.
    if (TStorage* partition = record_.Partition) {
        const std::u16string label = DriveListName(manager_, partition).toStdU16String();
        const std::u16string place = name.starts_with(u'\\') ? label + FolderPart(name)
                                                               : label + folderPath + FolderPart(name);
        SetPathText(lbPath, place);
        SetPathText(lbFileName, NamePart(name));
    } else {
        // With no partition of its own the record is placed on the current one, and its name is
        // shown whole, not cut at a backslash.
        const std::u16string current = DriveListName(manager_, manager_.CurrentPartition()).toStdU16String();
        SetPathText(lbPath, current + folderPath);
        SetPathText(lbFileName, name);
    }
    lbSize->setText(SizeLine(record_.Size));
    // The unit stays 0 for a record without a partition, as there is no cluster size to read.
    uint32_t unit = 0;
    if (record_.Partition) unit = ReaderClusterSize(*record_.Partition);
    lbSizeOnDisk->setText(SizeLine(SizeOnDisk(record_.Size, unit)));
    std::string damage = GetMessageText(117);
    if (record_.Attributes & kAttrDeleted) RecoveryStateText(record_.DamagePercent, damage);
    lbDamage->setText(QString::fromStdString(damage));
    lbCreateTime->setText(QString::fromStdString(FileTimeToDateTimeText(record_.CreationTime)));
    lbModifTime->setText(QString::fromStdString(FileTimeToDateTimeText(record_.LastWriteTime)));
    lbAccesTime->setText(QString::fromStdString(FileTimeToDateTimeText(record_.LastAccessTime)));
    lbAttributes->setText(QString::fromStdString(AttributesText(record_.Attributes)));
    QFileIconProvider icons;
    const QIcon icon = (record_.Attributes & kAttrDirectory)
                           ? icons.icon(QFileIconProvider::Folder)
                           : icons.icon(QFileInfo(QString::fromStdU16String(NamePart(name))));
    IconImage->setPixmap(icon.pixmap(32, 32));
    UpdateLabelHint(lbFileName);
    UpdateLabelHint(lbPath);
}

// Starts from nothing each time, so it can run again when the system streams box is clicked. The
// viewer is cleared before viewed_ is reset, since its source reads through a plain pointer to
// that stream.
void TfmProperties::LoadStreams() {
    Hex->Clear();
    viewed_.reset();
    streams_.clear();
    lvSterams->clear();
    chosen_ = -1;
    try {
        if (!manager_.GetStreams(record_, streams_)) streams_.clear();
    } catch (const std::exception&) {
        streams_.clear();
    }
    for (size_t i = 0; i < streams_.size(); ++i) {
        const TUSER_ADS_List_Item& item = streams_[i];
        // Looked at before the filter below, so the Encryption page appears even when this
        // stream's own row is left out.
        if (item.Type == kEfsStreamType && item.Name == u"$EFS") LoadEncryption(item);
        if (item.IsMainOrMeta && !cbSystemStreams->isChecked()) continue;
        auto* row = new QTreeWidgetItem({QString::fromStdString(StreamTypeText(item.Type)),
                                         QString::fromStdString(IntToGroupedText(static_cast<int64_t>(item.StreamSize))),
                                         QString::fromStdU16String(item.Name)});
        row->setData(0, kItemRole, static_cast<int>(i));
        lvSterams->addTopLevelItem(row);
    }
    lvSterams->setHeaderHidden(lvSterams->topLevelItemCount() == 0);
    if (lvSterams->topLevelItemCount() == 0) {
        auto* empty = new QTreeWidgetItem({QString(), QString(), QStringLiteral("No Alternate Data Streams")});
        // Without flags the row cannot be selected; its -1 makes ChooseStream refuse it should it
        // become current all the same.
        empty->setFlags(Qt::NoItemFlags);
        empty->setData(0, kItemRole, -1);
        lvSterams->addTopLevelItem(empty);
    }
    ChooseStream(-1);
}

// Turns a row into an index in streams_ and accepts only one within its bounds; anything else
// means no choice and hides the viewer and its controls.
void TfmProperties::ChooseStream(int row) {
    QTreeWidgetItem* item = row >= 0 ? lvSterams->topLevelItem(row) : nullptr;
    const int index = item ? item->data(0, kItemRole).toInt() : -1;
    const bool chosen = index >= 0 && index < static_cast<int>(streams_.size());
    chosen_ = chosen ? index : -1;
    for (QWidget* w : {static_cast<QWidget*>(btStreams), static_cast<QWidget*>(Hex), static_cast<QWidget*>(cbMode)}) {
        w->setEnabled(chosen);
        w->setVisible(chosen);
    }
    Hex->Clear();
    viewed_.reset();
    if (!chosen) return;
    const TUSER_ADS_List_Item& stream = streams_[static_cast<size_t>(index)];
    // Streams can share a type and a name; the argument before the manager tells them apart, -1
    // for the first of a name and Index for a later one.
    std::unique_ptr<TBlockFileStream> opened(TBlockFileStream::CreateNamedStream(
        record_, static_cast<int32_t>(stream.Type), stream.Name, stream.FirstOfName ? -1 : stream.Index, manager_));
    // A stream that does not open leaves the viewer empty, but chosen_ stays set, so saving can
    // still be tried.
    if (!opened || !opened->Opened) return;
    viewed_ = std::move(opened);
    // The plain pointer holds as long as viewed_ does; both places that reset viewed_ call
    // Hex->Clear first.
    TBlockFileStream* source = viewed_.get();
    Hex->SetSource(
        [source](int64_t offset, uint8_t* buffer, int64_t n) {
            // Each read sets its own position first, so the viewer may ask for blocks in any
            // order.
            source->Seek(offset, 0);
            return source->Read(buffer, n);
        },
        viewed_->GetSize());
}

// False for no choice, for a dialog left without a file and for a failed save, but only the last
// shows a message. The stream is saved from record_ and its list entry, not through viewed_.
bool TfmProperties::SaveChosenStream() {
    if (chosen_ < 0) return false;
    const QString target = OnChooseFile ? OnChooseFile(QString::fromStdString(ProposedStreamFileName(record_))) : QString();
    if (target.isEmpty()) return false;
    const bool saved = SaveStreamToFile(manager_, record_, streams_[static_cast<size_t>(chosen_)], target.toStdString());
    if (!saved)
        ShowMessageBox(ErrorCodeText(kErrFileSave) + "\n" + target.toStdString(), "Error", QMessageBox::Critical);
    return saved;
}

// When the users cannot be read, the page stays as it was. On a second run for the same record the
// list is emptied first, so no user appears twice, and SetPage finds the tab already there.
void TfmProperties::LoadEncryption(const TUSER_ADS_List_Item& item) {
    std::vector<TEfsUser> users;
    if (!ReadEfsUsers(manager_, record_, item, users)) return;
    lvEfsUsers->clear();
    QTreeWidgetItem* groups[2] = {new QTreeWidgetItem({QStringLiteral("Users")}),
                                  new QTreeWidgetItem({QStringLiteral("Recovery Agents")})};
    for (QTreeWidgetItem* group : groups) {
        QFont bold = group->font(0);
        bold.setBold(true);
        group->setFont(0, bold);
    }
    for (const TEfsUser& user : users) {
        QTreeWidgetItem* group = groups[user.RecoveryAgent ? 1 : 0];
        new QTreeWidgetItem(group, {QString::fromStdU16String(user.UserName),
                                    QString::fromStdU16String(user.Thumbprint),
                                    QString::fromStdU16String(user.Sid),
                                    user.ContainerGuid.empty()
                                        ? QString()
                                        : QStringLiteral("{%1}").arg(QString::fromStdString(user.ContainerGuid))});
    }
    for (QTreeWidgetItem* group : groups) {
        // No tree owns a group before addTopLevelItem, so an empty one has to be deleted here.
        if (group->childCount() == 0) {
            delete group;
            continue;
        }
        lvEfsUsers->addTopLevelItem(group);
        // Works only once the group is in the list, as expansion belongs to the view.
        group->setExpanded(true);
    }
    SetPage(tsEFS, QStringLiteral("Encryption"), true);
}

void TfmProperties::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}
