/*
 * Reads and edits the user's mimeapps.list, and writes the desktop files and the MIME package that
 * give those entries a meaning. SetFileAssociation turns an extension into a MIME type, remembers
 * the default it displaces in the registry, changes the type's line in the list and then
 * regenerates the desktop file. That order matters, because the desktop file's MimeType line is
 * collected from the list as it stands on disk. Nothing is cached between calls: each query reads
 * the files again.
 */
#include "ui/dialogs/configuration_associations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTextStream>

#include <string>
#include <utility>

#include "platform/desktop_entry.h"
#include "platform/registry.h"

using namespace platform;

namespace {

constexpr char kDefaultsGroup[] = "[Default Applications]";
// Where the default an association replaced is kept, one value per type.
constexpr char kEarlierDefaultsKey[] = "SOFTWARE\\Quarnell\\Associations";
constexpr size_t kDesktopIdSize = 256;

QString DataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }
QString ConfigHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation); }
QString MimeAppsPath() { return ConfigHome() + "/mimeapps.list"; }
QString ApplicationsFolder() { return DataHome() + "/applications"; }
// Drops the leading dot and the case: ".NRG" gives "application/x-quarnell-nrg".
QString OwnTypeOf(const QString& extension) { return "application/x-quarnell-" + extension.mid(1).toLower(); }

// A text file written whole or not at all.
bool WriteWhole(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The result needs no check here: QSaveFile remembers a failed write, and commit then returns
    // false and leaves the old file in place.
    file.write(bytes);
    return file.commit();
}

// A missing file reads as no lines. The empty piece after a final newline is dropped, so "a\nb\n"
// gives two lines, and a rewrite that adds the newline back does not make the file grow.
QStringList ReadLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The line range [begin, end) of the defaults group; begin is -1 when the
// group is missing.
std::pair<qsizetype, qsizetype> DefaultsGroup(const QStringList& lines) {
    // For a header at index 2, two entries and another group's header at index 5, the result is
    // {2, 5}. When no group follows, the end is the number of lines.
    qsizetype begin = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line == kDefaultsGroup) begin = i;
        else if (begin >= 0 && line.startsWith('[')) return {begin, i};
    }
    return {begin, lines.size()};
}

// The first desktop id named as the type's default in our mimeapps.list.
QString UserDefault(const QString& type) {
    const QStringList lines = ReadLines(MimeAppsPath());
    const auto [begin, end] = DefaultsGroup(lines);
    if (begin < 0) return {};
    for (qsizetype i = begin + 1; i < end; ++i) {
        const QString line = lines[i].trimmed();
        // The "=" belongs to the prefix, so a type whose name merely begins with this one does not
        // match.
        if (!line.startsWith(type + "=")) continue;
        // The value may list several ids: "a.desktop;b.desktop;" yields "a.desktop". An empty
        // value yields an empty string, the same as no entry.
        return line.mid(type.size() + 1).split(';', Qt::SkipEmptyParts).value(0).trimmed();
    }
    return {};
}

// Sets (or with an empty id removes) the type's line of the defaults group.
bool SetUserDefault(const QString& type, const QString& desktopId) {
    QStringList lines = ReadLines(MimeAppsPath());
    auto [begin, end] = DefaultsGroup(lines);
    // Removing from a missing group is already done. Otherwise the group is added at the end,
    // after a blank line if the last line has text, with begin and end set to describe the new,
    // empty group.
    if (begin < 0) {
        if (desktopId.isEmpty()) return true;
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
        lines << kDefaultsGroup;
        begin = lines.size() - 1;
        end = lines.size();
    }
    // Walks backwards so that a removal does not shift lines still to be visited, and stops before
    // the header. Repeated entries for the type all go, and end moves down with each one.
    for (qsizetype i = end - 1; i > begin; --i)
        if (lines[i].trimmed().startsWith(type + "=")) lines.removeAt(i), --end;
    // The new entry goes in at the end of the group, just before the next header or at the end of
    // the file.
    if (!desktopId.isEmpty()) lines.insert(end, type + "=" + desktopId);
    return WriteWhole(MimeAppsPath(), (lines.join('\n') + '\n').toUtf8());
}

// A missing key or value gives an empty id, which SetUserDefault takes as "remove the line".
QString EarlierDefault(const QString& type) {
    RegKey key;
    if (OpenRegistryKey(kEarlierDefaultsKey, key) != 0) return {};
    char buffer[kDesktopIdSize] = {};
    const long rc = QueryRegistryString(key, type.toStdString(), buffer, sizeof(buffer));
    CloseRegistryKey(key);
    return rc == 0 ? QString::fromUtf8(buffer) : QString();
}

// An empty id deletes the value, so that a default remembered from an earlier association cannot
// be put back by mistake.
void KeepEarlierDefault(const QString& type, const QString& desktopId) {
    RegKey key;
    if (CreateRegistryKey(kEarlierDefaultsKey, key) != 0) return;
    if (desktopId.isEmpty()) DeleteRegistryValue(key, type.toStdString());
    else SetRegistryString(key, type.toStdString(), desktopId.toStdString());
    CloseRegistryKey(key);
}

