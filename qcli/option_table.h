// qcli's options: their names, the arguments each takes, and which of them
// still run when the image named first could not be opened.
#pragma once

#include <string>
#include <string_view>

enum class QcliOption {
    SetFolder, Add, Extract, CreateFolder, Hide, Unhide, Delete, Label,
    AddJoliet, RemoveJoliet, AddUdf, UdfOnly, RemoveUdf, AddRockRidge, RemoveRockRidge,
    AddHfs, RemoveHfs, AddHfsPlus, RemoveHfsPlus,
    IsoLevel1, IsoLevel2, IsoLevel3, UpperCase, KeepCase, LowerCase,
    RemoveBoot, AddBoot, AnswerAllYes, AnswerAllNo, ListDrives,
    Burn, EraseAndBurn, Erase, ImageFromDisc,
    Mount, Unmount, SetDriveCount, ListVirtualDrives, Convert,
};

// How an option takes its arguments from the command line.
enum class ArgumentShape {
    None,
    One,             // the next argument, whatever it looks like
    FolderAndWildcard,  // -x: a folder, then a wildcard unless the next begins with '-'
    OptionalNumber,  // -b, -be, -e: a drive number unless the next begins with '-'
    DiscNumber,      // -i
    MountArguments,  // -mnt: drive id and image file
    DriveId,         // -umnt
    Number,          // -sdrv
    FormatAndSource, // -conv
};

struct OptionInfo {
    const char* name;  // without the leading '-'
    QcliOption option;
    ArgumentShape shape;
    bool allowedWhenImageFailed;  // runs even when the image could not be opened
};

// The entry of an option name (compared case-sensitively, without its '-'),
// or null.
const OptionInfo* FindOption(std::string_view name);

// Decimal number of the leading digits of text; 0 when there are none.
int ParseLeadingNumber(std::string_view text);
