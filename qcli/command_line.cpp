#include "qcli/command_line.h"

#include "platform/signal_cleanup.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "imagemodel/quarnell_control.h"
#include "optical/cdc_device.h"
#include "qcli/console.h"
#include "qcli/image_session.h"
#include "qcli/later_commands.h"
#include "qcli/option_table.h"
#include "qcli/run_state.h"

bool g_QcliQuitRequested = false;

namespace {

// What the option loop does after an option.
enum class LoopStep { Continue, Stop };

// El Torito floppy emulations chosen by the boot file's exact size.
constexpr uint64_t k12MFloppyBytes = 1228800;
constexpr uint64_t k144MFloppyBytes = 1474560;
constexpr uint64_t k288MFloppyBytes = 2949120;
constexpr uint64_t kBootFileLimit = 0x100000000ULL;
constexpr uint64_t kBootSectorBytes = 512;

struct RunState {
    ImageSession* session = nullptr;
    std::string imagePath;
    bool imageFailed = false;
    EngineErrorCode openError = 0;
    int burnDrive = -1;
};

bool FitsPathBuffer(const std::string& text) { return text.size() < kQcliPathBufferSize; }

bool StartsWithDash(const char* text) { return text[0] == '-'; }

void PrintUncompleted(const char* option) {
    printf("Error: Uncompleted command %s\n", option);
    g_QcliErrorState = 1;
}

void PrintTooLong(const std::string& text) {
    printf("Error: Path is too long (at most %zu characters): %.40s...\n", kQcliPathBufferSize - 1, text.c_str());
    g_QcliErrorState = 1;
}

// -l: the label, cut, becomes the volume label.
void ApplyLabel(RunState& run, const std::string& label) {
    const std::string cut = CutVolumeLabel(label);
    run.session->SetVolumeLabel(cut);
    printf("Set Volume Label to '%s'\n", cut.c_str());
}

// -ab: the emulation follows from the boot file's size.
LoopStep ApplyBootImage(RunState& run, const std::string& file) {
    printf("Set bootable file '%s': ", file.c_str());
    if (!FitsPathBuffer(file)) {
        PrintTooLong(file);
        return LoopStep::Stop;
    }
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        printf("Can't open bootable image file.\n");
        g_QcliErrorState = 1;
        return LoopStep::Stop;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size >= kBootFileLimit) {
        printf("Bootable image file is too large to load.\n");
        g_QcliErrorState = 1;
        return LoopStep::Stop;
    }
    uint32_t emulation = 0;
    uint32_t sectors = 1;
    if (size == k12MFloppyBytes) emulation = 1;
    else if (size == k144MFloppyBytes) emulation = 2;
    else if (size == k288MFloppyBytes) emulation = 3;
    else sectors = static_cast<uint32_t>((size + kBootSectorBytes - 1) / kBootSectorBytes);
    const EngineErrorCode result = run.session->SetBootImage(file, emulation, sectors);
    if (result != 0) {
        ReportFailure(result);
        g_QcliErrorState = 1;
        return LoopStep::Continue;
    }
    printf("ok\n");
    run.session->MarkModified();
    return LoopStep::Continue;
}

// A file-system switch; the ones this build cannot write are refused
// rather than silently left out of the saved image.
bool Switch(ImageSession& s, FileSystemSwitch which, bool on) {
    if (s.SetFileSystem(which, on)) return true;
    static const char* const kNames[] = {"An image without ISO 9660", "", "Writing UDF", "", "Writing Apple HFS",
                                         "Writing Apple HFS+"};
    ReportNotAvailable(kNames[static_cast<int>(which)]);
    return false;
}

// The options that only change a setting of the image; each marks it
// modified so that the run saves it. False for any other option.
bool ApplySetting(RunState& run, QcliOption option) {
    ImageSession& s = *run.session;
    bool done = true;
    switch (option) {
    case QcliOption::AddJoliet:
        done = Switch(s, FileSystemSwitch::Iso9660, true) && Switch(s, FileSystemSwitch::Joliet, true);
        break;
    case QcliOption::RemoveJoliet: done = Switch(s, FileSystemSwitch::Joliet, false); break;
    case QcliOption::AddUdf: done = Switch(s, FileSystemSwitch::Udf, true); break;
    case QcliOption::UdfOnly:
        done = Switch(s, FileSystemSwitch::Udf, true) && Switch(s, FileSystemSwitch::Iso9660, false);
        break;
    case QcliOption::RemoveUdf: done = Switch(s, FileSystemSwitch::Udf, false); break;
    case QcliOption::AddRockRidge:
        done = Switch(s, FileSystemSwitch::Iso9660, true) && Switch(s, FileSystemSwitch::RockRidge, true);
        break;
    case QcliOption::RemoveRockRidge: done = Switch(s, FileSystemSwitch::RockRidge, false); break;
    case QcliOption::AddHfs: done = Switch(s, FileSystemSwitch::Hfs, true); break;
    case QcliOption::RemoveHfs: done = Switch(s, FileSystemSwitch::Hfs, false); break;
    case QcliOption::AddHfsPlus: done = Switch(s, FileSystemSwitch::HfsPlus, true); break;
    case QcliOption::RemoveHfsPlus: done = Switch(s, FileSystemSwitch::HfsPlus, false); break;
    case QcliOption::IsoLevel1: s.SetIsoLevel(0); break;
    case QcliOption::IsoLevel2: s.SetIsoLevel(1); break;
    case QcliOption::IsoLevel3: s.SetIsoLevel(2); break;
    case QcliOption::UpperCase: s.SetNameCase(0); break;
    case QcliOption::KeepCase: s.SetNameCase(1); break;
    case QcliOption::LowerCase: s.SetNameCase(2); break;
    case QcliOption::RemoveBoot:
        printf("Remove bootable information\n");
        s.RemoveBootImage();
        break;
    default: return false;
    }
    if (done) s.MarkModified();
    return true;
}