// The types our desktop file is the default of, for its MimeType line.
QStringList OurTypes() {
    QStringList types;
    const QStringList lines = ReadLines(MimeAppsPath());
    const auto [begin, end] = DefaultsGroup(lines);
    // Without a group begin is -1 and i would start at 0, so the loop condition tests begin as
    // well.
    for (qsizetype i = begin + 1; begin >= 0 && i < end; ++i) {
        const QString line = lines[i].trimmed();
        const qsizetype eq = line.indexOf('=');
        // Only the first id of an entry counts, as in UserDefault; lines with no "=" or nothing
        // before it are skipped.
        if (eq > 0 && line.mid(eq + 1).split(';', Qt::SkipEmptyParts).value(0) == kDesktopFileName)
            types << line.left(eq);
    }
    return types;
}

QString ProgramPath() { return DesktopExecProgram(QCoreApplication::applicationFilePath()); }

bool WriteOurDesktopFile() {
    const QStringList types = OurTypes();
    // Both values go in through one arg call, which fills the markers in a single pass, so a "%2"
    // inside the program path is not taken for a marker. Two types are written as "a;b;", none as
    // an empty value.
    const QString text = QString("[Desktop Entry]\nType=Application\nName=Quarnell\n"
                                 "Comment=CD/DVD image editor\nExec=%1 %f\nIcon=media-optical\nTerminal=false\n"
                                 "NoDisplay=true\nMimeType=%2\n")
                             .arg(ProgramPath(), types.isEmpty() ? QString() : types.join(';') + ';');
    return WriteWhole(ApplicationsFolder() + '/' + kDesktopFileName, text.toUtf8());
}

// Our package names every extension whose type is ours.
bool WriteOwnMimePackage(const QString& extension) {
    const QString path = DataHome() + "/mime/packages/quarnell.xml";
    QStringList entries;
    // Entries are recovered line by line, which works because each is written on a line of its own
    // below; breaking an entry over lines would lose it at the next write.
    QFile old(path);
    if (old.open(QIODevice::ReadOnly)) {
        for (const QString& line : QString::fromUtf8(old.readAll()).split('\n'))
            if (line.trimmed().startsWith("<mime-type ")) entries << line.trimmed();
    }
    const QString own = OwnTypeOf(extension);
    // For ".nrg" this names the type application/x-quarnell-nrg, the comment "NRG disc image" and
    // the pattern "*.nrg".
    const QString entry = QString("<mime-type type=\"%1\"><comment>%2 disc image</comment><glob pattern=\"*%3\"/>"
                                  "</mime-type>")
                              .arg(own, extension.mid(1).toUpper(), extension.toLower());
    if (!entries.contains(entry)) entries << entry;
    const QString text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n  " +
                         entries.join("\n  ") + "\n</mime-info>\n";
    return WriteWhole(path, text.toUtf8());
}

}  // namespace

QString DesktopExecProgram(const QString& path) {
    return QString::fromStdString(platform::DesktopExecProgram(path.toStdString()));
}

QString AssociationMimeType(const QString& extension) {
    // The made-up name "x.iso" is matched by extension alone, so no file has to exist. The default
    // type means the database does not know the extension, and a type of our own prefix is passed
    // over so that the answer stays the same once our package is installed.
    const QMimeType type = QMimeDatabase().mimeTypeForFile("x" + extension.toLower(), QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault() && !type.name().startsWith("application/x-quarnell-")) return type.name();
    return OwnTypeOf(extension);
}

bool IsFileAssociated(const QString& extension) {
    return UserDefault(AssociationMimeType(extension)) == kDesktopFileName;
}

bool SetFileAssociation(const QString& extension, bool on) {
    const QString type = AssociationMimeType(extension);
    const QString current = UserDefault(type);
    if (on) {
        // Returning here also keeps our own id from being remembered as the default to go back to.
        if (current == kDesktopFileName) return true;
        // The package is written first: if that fails, the defaults and the remembered id are
        // still unchanged.
        if (type == OwnTypeOf(extension) && !WriteOwnMimePackage(extension)) return false;
        KeepEarlierDefault(type, current);
        return SetUserDefault(type, kDesktopFileName) && WriteOurDesktopFile();
    }
    if (current != kDesktopFileName) return true;
    // Read before the next line deletes it. An empty result makes SetUserDefault drop the type's
    // line altogether.
    const QString earlier = EarlierDefault(type);
    KeepEarlierDefault(type, {});
    return SetUserDefault(type, earlier) && WriteOurDesktopFile();
}

bool IsShellExtensionRegistered() { return QFile::exists(ApplicationsFolder() + '/' + kShellDesktopFileName); }

bool RegisterShellExtension(bool on) {
    const QString path = ApplicationsFolder() + '/' + kShellDesktopFileName;
    // Removing an entry that is not there counts as success.
    if (!on) return !QFile::exists(path) || QFile::remove(path);
    // The entry the tree ships (ui/shell/quarnell.desktop): its actions
    // start the verbs the command line knows ("/shext VERB"), with this
    // program in place of the bare name, kept out of the menus.
    QFile shipped(":/shell/quarnell.desktop");
    if (!shipped.open(QIODevice::ReadOnly)) return false;
    const std::string entry = DesktopEntryForProgram(shipped.readAll().toStdString(), "quarnell",
                                                     QCoreApplication::applicationFilePath().toStdString());
    QStringList lines = QString::fromStdString(entry).split('\n');
    // The extra text sits inside the same list element and becomes a line of its own when the
    // lines are joined and written.
    for (QString& line : lines)
        if (line == "Terminal=false") line += "\nNoDisplay=true";
    const QString text = lines.join('\n');
    return WriteWhole(path, text.toUtf8());
}
