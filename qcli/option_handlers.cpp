/*
 * Carries out qcli's options, each handler getting the run's shared QcliRun and the arguments
 * already cut from the command line. Edits go to run.document straight away, while burn and erase
 * are just noted in run.discs for after the save. The returned OptionStep decides whether later
 * options still run. That is separate from run.outcome, where a failure is recorded even when the
 * handler returns Continue. A -conv or -i that wrote its file sets run.imageReplaced, which keeps
 * the document from being saved over the new image.
 */
#include "qcli/option_handlers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "document/image_document.h"
#include "qcli/command_line.h"
#include "qcli/image_edit.h"
#include "qcli/later_commands.h"
#include "qcli/run_state.h"

namespace {

constexpr OptionStep Continue = OptionStep::Continue;
constexpr OptionStep Stop = OptionStep::Stop;

// El Torito floppy emulations chosen by the boot file's exact size.
constexpr uint64_t k12MFloppyBytes = 1228800;
constexpr uint64_t k144MFloppyBytes = 1474560;
constexpr uint64_t k288MFloppyBytes = 2949120;
// 4 GiB, the first size refused. Below it the count of 512-byte sectors is at most 8388608, so the
// cast to uint32_t loses nothing.
constexpr uint64_t kBootFileLimit = 0x100000000ULL;
constexpr uint64_t kBootSectorBytes = 512;

// The drive number an optional argument names; -1 (ask) without one.
int DriveNumber(const OptionCall& call) { return call.args.empty() ? -1 : ParseLeadingNumber(call.args[0]); }

// A file-system switch; the ones this build cannot write are refused
// rather than silently left out of the saved image.
bool Switch(QcliRun& run, FileSystemSwitch which, bool on) {
    if (run.document->SetFileSystem(which, on)) return true;
    // Indexed by the enumerator's value, so the names have to stay in the order of
    // FileSystemSwitch and grow with it.
    static const char* const kNames[] = {"An image without ISO 9660", "", "Writing UDF", "", "Writing Apple HFS",
                                         "Writing Apple HFS+"};
    ReportNotAvailable(run.outcome, kNames[static_cast<int>(which)]);
    return false;
}

// A setting that took effect is saved at the end of the run.
OptionStep Setting(QcliRun& run, bool done) {
    // A refused switch leaves the modified mark as it was. The options go on in both cases, since
    // the refusal is already recorded in the outcome.
    if (done) run.document->MarkModified();
    return Continue;
}

OptionStep SwitchOne(QcliRun& run, FileSystemSwitch which, bool on) {
    return Setting(run, Switch(run, which, on));
}

// Switching Joliet or Rock Ridge on brings the ISO 9660 tree they extend.
OptionStep SwitchOnWithIso(QcliRun& run, FileSystemSwitch which) {
    // The && matters: when ISO 9660 is refused, the extension is not tried and just one refusal is
    // printed.
    return Setting(run, Switch(run, FileSystemSwitch::Iso9660, true) && Switch(run, which, true));
}

}  // namespace

// A folder that cannot be selected stops the options, because the ones after it work on the
// selected folder. With "-f missing -d *", going on would delete entries from a folder the user
// did not name.
OptionStep SelectFolderOption(QcliRun& run, const OptionCall& call) {
    const std::string& path = call.args[0];
    if (run.document->SelectFolder(path)) return Continue;
    printf("Error: Path '%s' is not exist\n", path.c_str());
    run.outcome.Fail();
    return Stop;
}

OptionStep AddOption(QcliRun& run, const OptionCall& call) {
    const std::string& path = call.args[0];
    // A path that is too long costs this one add; the failure is recorded and the next options
    // still run.
    if (!FitsPathBuffer(path)) {
        ReportPathTooLong(run.outcome, path);
        return Continue;
    }
    AddOnConsole(run, path);
    return Continue;
}

OptionStep ExtractOption(QcliRun& run, const OptionCall& call) {
    // No image file by that name: there is nothing to take out, and an empty
    // folder would pass for an empty image.
    struct stat named {};
    // All the conditions must hold. After an earlier edit in the same run the document is modified
    // and has something to extract, even though no file exists yet. Since lstat does not follow
    // links, a dangling link still counts as a file of that name. errno is read directly after the
    // failed lstat, before another call can change it.
    if (run.document->IsNewImage() && !run.document->IsModified() && ::lstat(run.imagePath.c_str(), &named) != 0 &&
        errno == ENOENT) {
        printf("Error: %s\n", QcliErrorText(kErrNotImageFile).c_str());
        run.outcome.Fail();
        return Stop;
    }
    ExtractOnConsole(run, call.args[0], call.args.size() > 1 ? call.args[1] : std::string());
    return Continue;
}

