/*
 * Shows the properties of one or more image entries and applies the hide flag on OK. Both public
 * constructors wrap their document in a FilePropSource, a set of callbacks plus a block size, so
 * the shared code does not depend on the kind of image. That constructor builds the labels and
 * calls FormCreate, which looks the paths up, totals them with Count and fills the page.
 * OkBtnClick then writes the flag back through the same source, unless the box is greyed or still
 * stands for mixed states.
 */
#include "ui/dialogs/file_prop_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "document/disk_image_document.h"
#include "document/image_document.h"
#include "ui/dialogs/file_type_info.h"
#include "ui/dialogs/image_folder_model.h"
#include "ui/dialogs/screen_fit.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"

namespace {

QString Text(const CorvinMultiLanguage& language, const char* id, const char* english) {
    return QString::fromStdString(language.GetString(id, english));
}

QString Formatted(const CorvinMultiLanguage& language, const char* id, const char* english,
                  std::initializer_list<TextArg> args) {
    return QString::fromStdString(FormatText(language.GetString(id, english), english, args));
}

// Files, folders and bytes of a selection, each entry counted with
// everything under it.
struct Tally {
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t bytes = 0;
    uint64_t bytesOnDisk = 0;
};

// Walks the tree with its own stack instead of recursion, so deep nesting does not use up the call
// stack. The top entry is counted too, and block must not be zero because the rounding divides by
// it.
void Count(const FilePropSource& source, const NodeView& top, uint64_t block, Tally& tally) {
    std::vector<NodeView> pending{top};
    while (!pending.empty()) {
        // Moved into a local before pop_back destroys the element; the pushes below may also
        // reallocate the vector, which would leave a reference dangling.
        const NodeView node = std::move(pending.back());
        pending.pop_back();
        (node.isFolder ? tally.folders : tally.files) += 1;
        tally.bytes += node.size;
        // Each entry is rounded up to whole blocks by itself: 5000 bytes with 2048-byte blocks
        // give 7047 / 2048 = 3 blocks, or 6144 bytes, while an empty file takes none.
        tally.bytesOnDisk += (node.size + block - 1) / block * block;
        if (!node.isFolder) continue;
        for (NodeView& child : source.children(node.path)) pending.push_back(std::move(child));
    }
}

// A fork lies in its file's folder.
std::string ParentOf(const std::string& named) {
    // Starts as a copy, so there is a path to cut even when the fork check writes none; for a
    // fork, the file's own path is cut instead.
    std::string path = named;
    (void)IsForkImagePath(named, &path);
    const size_t cut = path.find_last_of('\\');
    // "\docs\a.txt" has its last backslash at 5 and gives "\docs". For "\a.txt" it is at 0, where
    // cutting would leave an empty string, so the root is returned.
    return cut == std::string::npos || cut == 0 ? std::string("\\") : path.substr(0, cut);
}

}  // namespace

// Joins a rounded amount and the exact byte count; each amount ends in a space to separate the
// two. 1023 is still given in bytes, 1024 becomes "1.0 KB " and 1536 becomes "1.5 KB ".
QString SizeText(const CorvinMultiLanguage& language, uint64_t bytes) {
    constexpr double kKiB = 1024.0, kMiB = 1048576.0, kGiB = 1073741824.0;
    QString amount;
    if (bytes < 1024) amount = Formatted(language, "185", "%d bytes ", {static_cast<unsigned long long>(bytes)});
    else if (bytes < 1048576) amount = QString::number(double(bytes) / kKiB, 'f', 1) + " KB ";
    else if (bytes < 1073741824) amount = QString::number(double(bytes) / kMiB, 'f', 1) + " MB ";
    else amount = QString::number(double(bytes) / kGiB, 'f', 1) + " GB ";
    return amount + Formatted(language, "186", "(%s bytes)", {FormatWithThousands(bytes).toStdString()});
}

// The callbacks hold the document by reference, so it must outlive the dialog. Sizes on disk are
// counted in its sectors, or in 2048 bytes when it reports a sector size of 0.
TISOFilePropForm::TISOFilePropForm(QWidget* parent, const CorvinMultiLanguage& language, ImageDocument& document,
                                   std::vector<std::string> paths)
    : TISOFilePropForm(parent, language,
                       FilePropSource{[&document](const std::string& path) { return document.Node(path); },
                                      [&document](const std::string& path) { return document.Children(path); },
                                      document.SectorSize() ? document.SectorSize() : 2048u,
                                      [&document](const std::vector<std::string>& nodes, bool hidden) {
                                          (void)document.SetNodesHidden(nodes, hidden);
                                      }},
                       std::move(paths)) {}

// The same for a disk image, with clusters as the unit and 512 bytes when the cluster size is 0.
// Here too the document must outlive the dialog.
TISOFilePropForm::TISOFilePropForm(QWidget* parent, const CorvinMultiLanguage& language, DiskImageDocument& document,
                                   std::vector<std::string> paths)
    : TISOFilePropForm(parent, language,
                       FilePropSource{[&document](const std::string& path) { return document.Node(path); },
                                      [&document](const std::string& path) { return document.Children(path); },
                                      document.ClusterBytes() ? document.ClusterBytes() : 512u,
                                      [&document](const std::vector<std::string>& nodes, bool hidden) {
                                          (void)document.SetNodesHidden(nodes, hidden);
                                      }},
                       std::move(paths)) {}

