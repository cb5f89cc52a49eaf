/*
 * Puts a flat list of one image folder's nodes before an item view: the overrides answer the roles
 * and columns this list changes and hand the rest to ImageFolderListModel. Row numbers are
 * positions in the shown order, so a row is checked with HasRow or Entry before its node is read.
 * An edit does not write to the rows: setData hands the typed name to the rename handler and
 * returns its answer. FindPrefix and RowOf go the other way and scan the rows for a name or a
 * path.
 */
#include "ui/main/iso_list_model.h"

#include <QApplication>
#include <QStyle>

#include <strings.h>

#include "ui/main/iso_pictures.h"

IsoListModel::IsoListModel(QString directoryType, QObject* parent, bool sectorColumn)
    : ImageFolderListModel(std::move(directoryType), parent), sectorColumn_(sectorColumn) {}

int IsoListModel::FindPrefix(const QString& text, int start, bool wrap) const {
    const int count = rowCount();
    // A caller may pass the row after the current one without checking it: with 5 rows, start 5
    // becomes 0 and the search begins at the top.
    if (start < 0 || start >= count) start = 0;
    const QByteArray wanted = text.toUtf8();
    auto matches = [&](int row) {
        const std::string_view name = NameAt(row);
        // The length test has to come first: a shorter name cannot match, and a string_view need
        // not end in a zero that would stop strncasecmp. An empty text matches the first row
        // tried.
        return name.size() >= static_cast<size_t>(wanted.size()) &&
               strncasecmp(name.data(), wanted.constData(), static_cast<size_t>(wanted.size())) == 0;
    };
    for (int row = start; row < count; ++row)
        if (matches(row)) return row;
    if (wrap)
        for (int row = 0; row < start; ++row)
            if (matches(row)) return row;
    return -1;
}

int IsoListModel::RowOf(const std::string& path) const {
    // Only a row whose name ends the path (or its file's, for a fork) is
    // worth its whole path.
    std::string named = path;
    (void)IsForkImagePath(path, &named);
    // Passing the suffix test is not yet a match: for "\A\XB.TXT" both "B.TXT" and "XB.TXT" pass,
    // and the comparison with the path as given decides.
    for (int row = 0; row < rowCount(); ++row)
        if (std::string_view(named).ends_with(NameAt(row)) && PathAt(row) == path) return row;
    return -1;
}

int IsoListModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Counting up to kLbaColumn + 1 relies on the LBA column being the last one; a new column
    // behind it would stay out of view.
    return sectorColumn_ ? kLbaColumn + 1 : kColumnCount;
}

QVariant IsoListModel::data(const QModelIndex& index, int role) const {
    if (!HasRow(index.row())) return {};
    const FolderListing::Entry& node = At(index.row());
    if (role == Qt::DecorationRole && index.column() == kName) {
        const QIcon base = node.isFolder ? QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon)
                                         : TypeOfRow(index.row()).icon;
        return NodePicture(base, node.locked, node.hidden);
    }
    if (role == Qt::TextAlignmentRole && index.column() == kLbaColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::EditRole && index.column() == kName) return ImageFolderListModel::data(index, Qt::DisplayRole);
    if (role == Qt::DisplayRole && index.column() == kTime)
        return QString::fromStdString(Listing().DateText(Index(index.row())));
    // A node marked as new shows an empty cell instead of a sector number.
    if (role == Qt::DisplayRole && index.column() == kLbaColumn)
        return node.isNew ? QString() : FormatWithThousands(node.sector);
    return ImageFolderListModel::data(index, role);
}

QVariant IsoListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == kLbaColumn) return QString("LBA");
    return ImageFolderListModel::headerData(section, orientation, role);
}

Qt::ItemFlags IsoListModel::flags(const QModelIndex& index) const {
    // The view asks this for every row each time it lays the rows out: a
    // row of this list is answered without the base classes' checks.
    // Only this model's index() makes its indexes, and it checks the column.
    const bool ours = index.model() == this && HasRow(index.row());
    // An index of another model, or one past the rows, must not reach At below, so the base class
    // answers for it.
    if (!ours) return ImageFolderListModel::flags(index) | Qt::ItemIsDragEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren | Qt::ItemIsDragEnabled;
    const FolderListing::Entry& node = At(index.row());
    // Locking takes away only the editing of the name; a locked row can still be selected and
    // dragged.
    if (index.column() == kName && !node.locked) flags |= Qt::ItemIsEditable;
    if (node.isFolder) flags |= Qt::ItemIsDropEnabled;
    return flags;
}

bool IsoListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const NodeView* node = Entry(index.row());
    if (role != Qt::EditRole || index.column() != kName || !node || !rename_) return false;
    // The handler's edit reaches the list again through the document.
    const NodeView copy = *node;
    return rename_(copy, value.toString());
}
