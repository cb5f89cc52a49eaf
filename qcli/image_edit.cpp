#include "qcli/image_edit.h"

#include <cctype>
#include <cstdio>

#include "document/extract_job.h"
#include "document/image_document.h"
#include "qcli/command_line.h"
#include "qcli/console.h"
#include "qcli/run_state.h"

namespace {

// A line in a colour; the line break follows in the normal colour.
void PrintColouredLine(int colour, const std::string& text) {
    SetConsoleColour(colour);
    printf("%s", text.c_str());
    SetConsoleColour(kColourNormal);
    printf("\n");
}

// A whole line in a colour, its line break included.
void PrintColouredText(int colour, const std::string& text) {
    SetConsoleColour(colour);
    printf("%s\n", text.c_str());
    SetConsoleColour(kColourNormal);
}

// The end of an "Adding 'name': " line.
void PrintAdded(RunOutcome& outcome, const NodeEditResult& result) {
    switch (result.status) {
    case NodeEditStatus::Done:
        printf("ok\n");
        for (const std::string& text : result.warnings) printf("warning - %s\n", text.c_str());
        return;
    case NodeEditStatus::Failed: ReportFailure(outcome, result.code); return;
    case NodeEditStatus::AddsItself: ReportFailure(outcome, kQcliAddsItself); return;
    case NodeEditStatus::NameNotFound: ReportFailure(outcome, kErrLoadFile); return;
    case NodeEditStatus::Kept:
        PrintColouredText(kColourError, "error - '" + result.name + "' has already been existed!");
        outcome.Fail();
        return;
    case NodeEditStatus::Quit: outcome.Quit(); return;
    }
}

// The end of an "extracting 'name': " line; a failure to make the target of
// an empty choice was never started and stands alone.
void PrintExtracted(RunOutcome& outcome, const NodeEditResult& result, bool started) {
    if (!started) {
        ReportFailure(outcome, result.code);
    } else if (result.status == NodeEditStatus::Done) {
        printf("ok\n");
    } else {
        PrintColouredLine(kColourError, "error - '" + QcliErrorText(result.code) + "'");
        outcome.Fail();
    }
    for (const std::string& text : result.warnings) PrintColouredLine(kColourQuery, "warning - " + text);
}

}  // namespace

OverwriteAnswer AskOverwriteOnConsole(OverwriteQueryState& state, const OverwriteQuestion& question) {
    const auto remembered = [&] { return state.answerYes ? OverwriteAnswer::Replace : OverwriteAnswer::Keep; };
    if (state.answerForAll) return remembered();
    SetConsoleColour(kColourQuery);
    printf("Query - '%s' has already been existed! do you want to overwrite it? "
           "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):",
           question.name.c_str());
    const int key = std::tolower(ReadKey(true));
    switch (key) {
    case 'y': state.answerYes = true; break;
    case 'n': state.answerYes = false; break;
    case 'a': state = {true, true}; break;
    case 'o': state = {true, false}; break;
    case 'q':
        SetConsoleColour(kColourNormal);
        printf(question.fromPattern ? "\n" : "\n\n");
        return OverwriteAnswer::Quit;
    default: break;
    }
    SetConsoleColour(kColourNormal);
    printf(question.fromPattern ? "\n\n" : "\n");
    return remembered();
}

void AddOnConsole(QcliRun& run, const std::string& path) {
    NodeEditProgress progress;
    progress.starting = [](const std::string& name) { printf("Adding '%s': ", name.c_str()); };
    progress.finished = [&](const NodeEditResult& result) { PrintAdded(run.outcome, result); };
    // Each item's outcome is printed and counted by PrintAdded as it ends.
    (void)run.document->AddHostFiles(
        path, [&](const OverwriteQuestion& question) { return AskOverwriteOnConsole(run.overwrite, question); },
        progress);
}

void ExtractOnConsole(QcliRun& run, const std::string& target, const std::string& pattern) {
    bool started = false;
    NodeEditProgress progress;
    progress.starting = [&](const std::string& name) {
        started = true;
        printf("extracting '%s': ", name.c_str());
        fflush(stdout);
    };
    progress.finished = [&](const NodeEditResult& result) { PrintExtracted(run.outcome, result, started); };
    ExtractJob job(*run.document, target, pattern, progress);
    job.Run();
    // What the open left out of this folder, damaged or beyond what the tree
    // can hold, was not extracted either; a warning about an entry the tree
    // holds, which only a save in place cannot keep, tells of no loss here.
    if (run.document->FolderLostEntries()) ReportFailure(run.outcome, kQcliDamageLeftOut);
}

void CreateFolderOnConsole(QcliRun& run, const std::string& path) {
    const EditResult result = run.document->CreateFolderPath(path);
    printf("creating folder '%s': ", path.c_str());
    if (!result.nodes.empty() && result.nodes.front().status == NodeEditStatus::Done) {
        printf("ok\n");
        return;
    }
    PrintColouredText(kColourError, "Can't create path!");
    run.outcome.Fail();
}

void HideOnConsole(QcliRun& run, const std::string& pattern, bool hide) {
    for (const NodeEditResult& result : run.document->HideNodes(pattern, hide).nodes)
        printf(hide ? "Hiding '%s'\n" : "Unhiding '%s'\n", result.name.c_str());
}

void DeleteOnConsole(QcliRun& run, const std::string& pattern) {
    for (const NodeEditResult& result : run.document->DeleteNodes(pattern).nodes) {
        if (result.status == NodeEditStatus::NameNotFound) {
            printf("Deleting '%s': ", result.name.c_str());
            ReportFailure(run.outcome, kQcliNameNotFound);
            continue;
        }
        printf(result.isFolder ? "Deleting folder '%s'\n" : "Deleting file '%s'\n", result.name.c_str());
        if (result.status == NodeEditStatus::Failed) ReportFailure(run.outcome, result.code);
    }
}
