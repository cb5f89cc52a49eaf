/*
 * Turns what an open recorded about the image into sentences for the user, and tells an unreadable
 * file from a malformed one. The notices come from querying the document alone, so its open must
 * have run first. Findings that can stand together are appended in turn; a journal left unused
 * then adds one closing sentence, chosen from three by how much that journal puts the image at
 * risk.
 */
#include "document/open_notices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "document/image_document.h"

int UnreadableImageReason(const std::string& path) {
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    // A missing file gives 0 like a readable one, so a 0 does not prove that the file exists.
    return errno == ENOENT ? 0 : errno;
}

std::vector<std::string> InterruptedSaveNotices(const ImageDocument& document) {
    std::vector<std::string> notices;
    if (document.TracksPlacedByDataOffsets())
        notices.push_back("the image's cue points place its tracks apart from where its track data lie (programs "
                          "read the addresses of such images differently); the tracks were read where the data lie");
    if (document.RestoredInterruptedSave())
        notices.push_back("a save of this image was interrupted; its earlier content has been restored");
    const std::string setAside = document.SetAsideJournal();
    if (!setAside.empty())
        notices.push_back("the undo journal '" + setAside + "' of an interrupted save was not applied: " +
                          document.SetAsideJournalReason() + "; nothing was written to the image, and the journal "
                          "was set aside as '" + document.SetAsideJournalName() + "'");
    const std::string journal = document.UnusedJournal();
    if (journal.empty()) return notices;
    // The graver causes are tested first and return, so the read-only notice at the end is reached
    // only when neither holds.
    if (document.JournalLookFailed()) {
        notices.push_back("the undo journal '" + journal + "' of this image could not be looked for (" +
                          document.UnusedJournalReason() +
                          "): a save that was cut off may be waiting there to be undone, so the image was not "
                          "opened and nothing was written");
        return notices;
    }
    if (document.JournalReplayBlocked()) {
        notices.push_back("a save of this image was interrupted, and its undo journal '" + journal +
                          "' cannot be replayed here (" + document.UnusedJournalReason() +
                          "): the image may hold a mix of old and new content; open it as its owner, where it can "
                          "be written, to restore it");
        return notices;
    }
    notices.push_back("'" + journal + "' lies where this image's undo journal would be, but it was not used: " +
                      document.UnusedJournalReason() +
                      "; the image is opened read-only: check it, then move that file away to save in place");
    return notices;
}
