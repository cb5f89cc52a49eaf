// A paste of the clipboard's files into a host folder, as the Explorer pane
// and the Save As dialog's list do it: the overwrite question for each name
// already there, then the copy (or move) on a worker thread.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <vector>

#include "ui/main/explorer_verbs.h"

class CorvinMultiLanguage;
class QThread;
class QWidget;

// The items of a paste of sources into target, asking (owner's dialog) about
// each name already there; "yes/no to all" answers for the rest. A source
// that cannot go (a folder into itself) is a line in failures. False when
// the user cancelled: nothing is pasted.
bool PlanPaste(QWidget* owner, const CorvinMultiLanguage* language, const QStringList& sources,
               const std::filesystem::path& target, std::vector<PasteItem>& items, QStringList& failures);

// Pastes the clipboard's files into folder on a worker thread owned by
// owner; done gets the failure lines on owner's thread once it ends (a cut
// that went whole clears the clipboard first). Null when there is nothing
// to paste or the user cancelled.
QThread* StartClipboardPaste(QWidget* owner, const CorvinMultiLanguage* language, const QString& folder,
                             std::function<void(const QStringList& failures)> done);