// Applies the option at argv[i] with its arguments; i ends on the option's
// last argument.
LoopStep ApplyOption(RunState& run, const OptionInfo& info, int argc, char** argv, int& i) {
    const char* typed = argv[i];
    const bool hasNext = i + 1 < argc;

    if (info.shape == ArgumentShape::None) {
        if (ApplySetting(run, info.option)) return LoopStep::Continue;
        switch (info.option) {
        case QcliOption::AnswerAllYes: g_OverwriteQuery = {true, true}; return LoopStep::Continue;
        case QcliOption::AnswerAllNo: g_OverwriteQuery = {true, false}; return LoopStep::Continue;
        case QcliOption::ListDrives: ListDrives(); return LoopStep::Continue;
        case QcliOption::ListVirtualDrives: return RunVirtualDriveCommand(typed, {}) ? LoopStep::Continue : LoopStep::Stop;
        default: return LoopStep::Continue;
        }
    }

    if (info.shape == ArgumentShape::One) {
        if (!hasNext) {
            PrintUncompleted(typed);
            return LoopStep::Stop;
        }
        const std::string arg = UnquoteArgument(argv[++i]);
        switch (info.option) {
        case QcliOption::SetFolder:
            if (!run.session->SelectFolder(arg)) {
                printf("Error: Path '%s' is not exist\n", arg.c_str());
                g_QcliErrorState = 1;
                return LoopStep::Stop;
            }
            return LoopStep::Continue;
        case QcliOption::Add:
            if (!FitsPathBuffer(arg)) {
                PrintTooLong(arg);
                return LoopStep::Continue;
            }
            run.session->AddHostFiles(arg);
            return LoopStep::Continue;
        case QcliOption::CreateFolder: run.session->CreateFolderPath(arg); return LoopStep::Continue;
        case QcliOption::Hide: run.session->HideNodes(arg, true); return LoopStep::Continue;
        case QcliOption::Unhide: run.session->HideNodes(arg, false); return LoopStep::Continue;
        case QcliOption::Delete: run.session->DeleteNodes(arg); return LoopStep::Continue;
        case QcliOption::Label: ApplyLabel(run, arg); return LoopStep::Continue;
        case QcliOption::AddBoot: return ApplyBootImage(run, arg);
        default: return LoopStep::Continue;
        }
    }

    switch (info.shape) {
    case ArgumentShape::FolderAndWildcard: {
        if (!hasNext) {
            PrintUncompleted(typed);
            return LoopStep::Stop;
        }
        const std::string target = UnquoteArgument(argv[++i]);
        std::string pattern;
        if (i + 1 < argc && !StartsWithDash(argv[i + 1])) pattern = UnquoteArgument(argv[++i]);
        run.session->ExtractNodes(target, pattern);
        return LoopStep::Continue;
    }
    case ArgumentShape::OptionalNumber: {
        int drive = -1;
        if (hasNext && !StartsWithDash(argv[i + 1])) drive = ParseLeadingNumber(argv[++i]);
        if (info.option == QcliOption::Erase) {
            RequestErase(drive);
        } else {
            run.burnDrive = drive;
            RequestBurn(drive, info.option == QcliOption::EraseAndBurn);
        }
        return LoopStep::Continue;
    }
    case ArgumentShape::DiscNumber:
        if (!hasNext) return LoopStep::Continue;
        if (StartsWithDash(argv[i + 1])) {
            // The option after -i still runs.
            PrintUncompleted(typed);
            return LoopStep::Continue;
        }
        run.burnDrive = ParseLeadingNumber(argv[++i]);
        MakeImageFromDisc(run.imagePath, run.burnDrive);
        return LoopStep::Continue;
    case ArgumentShape::MountArguments:
    case ArgumentShape::DriveId:
    case ArgumentShape::Number: {
        const int wanted = info.shape == ArgumentShape::MountArguments ? 2 : 1;
        std::vector<std::string> args;
        for (int k = 0; k < wanted; ++k) {
            if (i + 1 >= argc || StartsWithDash(argv[i + 1])) {
                PrintUncompleted(typed);
                return LoopStep::Stop;
            }
            args.emplace_back(argv[++i]);
        }
        return RunVirtualDriveCommand(typed, args) ? LoopStep::Continue : LoopStep::Stop;
    }
    case ArgumentShape::FormatAndSource: {
        if (!hasNext || StartsWithDash(argv[i + 1])) {
            PrintUncompleted(typed);
            return LoopStep::Stop;
        }
        const std::string format = argv[++i];
        if (format != "iso" && format != "cue" && format != "nrg") {
            printf("Invalid target format, It must be iso nrg or cue\n");
            g_QcliErrorState = 1;
            return LoopStep::Stop;
        }
        if (i + 1 >= argc || StartsWithDash(argv[i + 1])) {
            PrintUncompleted(typed);
            return LoopStep::Stop;
        }
        const std::string source = UnquoteArgument(argv[++i]);
        if (!FitsPathBuffer(source)) {
            PrintTooLong(source);
            return LoopStep::Stop;
        }
        ConvertImage(source, run.imagePath, format);
        return LoopStep::Continue;
    }
    default: return LoopStep::Continue;
    }
}

