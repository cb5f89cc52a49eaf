// qcli's options: their names, the arguments each takes, which of them still
// run when the image named first could not be opened, and the handler that
// carries each out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct QcliRun;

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
    FormatAndSource, // -conv: a format, then the source unless the next begins with '-'
};

// What the option loop does after an option.
enum class OptionStep { Continue, Stop };

// One option as typed, with the arguments its shape took.
struct OptionCall {
    const char* typed;
    std::vector<std::string> args;
};

using OptionHandler = OptionStep (*)(QcliRun& run, const OptionCall& call);

struct OptionInfo {
    const char* name;  // without the leading '-'
    ArgumentShape shape;
    bool allowedWhenImageFailed;  // runs even when the image could not be opened
    OptionHandler handler;
};

// The entry of an option name (compared case-sensitively, without its '-'),
// or null.
const OptionInfo* FindOption(std::string_view name);

// What taking an option's arguments came to.
enum class ArgumentsTaken {
    Complete,          // the handler runs
    Absent,            // -i at the end: nothing to do, the options go on
    Uncompleted,       // reported; the options stop
    UncompletedGoOn,   // reported; the option after it still runs
};

// Takes the arguments the shape of the option at argv[i] asks for into args
// (paths without their quotes); i ends on the last one taken.
ArgumentsTaken TakeArguments(ArgumentShape shape, int argc, char** argv, int& i, std::vector<std::string>& args);

// Decimal number of the leading digits of text; 0 when there are none.
int ParseLeadingNumber(std::string_view text);
