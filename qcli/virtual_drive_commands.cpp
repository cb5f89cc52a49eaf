// -mnt, -umnt, -sdrv and -vlist: qcli's side of the virtual drives, through
// the virtual-drive client. They never touch the image named first.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/array.h"
#include "common/byte_order.h"
#include "containers/track_layout.h"
#include "containers/uif_file.h"
#include "containers/uif_writer.h"
#include "optical/qvd_protocol.h"
#include "optical/virtual_drive.h"
#include "qcli/later_commands.h"
#include "qcli/password_prompt.h"
#include "qcli/run_state.h"

namespace {

struct DriveInfoBuffer {
    uint8_t bytes[kQvdDriveInfoBytes];

    bool Query(uint32_t id) {
        std::memset(bytes, 0, sizeof(bytes));
        PutLe32(bytes, sizeof(bytes));
        return VirtualDriveQuery(id, bytes);
    }
    char Letter() const { return static_cast<char>(bytes[kDriveInfoLetter]); }
    // The text at the offset held at field, or empty when there is none or
    // it does not end inside the buffer.
    std::string Text(size_t field) const {
        const uint32_t at = ReadLe32(bytes + field);
        if (at < kDriveInfoTexts || at >= sizeof(bytes)) return {};
        const void* end = std::memchr(bytes + at, 0, sizeof(bytes) - at);
        return end ? std::string(reinterpret_cast<const char*>(bytes + at)) : std::string();
    }
};

// The drive service answers; otherwise says why, and counts as a failure.
bool Available(RunOutcome& outcome) {
    if (VirtualDriveAvailable || VirtualDriveInitialize() == 1) return true;
    printf("You haven't installed CorvinDisc Virtual CD/DVD Manager yet, %s \n.", VirtualDriveProblem().c_str());
    outcome.Fail();
    return false;
}

bool IdIsValid(const std::string& id) {
    uint32_t number = 0;
    return ParseDecOrHex(id, number) || (id.size() >= 2 && id[1] == ':');
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The drive named by a number (1 = the first listed) or a letter ("j:").
bool FindDrive(const std::string& id, uint32_t& found) {
    _Array<unsigned int> drives;
    if (!VirtualDriveList(drives)) return false;
    DriveInfoBuffer info;
    if (id.size() >= 2 && id[1] == ':') {
        for (unsigned int drive : drives)
            if (info.Query(drive) && info.Letter() != 0 && Upper(info.Letter()) == Upper(id[0])) {
                found = drive;
                return true;
            }
        return false;
    }
    uint32_t number = 0;
    ParseDecOrHex(id, number);
    if (number < 1 || number > static_cast<uint32_t>(drives.Count())) return false;
    found = drives[static_cast<int>(number) - 1];
    return info.Query(found);
}

bool MountingNeedsRoot(int status) { return status == EACCES || status == EPERM; }

void PrintNeedsRoot(RunOutcome& outcome) {
    printf("Error: mounting an image needs root: loop devices and /dev/fuse belong to root here\n");
    outcome.Fail();
}

std::string DisplayName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A protected image is verified and its password asked for before the drive
// changes, so a bad image or a wrong password leaves the drive as it was.
void MountUif(RunOutcome& outcome, uint32_t drive, const std::string& path) {
    const std::string name = DisplayName(path);
    printf("Verifying %s :  %02d%%", name.c_str(), 0);
    uint32_t percent = 0;
    const bool verified = VerifyUIFImage(path.c_str(), PrintVerifyProgress, &percent);
    printf("\n");
    if (!verified) {
        printf("Failed to verify UIF image, The UIF image may be corrupt!\n");
        outcome.Fail();
        return;
    }
    char password[kPasswordBufferBytes] = {};
    bool opened = false;
    {
        CorvinUIFFile image;
        image.queryCallback = PromptPassword;
        image.queryUser = password;
        opened = image.Open(path.c_str(), "rb");
    }
    if (opened) {
        if (VirtualDriveMountWithPassword(drive, path.c_str(), password)) {
            printf("Mounted %s!\n", name.c_str());
        } else if (MountingNeedsRoot(VirtualDriveLastStatus())) {
            PrintNeedsRoot(outcome);
        } else {
            printf("Failed to mount CD/DVD image!\n");
            outcome.Fail();
        }
    } else {
        outcome.Fail();
    }
    explicit_bzero(password, sizeof(password));
}

void Mount(RunOutcome& outcome, uint32_t drive, const std::string& typed) {
    // The service does not share our working folder.
    std::error_code ec;
    const std::string path = std::filesystem::absolute(typed, ec).lexically_normal().string();
    if (ec) {
        printf("Failed to mount CD/DVD image!\n");
        outcome.Fail();
        return;
    }
    if (access("/dev/loop-control", R_OK | W_OK) != 0) {
        PrintNeedsRoot(outcome);
        return;
    }
    if (IsUIFImage(path.c_str(), nullptr, nullptr)) {
        MountUif(outcome, drive, path);
    } else if (!VirtualDriveMount(drive, path.c_str())) {
        if (MountingNeedsRoot(VirtualDriveLastStatus())) {
            PrintNeedsRoot(outcome);
            return;
        }
        printf("Failed to mount CD/DVD image!\n");
        outcome.Fail();
    }
}

// -mnt (id, image) and -umnt (id).
bool MountOrUnmount(RunOutcome& outcome, bool mount, const std::vector<std::string>& args) {
    const std::string& id = args[0];
    if (!IdIsValid(id)) {
        printf("Error: invalid id. It must be a number or drive letter\n");
        outcome.Fail();
        return false;
    }
    if (!Available(outcome)) return true;
    uint32_t drive = 0;
    if (!FindDrive(id, drive)) {
        printf("Error: invalid id. Can't match the virtual drive.\n");
        outcome.Fail();
        return false;
    }
    if (mount) {
        Mount(outcome, drive, args[1]);
    } else if (!VirtualDriveUnmount(drive)) {
        printf("Failed to unmount the virtual drive!\n");
        outcome.Fail();
    }
    return true;
}

bool SetDriveCount(RunOutcome& outcome, const std::string& text) {
    uint32_t number = 0;
    if (!ParseDecOrHex(text, number)) {
        printf("Error: invalid number\n");
        outcome.Fail();
        return false;
    }
    if (!Available(outcome)) return true;
    printf(number != 0 ? "Creating virtual drives ... " : "Disabling virtual drives ... ");
    if (VirtualDriveSetCount(number)) {
        printf("Ok");
    } else {
        printf("Failed\n");
        outcome.Fail();
    }
    return true;
}

void ListVirtualDrives(RunOutcome& outcome) {
    if (!Available(outcome)) return;
    printf("The following is all of the present virutal CD/DVD drivers.\n");
    printf("\n");
    _Array<unsigned int> drives;
    if (!VirtualDriveList(drives)) return;
    DriveInfoBuffer info;
    for (int k = 0; k < drives.Count(); ++k) {
        if (!info.Query(drives[k])) continue;
        const std::string path = info.Text(kDriveInfoPath);
        const std::string device = info.Text(kDriveInfoDevice);
        const std::string letter = info.Letter() ? std::string(1, info.Letter()) + ":" : std::string("?:");
        const std::string shown = path.empty() ? std::string("No Media  ") : path;
        if (device.empty()) printf("[%d] %s (%s)\n", k + 1, shown.c_str(), letter.c_str());
        else printf("[%d] %s (%s %s)\n", k + 1, shown.c_str(), letter.c_str(), device.c_str());
    }
}

}  // namespace

bool RunVirtualDriveCommand(RunOutcome& outcome, const char* option, const std::vector<std::string>& args) {
    const std::string name = option[0] == '-' ? option + 1 : option;
    if (name == "mnt" && args.size() >= 2) return MountOrUnmount(outcome, true, args);
    if (name == "umnt" && !args.empty()) return MountOrUnmount(outcome, false, args);
    if (name == "sdrv" && !args.empty()) return SetDriveCount(outcome, args[0]);
    if (name == "vlist") ListVirtualDrives(outcome);
    return true;
}