OptionStep CreateFolderOption(QcliRun& run, const OptionCall& call) {
    CreateFolderOnConsole(run, call.args[0]);
    return Continue;
}

OptionStep HideOption(QcliRun& run, const OptionCall& call) {
    HideOnConsole(run, call.args[0], true);
    return Continue;
}

OptionStep UnhideOption(QcliRun& run, const OptionCall& call) {
    HideOnConsole(run, call.args[0], false);
    return Continue;
}

OptionStep DeleteOption(QcliRun& run, const OptionCall& call) {
    DeleteOnConsole(run, call.args[0]);
    return Continue;
}

OptionStep LabelOption(QcliRun& run, const OptionCall& call) {
    // The shortened label is both stored and printed, so the user sees what the image will really
    // carry.
    const std::string cut = CutVolumeLabel(call.args[0]);
    run.document->SetVolumeLabel(cut);
    printf("Set Volume Label to '%s'\n", cut.c_str());
    return Continue;
}

OptionStep AddJolietOption(QcliRun& run, const OptionCall&) { return SwitchOnWithIso(run, FileSystemSwitch::Joliet); }
OptionStep RemoveJolietOption(QcliRun& run, const OptionCall&) { return SwitchOne(run, FileSystemSwitch::Joliet, false); }
OptionStep AddUdfOption(QcliRun& run, const OptionCall&) { return SwitchOne(run, FileSystemSwitch::Udf, true); }
OptionStep UdfOnlyOption(QcliRun& run, const OptionCall&) {
    // UDF goes on before ISO 9660 goes off. If UDF is refused, the && leaves ISO 9660 in place, so
    // the image does not lose its file system.
    return Setting(run, Switch(run, FileSystemSwitch::Udf, true) && Switch(run, FileSystemSwitch::Iso9660, false));
}
OptionStep RemoveUdfOption(QcliRun& run, const OptionCall&) { return SwitchOne(run, FileSystemSwitch::Udf, false); }
OptionStep AddRockRidgeOption(QcliRun& run, const OptionCall&) {
    return SwitchOnWithIso(run, FileSystemSwitch::RockRidge);
}
OptionStep RemoveRockRidgeOption(QcliRun& run, const OptionCall&) {
    return SwitchOne(run, FileSystemSwitch::RockRidge, false);
}
OptionStep AddHfsOption(QcliRun& run, const OptionCall&) { return SwitchOne(run, FileSystemSwitch::Hfs, true); }
OptionStep RemoveHfsOption(QcliRun& run, const OptionCall&) { return SwitchOne(run, FileSystemSwitch::Hfs, false); }
OptionStep AddHfsPlusOption(QcliRun& run, const OptionCall&) { return SwitchOne(run, FileSystemSwitch::HfsPlus, true); }
OptionStep RemoveHfsPlusOption(QcliRun& run, const OptionCall&) {
    return SwitchOne(run, FileSystemSwitch::HfsPlus, false);
}

OptionStep IsoLevel1Option(QcliRun& run, const OptionCall&) {
    // The document counts levels from 0, so -l1, -l2 and -l3 pass 0, 1 and 2.
    run.document->SetIsoLevel(0);
    return Setting(run, true);
}
OptionStep IsoLevel2Option(QcliRun& run, const OptionCall&) {
    run.document->SetIsoLevel(1);
    return Setting(run, true);
}
OptionStep IsoLevel3Option(QcliRun& run, const OptionCall&) {
    run.document->SetIsoLevel(2);
    return Setting(run, true);
}
OptionStep UpperCaseOption(QcliRun& run, const OptionCall&) {
    // Name case is numbered from 0 as well: -k1 upper case is 0, -k2 unchanged is 1, -k3 lower
    // case is 2.
    run.document->SetNameCase(0);
    return Setting(run, true);
}
OptionStep KeepCaseOption(QcliRun& run, const OptionCall&) {
    run.document->SetNameCase(1);
    return Setting(run, true);
}
OptionStep LowerCaseOption(QcliRun& run, const OptionCall&) {
    run.document->SetNameCase(2);
    return Setting(run, true);
}

