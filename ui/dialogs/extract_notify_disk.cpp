// The extract dialog over disk-image nodes: the same dialog, running the
// disk-image document's node-list extraction.
#include "document/disk_list_extract_job.h"
#include "ui/dialogs/extract_notify_form.h"

// Gives the shared constructor a factory for a DiskListExtractJob and a reader that casts the job
// back to that type. The factory borrows the arguments and moves folder out, so it may run only
// once, while they live; nodePaths is copied because both sides need it.
TISOExtractNotifyForm::TISOExtractNotifyForm(QWidget* owner, const CorvinMultiLanguage& language,
                                             DiskImageDocument& document, std::vector<std::string> nodePaths,
                                             bool overwrite, std::string folder)
    : TISOExtractNotifyForm(
          owner, language, nodePaths,
          [&](JobProgressSink sink) -> std::unique_ptr<DocumentJob> {
              return std::make_unique<DiskListExtractJob>(document, nodePaths, std::move(folder), overwrite,
                                                          std::move(sink));
          },
          [](const DocumentJob& job) { return static_cast<const DiskListExtractJob&>(job).Nodes(); }) {}
