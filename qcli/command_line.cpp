#include "qcli/command_line.h"

#include "platform/signal_cleanup.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "document/engine_start.h"
#include "document/image_document.h"
#include "document/open_notices.h"
#include "qcli/console.h"
#include "qcli/later_commands.h"
#include "qcli/open_report.h"
#include "qcli/option_table.h"
#include "qcli/password_prompt.h"
#include "qcli/run_state.h"

namespace {

bool StartsWithDash(const char* text) { return text[0] == '-'; }

// Takes the option's arguments and runs its handler; i ends on the option's
// last argument.
OptionStep ApplyOption(QcliRun& run, const OptionInfo& info, int argc, char** argv, int& i) {
    OptionCall call{argv[i], {}};
    switch (TakeArguments(info.shape, argc, argv, i, call.args)) {
    case ArgumentsTaken::Complete: return info.handler(run, call);
    case ArgumentsTaken::Absent: return OptionStep::Continue;
    case ArgumentsTaken::Uncompleted: ReportUncompleted(run.outcome, call.typed); return OptionStep::Stop;
    case ArgumentsTaken::UncompletedGoOn: ReportUncompleted(run.outcome, call.typed); return OptionStep::Continue;
    }
    return OptionStep::Stop;
}

// The save at the end of the run: a new image is written to the path, an
// opened one updated in its own file.
bool SaveImage(QcliRun& run) {
    const bool isNew = run.document->IsNewImage();
    std::string title = (isNew ? "Creating '" : "Saving '") + run.imagePath + "': ";
    ProgressLine& line = SaveProgressLine();
    line.Begin(title.c_str());
    SaveJob job(*run.document, isNew ? SaveTarget::Iso : SaveTarget::InPlace, run.imagePath,
                [&line](const JobProgress& event) {
                    if (event.phase == JobPhase::Writing) line.Report(PercentOf(event.done, event.total));
                });
    const EngineErrorCode result = job.Run();
    line.BeginEnd();
    if (result != 0) {
        SetConsoleColour(kColourError);
        printf("error - '%s'", QcliErrorText(result).c_str());
        SetConsoleColour(kColourNormal);
        // The system's own reason says what to do about it (free space, limits).
        if (const int reason = run.document->LastSystemError()) printf(" (%s)", std::strerror(reason));
        printf("\n");
        // Which of the files added from the disk could not be read, which
        // link was not followed, or which folder could not hold the journal's
        // record.
        const std::string host = run.document->LastFailedHostFile();
        const char* what = result == kErrTargetLink ? "link" : result == kErrJournalIndex ? "state folder" : "file";
        if (!host.empty()) printf("%s: %s\n", what, host.c_str());
        if (result == kErrJournalInTheWay || result == kErrRestoreAtNextOpen || result == kErrJournalLookFailed)
            printf("undo journal: %s\n", run.document->JournalPath().c_str());
        run.outcome.Fail();
        return false;
    }
    printf(StdoutIsTerminal() ? "ok    \n" : "ok\n");
    return true;
}

}  // namespace

std::string UnquoteArgument(const char* text) {
    std::string_view view(text);
    if (view.empty() || view.front() != '"') return std::string(view);
    view.remove_prefix(1);
    return std::string(view.substr(0, view.find('"')));
}

std::string CutVolumeLabel(const std::string& label) {
    if (label.size() <= kVolumeLabelMaxBytes) return label;
    size_t end = kVolumeLabelMaxBytes;
    // Back off over continuation bytes so a character is never split.
    while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
    return label.substr(0, end);
}

RunOutcome RunCommandLine(int argc, char** argv) {
    RunOutcome outcome;
    LoadEnginePreferences();
    InitConsole();
    // A new image half written when the user stops qcli is removed.
    platform::InstallSignalCleanup();
    if (argc < 2) {
        PrintUsage();
        if (StdinIsTerminal()) ReadKey(true);
        outcome.Fail();
        return outcome;
    }
    PrintBanner();
    // The device layer starts once; no drive stays open while the options run.
    for (const std::string& problem : StartOpticalDrives()) printf("warning - %s\n", problem.c_str());

    const std::string imagePath = UnquoteArgument(argv[1]);
    if (!FitsPathBuffer(imagePath) || imagePath.empty()) {
        if (imagePath.empty()) printf("Error: No image file named\n");
        else ReportPathTooLong(outcome, imagePath);
        outcome.Fail();
        return outcome;
    }

    ConsolePrompts prompts;
    ImageDocument document(&prompts);
    // The run ends with its save: nobody looks at the saved tree.
    document.SetReopenAfterSave(false);
    QcliRun run;
    run.document = &document;
    run.imagePath = imagePath;
    const EngineErrorCode openError = OpenOnConsole(document, imagePath);
    // Not even the options that work without an image run: a burn, a mount or
    // an image written to this path would take the file as it is, and a save
    // that was cut off may be waiting to be undone in it.
    if (openError == kErrJournalLookFailed) {
        printf("Error: %s\n", QcliErrorText(openError).c_str());
        run.outcome.Fail();
        return run.outcome;
    }

    for (int i = 2; i < argc && !run.outcome.QuitRequested(); ++i) {
        const char* arg = argv[i];
        if (!StartsWithDash(arg)) {
            printf("Error: Unknown command %s\n", UnquoteArgument(arg).c_str());
            run.outcome.Fail();
            break;
        }
        const OptionInfo* info = FindOption(arg + 1);
        if (openError != 0 && !(info && info->allowedWhenImageFailed)) {
            printf("Error: %s", QcliErrorText(openError).c_str());
            // An image the user may not read is named with that cause.
            if (const int reason = UnreadableImageReason(imagePath)) printf(" (%s)", std::strerror(reason));
            printf("\n");
            run.outcome.Fail();
            return run.outcome;
        }
        if (!info) {
            printf("Error: Unknown command %s\n", UnquoteArgument(arg).c_str());
            run.outcome.Fail();
            break;
        }
        if (ApplyOption(run, *info, argc, argv, i) == OptionStep::Stop) break;
    }
    fflush(stdout);
    // Quitting saves nothing; what a failed save left is burnt nowhere.
    if (run.outcome.QuitRequested()) return run.outcome;
    if (document.IsModified()) {
        // Written over the image a -conv or -i made, the opened tree would
        // point into data that is no longer there.
        if (run.imageReplaced) {
            printf("%s '%s': ", document.IsNewImage() ? "Creating" : "Saving", run.imagePath.c_str());
            ReportFailure(run.outcome, kQcliReplacedByConversion);
            return run.outcome;
        }
        if (!SaveImage(run)) return run.outcome;
    }
    fflush(stdout);
    RunDiscRequests(run.outcome, run.discs, run.imagePath);
    fflush(stdout);
    return run.outcome;
}

int program_main(int argc, char** argv) {
    const RunOutcome outcome = RunCommandLine(argc, argv);
    StopOpticalDrives();
    fflush(stdout);
    return outcome.ExitCode();
}
