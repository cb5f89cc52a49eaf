/*
 * Does the pane's work on host files without any widget. FileClipboardData writes the URLs and cut
 * mark that ClipboardFiles reads back. PasteItems hands its items one by one to PasteOne, which
 * either renames the source directly or copies it under a temporary name beside the target and
 * renames that into place. Failures are collected as text, and one failed item does not stop the
 * rest.
 */
#include "ui/main/explorer_verbs.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>

#include <atomic>
#include <system_error>

#include "platform/rename_no_replace.h"

namespace fs = std::filesystem;

namespace {

// Folders nested deeper than this are not copied (a loop through hard-linked
// folders, or a tree no user made by hand).
constexpr int kMaxCopyDepth = 256;
// ShowItemProperties blocks its caller for up to this long, five seconds.
constexpr int kBusTimeoutMilliseconds = 5000;
constexpr char kCutMarkType[] = "application/x-kde-cutselection";

// Copies one entry without following links: a link is made again as a link,
// so a paste never reaches outside the source through one.
bool CopyEntry(const fs::path& source, const fs::path& target, int depth, std::error_code& error) {
    // The pasted entry itself is depth 0, so level 256 is still copied and level 257 fails the
    // whole item.
    if (depth > kMaxCopyDepth) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return false;
    }
    const fs::file_status status = fs::symlink_status(source, error);
    if (error) return false;
    if (fs::is_symlink(status)) {
        fs::copy_symlink(source, target, error);
        return !error;
    }
    // With copy_options::none an existing target is an error and is not overwritten.
    if (fs::is_regular_file(status)) return fs::copy_file(source, target, fs::copy_options::none, error);
    // Sockets, FIFOs and devices are refused. The false travels up through the recursion, so a
    // folder holding one is not pasted at all.
    if (!fs::is_directory(status)) {
        error = std::make_error_code(std::errc::not_supported);
        return false;
    }
    // create_directory answers false without an error when the folder already exists. That is made
    // an error here, so a copy does not merge into a folder it did not make.
    if (!fs::create_directory(target, error)) {
        if (!error) error = std::make_error_code(std::errc::file_exists);
        return false;
    }
    // A failure to open or advance the iterator ends the loop with error set, and the return below
    // reports it.
    for (fs::directory_iterator entry(source, error), end; !error && entry != end; entry.increment(error))
        if (!CopyEntry(entry->path(), target / entry->path().filename(), depth + 1, error)) return false;
    return !error;
}

// A name beside target that nothing uses yet.
fs::path StagingName(const fs::path& target) {
    // Shared by all calls and atomic, so pastes on several threads draw different numbers.
    static std::atomic<unsigned> serial{0};
    std::error_code ignored;
    for (;;) {
        // For /a/x.iso the first name is /a/.quarnell-paste-0-x.iso. Being in the target's folder,
        // it can be renamed into place without a second copy.
        fs::path staged = target.parent_path() /
                          (".quarnell-paste-" + std::to_string(serial++) + "-" + target.filename().string());
        // symlink_status does not follow links, so a broken link also counts as a name in use.
        if (!fs::exists(fs::symlink_status(staged, ignored))) return staged;
    }
}

// Renames to a name the user did not agree to replace: whatever another
// program put there since stays.
void RenameToFreeName(const fs::path& from, const fs::path& to, std::error_code& error) {
    // The result is 0 or an errno value. The generic category lets PasteOne compare it with
    // std::errc::cross_device_link.
    const int why = platform::RenameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
    error = why == 0 ? std::error_code() : std::error_code(why, std::generic_category());
}

bool PasteOne(const PasteItem& item, bool move, std::error_code& error) {
    // A move to a free name is tried as a plain rename first. Only a target on another file system
    // goes on to the copy below; any other error fails the item.
    if (move && !item.replace) {
        RenameToFreeName(item.source, item.target, error);
        if (!error) return true;
        if (error != std::errc::cross_device_link) return false;
        error.clear();
    }
    const fs::path staged = StagingName(item.target);
    // A copy that stops halfway is removed, under its own error code so that the reason for the
    // failure is kept.
    if (!CopyEntry(item.source, staged, 0, error)) {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
        return false;
    }
    if (item.replace) {
        fs::remove_all(item.target, error);
        if (error) return false;
    }
    if (item.replace) fs::rename(staged, item.target, error);
    else RenameToFreeName(staged, item.target, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
        return false;
    }
    // The source goes last, when the target already stands. If its removal fails, the item is
    // reported as failed although the copy has arrived.
    if (move) fs::remove_all(item.source, error);
    return !error;
}

}  // namespace

QStringList MoveToTrash(const QStringList& paths) {
    QStringList failed;
    for (const QString& path : paths)
        if (!QFile::moveToTrash(path)) failed << path;
    return failed;
}

// The caller owns the result until it hands it on, as the pane does to the clipboard.
QMimeData* FileClipboardData(const QStringList& paths, bool cut) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    if (cut) data->setData(kCutMarkType, "1");
    return data;
}

// Accepts null data, which gives no files and a cut flag of false. URLs that are not local files
// are dropped, and cut may be null when the caller does not need it.
QStringList ClipboardFiles(const QMimeData* data, bool* cut) {
    QStringList files;
    if (cut) *cut = data && data->data(kCutMarkType) == "1";
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

QStringList PasteItems(const std::vector<PasteItem>& items, bool move) {
    QStringList failures;
    for (const PasteItem& item : items) {
        // A fresh code for each item, so an earlier failure cannot show up in a later one's
        // message.
        std::error_code error;
        if (!PasteOne(item, move, error))
            failures << QString::fromStdString(item.source.string() + ": " + error.message());
    }
    return failures;
}

bool ShowItemProperties(const QString& path, QString* error) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItemProperties");
    // The interface takes a list of URIs and then a startup id, so the order and types of these
    // arguments are fixed.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kBusTimeoutMilliseconds);
    // An error reply, a missing service and a timeout all come back as another message type, with
    // the reason in errorMessage().
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    if (error) *error = reply.errorMessage();
    return false;
}