// The save at the end of the run: a new image is written to the path, an
// opened one updated in its own file.
bool SaveImage(RunState& run) {
    const bool isNew = run.session->IsNewImage();
    std::string title = (isNew ? "Creating '" : "Saving '") + run.imagePath + "': ";
    ProgressLine& line = SaveProgressLine();
    line.Begin(title.c_str());
    const EngineErrorCode result = run.session->Save(run.imagePath);
    line.BeginEnd();
    if (result != 0) {
        SetConsoleColour(kColourError);
        printf("error - '%s'", QcliErrorText(result).c_str());
        SetConsoleColour(kColourNormal);
        // The system's own reason says what to do about it (free space, limits).
        if (const int reason = run.session->LastSystemError()) printf(" (%s)", std::strerror(reason));
        printf("\n");
        g_QcliErrorState = 1;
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

int RunCommandLine(int argc, char** argv) {
    QuarnellControl::InitEngineOptions(&g_VolumeIdOptions);
    InitConsole();
    // A new image half written when the user stops qcli is removed.
    platform::InstallSignalCleanup();
    if (argc < 2) {
        PrintUsage();
        if (StdinIsTerminal()) ReadKey(true);
        return 0;
    }
    PrintBanner();
    // The device layer starts once; no drive stays open while the options run.
    CdcInitialize();
    for (const std::string& problem : CdcScanProblems()) printf("warning - %s\n", problem.c_str());
    CdcReleaseDevices();

    const std::string imagePath = UnquoteArgument(argv[1]);
    if (!FitsPathBuffer(imagePath) || imagePath.empty()) {
        if (imagePath.empty()) printf("Error: No image file named\n");
        else PrintTooLong(imagePath);
        return 0;
    }

    ImageSession session;
    RunState run;
    run.session = &session;
    run.imagePath = imagePath;
    run.openError = session.Load(imagePath);
    run.imageFailed = run.openError != 0;

    for (int i = 2; i < argc && !g_QcliQuitRequested; ++i) {
        const char* arg = argv[i];
        if (!StartsWithDash(arg)) {
            printf("Error: Unknown command %s\n", UnquoteArgument(arg).c_str());
            g_QcliErrorState = 1;
            break;
        }
        const OptionInfo* info = FindOption(arg + 1);
        if (run.imageFailed && !(info && info->allowedWhenImageFailed)) {
            printf("Error: %s\n", QcliErrorText(run.openError).c_str());
            g_QcliErrorState = 1;
            return 0;
        }
        if (!info) {
            printf("Error: Unknown command %s\n", UnquoteArgument(arg).c_str());
            g_QcliErrorState = 1;
            break;
        }
        const LoopStep step = ApplyOption(run, *info, argc, argv, i);
        if (step == LoopStep::Stop) break;
    }
    fflush(stdout);
    if (g_QcliQuitRequested) return 0;

    if (session.IsModified() && !SaveImage(run)) return 0;
    fflush(stdout);
    RunDiscRequests(run.imagePath);
    fflush(stdout);
    return g_QcliErrorState == 0 ? 1 : 0;
}

int program_main(int argc, char** argv) {
    const int result = RunCommandLine(argc, argv);
    if (CdcIsInitialized()) CdcShutdown();
    fflush(stdout);
    return result == 1 ? 0 : 1;
}
