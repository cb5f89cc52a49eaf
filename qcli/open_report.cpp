#include "qcli/open_report.h"

#include <cstdio>

#include "document/image_document.h"
#include "qcli/run_state.h"

namespace {

// What the loaders left out, one line each, then how many there were.
void PrintLoadDiagnostics(const LoadDiagnostics& damage) {
    if (damage.Empty()) return;
    for (const LoadDiagnostic& d : damage.Kept())
        printf("warning - %s: %s (sector %u, %s)\n", d.path.c_str(), d.reason.c_str(), d.sector,
               QcliErrorText(d.code).c_str());
    if (damage.Count() > damage.Kept().size())
        printf("warning - %zu more damaged places not listed\n", damage.Count() - damage.Kept().size());
    printf("opened with %zu warning%s\n", damage.Count(), damage.Count() == 1 ? "" : "s");
}

// A file at the journal's path that opening left alone: which, why, and what
// the user can do about it.
void PrintUnusedJournal(const ImageDocument& document) {
    const std::string journal = document.UnusedJournal();
    if (journal.empty()) return;
    if (document.JournalReplayBlocked()) {
        printf("warning - a save of this image was interrupted, and its undo journal '%s' cannot be replayed here "
               "(%s): the image may hold a mix of old and new content; open it where it can be written to restore "
               "it\n",
               journal.c_str(), document.UnusedJournalReason().c_str());
        return;
    }
    printf("warning - '%s' lies where this image's undo journal would be, but it was not used: %s; the image is "
           "opened read-only: check it, then move that file away to save in place\n",
           journal.c_str(), document.UnusedJournalReason().c_str());
}

}  // namespace

EngineErrorCode OpenOnConsole(ImageDocument& document, const std::string& path) {
    const EngineErrorCode result = document.OpenOrNew(path);
    if (result != 0) return result;
    if (document.RestoredInterruptedSave())
        printf("warning - a save of this image was interrupted; its earlier content has been restored\n");
    PrintUnusedJournal(document);
    PrintLoadDiagnostics(document.LoadWarnings());
    return result;
}