OptionStep RemoveBootOption(QcliRun& run, const OptionCall&) {
    printf("Remove bootable information\n");
    run.document->RemoveBootImage();
    // Marked modified without asking whether there was a boot image, so -rb alone is enough to
    // have the image saved.
    return Setting(run, true);
}

// -ab: the emulation follows from the boot file's size.
OptionStep AddBootOption(QcliRun& run, const OptionCall& call) {
    const std::string& file = call.args[0];
    // No newline here: "ok" or the error message finishes this line.
    printf("Set bootable file '%s': ", file.c_str());
    if (!FitsPathBuffer(file)) {
        ReportPathTooLong(run.outcome, file);
        return Stop;
    }
    struct stat info {};
    // stat follows links, so a link to a regular file is accepted, while a folder or a device is
    // refused.
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        printf("Can't open bootable image file.\n");
        run.outcome.Fail();
        return Stop;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size >= kBootFileLimit) {
        printf("Bootable image file is too large to load.\n");
        run.outcome.Fail();
        return Stop;
    }
    // The three floppy sizes must match to the byte and keep a sector count of 1. Other sizes get
    // emulation 0 and a count of 512-byte sectors rounded up: 2048 bytes give 4, 2049 bytes give
    // (2049 + 511) / 512 = 5. A file of 1474560 bytes gets emulation 2 and count 1.
    uint32_t emulation = 0;
    uint32_t sectors = 1;
    if (size == k12MFloppyBytes) emulation = 1;
    else if (size == k144MFloppyBytes) emulation = 2;
    else if (size == k288MFloppyBytes) emulation = 3;
    else sectors = static_cast<uint32_t>((size + kBootSectorBytes - 1) / kBootSectorBytes);
    const EngineErrorCode result = run.document->SetBootImage(file, emulation, sectors);
    if (result != 0) {
        ReportFailure(run.outcome, result);
        // Unlike the checks on the file above, a refusal by the document lets the next options
        // run, and the image is not marked modified.
        return Continue;
    }
    printf("ok\n");
    return Setting(run, true);
}

OptionStep AnswerAllYesOption(QcliRun& run, const OptionCall&) {
    // The pair is answerForAll, then answerYes. -py and -pn write the same pair, so the later one
    // holds.
    run.overwrite = {true, true};
    return Continue;
}

OptionStep AnswerAllNoOption(QcliRun& run, const OptionCall&) {
    run.overwrite = {true, false};
    return Continue;
}

OptionStep ListDrivesOption(QcliRun&, const OptionCall&) {
    ListDrives();
    return Continue;
}

OptionStep BurnOption(QcliRun& run, const OptionCall& call) {
    RequestBurn(run.discs, DriveNumber(call), false);
    return Continue;
}

OptionStep EraseAndBurnOption(QcliRun& run, const OptionCall& call) {
    RequestBurn(run.discs, DriveNumber(call), true);
    return Continue;
}

OptionStep EraseOption(QcliRun& run, const OptionCall& call) {
    RequestErase(run.discs, DriveNumber(call));
    return Continue;
}

OptionStep ImageFromDiscOption(QcliRun& run, const OptionCall& call) {
    // The flag is set only on success. After a failed -i the document still matches the image
    // path, so its edits can be saved.
    if (MakeImageFromDisc(run.outcome, run.imagePath, ParseLeadingNumber(call.args[0]))) run.imageReplaced = true;
    return Continue;
}

OptionStep VirtualDriveOption(QcliRun& run, const OptionCall& call) {
    // Four options share this handler, and call.typed tells them apart.
    return RunVirtualDriveCommand(run.outcome, call.typed, call.args) ? Continue : Stop;
}

OptionStep ConvertOption(QcliRun& run, const OptionCall& call) {
    const std::string& format = call.args[0];
    // Compared exactly, so "ISO" is refused. This comes before the check for a source, so "-conv
    // xyz" alone is reported as a bad format.
    if (format != "iso" && format != "cue" && format != "nrg") {
        printf("Invalid target format, It must be iso nrg or cue\n");
        run.outcome.Fail();
        return Stop;
    }
    if (call.args.size() < 2) {
        ReportUncompleted(run.outcome, call.typed);
        return Stop;
    }
    const std::string& source = call.args[1];
    if (!FitsPathBuffer(source)) {
        ReportPathTooLong(run.outcome, source);
        return Stop;
    }
    // The image named first on the command line is the target here, and the argument is the
    // source.
    if (ConvertImage(run.outcome, source, run.imagePath, format)) run.imageReplaced = true;
    return Continue;
}