TISOFilePropForm::TISOFilePropForm(QWidget* parent, const CorvinMultiLanguage& language, FilePropSource source,
                                   std::vector<std::string> paths)
    : QDialog(parent), language_(language), source_(std::move(source)), paths_(std::move(paths)) {
    setObjectName("ISOFilePropForm");
    setWindowTitle("Properties");
    auto* tabs = new QTabWidget(this);
    auto* general = new QWidget(tabs);
    general->setObjectName("TabSheet1");
    tabs->addTab(general, "General");
    auto* form = new QFormLayout(general);
    auto label = [&](const char* name, const char* caption) {
        auto* made = new QLabel(general);
        made->setObjectName(name);
        made->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Without a caption the label gets no row of its own; the icon and the name use this to
        // share the first row.
        if (caption) form->addRow(caption, made);
        return made;
    };
    ObjImage = label("ObjImage", nullptr);
    NameLabel = label("NameLabel", nullptr);
    form->addRow(ObjImage, NameLabel);
    TypefcLabel = label("TypefcLabel", "Type:");
    LocationLabel = label("LocationLabel", "Location:");
    SizeLabel = label("SizeLabel", "Size:");
    SizeOnLabel = label("SizeOnLabel", "Size on disk:");
    ContainsLabel = label("ContainsLabel", "Contains:");
    CreatedLabel = label("CreatedLabel", "Created:");
    ModifiedLablel = label("ModifiedLablel", "Modified:");
    AccessLabel = label("AccessLabel", "Accessed:");
    HideCheckBox = new QCheckBox("Hide", general);
    HideCheckBox->setObjectName("HideCheckBox");
    form->addRow("Attribute:", HideCheckBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("OkBtn");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("BitBtn2");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OkBtnClick(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    language_.TranslateForm(this);
    // Runs last: it writes into the labels made above, and translating first means that pass meets
    // only the fixed captions, not names and dates from the image.
    FormCreate();
}

void TISOFilePropForm::FormCreate() {
    std::vector<NodeView> nodes;
    // Paths the source cannot find are left out of the totals and of the page.
    for (const std::string& path : paths_)
        if (auto node = source_.node(path)) nodes.push_back(std::move(*node));
    if (nodes.empty()) {
        setResult(QDialog::Rejected);
        return;
    }
    // Count divides by this, and a source passed in directly may carry 0.
    const uint64_t block = source_.blockBytes ? source_.blockBytes : 2048;
    Tally tally;
    bool mixed = false;
    for (const NodeView& node : nodes) {
        Count(source_, node, block, tally);
        // Comparing each entry with the first is enough: if none differs from it, all are equal.
        mixed = mixed || node.hidden != nodes.front().hidden;
    }
    const NodeView& first = nodes.front();
    if (nodes.size() == 1) {
        SetNameText(NameLabel, QString::fromStdString(first.name));
        FileTypeInfo type;
        if (first.isFolder) {
            type = {QApplication::style()->standardIcon(QStyle::SP_DirIcon), Text(language_, "183", "Folder")};
            // Count included the folder itself, but "Contains" means what lies inside: a folder
            // with two files and one subfolder is tallied as 2 folders and shown as 1. In a
            // selection of several entries the chosen folders stay counted.
            tally.folders -= 1;
        } else if (!first.hostPath.empty()) {
            // An entry with a host path takes its type and icon from that host file; otherwise the
            // name in the image has to do.
            type = TypeOfHostPath(QString::fromStdString(first.hostPath));
        } else {
            type = TypeOfImageName(QString::fromStdString(first.name));
        }
        ObjImage->setPixmap(type.icon.pixmap(32, 32));
        TypefcLabel->setText(type.typeName);
    } else {
        NameLabel->setText(Formatted(language_, "184", "%d Files, %d folders",
                                     {static_cast<unsigned long long>(tally.files),
                                      static_cast<unsigned long long>(tally.folders)}));
    }
    const bool root = first.path == "\\";
    // Taken from the first entry alone, so a selection that spans folders shows the folder of its
    // first one.
    const QString location = root ? QString("\\") : QString::fromStdString(ParentOf(first.path));
    SetNameText(LocationLabel, location);
    LocationLabel->setToolTip(location);
    // Greying the box also keeps OkBtnClick from calling setHidden, which matters when the source
    // has none: calling an empty std::function throws.
    if (root || !source_.setHidden) HideCheckBox->setEnabled(false);
    SizeLabel->setText(SizeText(language_, tally.bytes));
    SizeOnLabel->setText(SizeText(language_, tally.bytesOnDisk));
    ContainsLabel->setText(Formatted(language_, "184", "%d Files, %d folders",
                                     {static_cast<unsigned long long>(tally.files),
                                      static_cast<unsigned long long>(tally.folders)}));
    // The entry's single date text goes into all three labels, and for several entries it is the
    // first one's.
    const QString date = QString::fromStdString(first.dateText);
    for (QLabel* when : {CreatedLabel, ModifiedLablel, AccessLabel}) when->setText(date);
    // The third state is offered only for a mixed selection, where it means leaving each entry as
    // it is. Otherwise a click switches between hidden and shown.
    HideCheckBox->setTristate(mixed);
    HideCheckBox->setCheckState(mixed ? Qt::PartiallyChecked : first.hidden ? Qt::Checked : Qt::Unchecked);
}

void TISOFilePropForm::OkBtnClick() {
    const Qt::CheckState state = HideCheckBox->checkState();
    // A partly checked box changes nothing. A plain state is written to all the paths, even if the
    // user did not touch the box.
    if (state != Qt::PartiallyChecked && HideCheckBox->isEnabled()) {
        std::vector<std::string> paths;
        // The root carries no record of its own to hide.
        for (const std::string& path : paths_)
            if (path != "\\") paths.push_back(path);
        source_.setHidden(paths, state == Qt::Checked);
    }
    accept();
}
