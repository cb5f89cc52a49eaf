#include "qcli/open_report.h"

#include <cstdio>

#include "document/image_document.h"
#include "document/open_notices.h"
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

}  // namespace

EngineErrorCode OpenOnConsole(ImageDocument& document, const std::string& path) {
    const EngineErrorCode result = document.OpenOrNew(path);
    // A save cut off that cannot be undone here may be why the image does not open.
    for (const std::string& notice : InterruptedSaveNotices(document)) printf("warning - %s\n", notice.c_str());
    if (result != 0) return result;
    PrintLoadDiagnostics(document.LoadWarnings());
    for (const std::string& entry : document.BootEntriesUnsized())
        printf("warning - boot catalog %s: the size of its image cannot be told, so the image is not saved in place "
               "(-rb clears the boot image) and a new image made from it lacks this entry\n",
               entry.c_str());
    return result;
}
