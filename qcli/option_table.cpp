/*
 * Maps option names to handlers and cuts each option's arguments out of argv. A caller looks the
 * name up with FindOption, passes the entry's shape to TakeArguments, and runs the handler when
 * the result is Complete. The index i is shared with the caller and moves forward only over
 * arguments taken, so it rests on the last one. Numbers stay text in args until a handler calls
 * ParseLeadingNumber.
 */
#include "qcli/option_table.h"

#include <climits>

#include "qcli/command_line.h"
#include "qcli/option_handlers.h"

namespace {

using enum ArgumentShape;

// Names are matched whole, so the order of rows does not matter: "l1" is its own option and not
// "l" with "1" attached. The flag is true for options that can run without an opened image. A new
// row needs a shape that TakeArguments handles.
constexpr OptionInfo kOptions[] = {
    {"f", One, false, SelectFolderOption},
    {"a", One, false, AddOption},
    {"x", FolderAndWildcard, false, ExtractOption},
    {"c", One, false, CreateFolderOption},
    {"h+", One, false, HideOption},
    {"h-", One, false, UnhideOption},
    {"d", One, false, DeleteOption},
    {"l", One, false, LabelOption},
    {"aj", None, false, AddJolietOption},
    {"rj", None, false, RemoveJolietOption},
    {"au", None, false, AddUdfOption},
    {"au+", None, false, UdfOnlyOption},
    {"ru", None, false, RemoveUdfOption},
    {"ar", None, false, AddRockRidgeOption},
    {"rr", None, false, RemoveRockRidgeOption},
    {"ah", None, false, AddHfsOption},
    {"rh", None, false, RemoveHfsOption},
    {"ah+", None, false, AddHfsPlusOption},
    {"rh+", None, false, RemoveHfsPlusOption},
    {"l1", None, false, IsoLevel1Option},
    {"l2", None, false, IsoLevel2Option},
    {"l3", None, false, IsoLevel3Option},
    {"k1", None, false, UpperCaseOption},
    {"k2", None, false, KeepCaseOption},
    {"k3", None, false, LowerCaseOption},
    {"rb", None, false, RemoveBootOption},
    {"ab", One, false, AddBootOption},
    {"py", None, false, AnswerAllYesOption},
    {"pn", None, false, AnswerAllNoOption},
    {"cd", None, false, ListDrivesOption},
    {"b", OptionalNumber, true, BurnOption},
    {"be", OptionalNumber, true, EraseAndBurnOption},
    {"e", OptionalNumber, true, EraseOption},
    {"i", DiscNumber, true, ImageFromDiscOption},
    {"mnt", MountArguments, true, VirtualDriveOption},
    {"umnt", DriveId, true, VirtualDriveOption},
    {"sdrv", Number, true, VirtualDriveOption},
    {"vlist", None, true, VirtualDriveOption},
    {"conv", FormatAndSource, true, ConvertOption},
};

// The bound is tested first, because callers pass i + 1, which may equal argc, where argv holds a
// null pointer.
bool IsOptionAt(int argc, char** argv, int i) { return i < argc && argv[i][0] == '-'; }

// Takes count arguments that do not begin with '-', as typed.
bool TakePlain(int count, int argc, char** argv, int& i, std::vector<std::string>& args) {
    for (int k = 0; k < count; ++k) {
        // Stopping early keeps what was already taken: "-mnt j: -vlist" fails with "j:" in args
        // and i resting on it.
        if (i + 1 >= argc || IsOptionAt(argc, argv, i + 1)) return false;
        args.emplace_back(argv[++i]);
    }
    return true;
}

}  // namespace

const OptionInfo* FindOption(std::string_view name) {
    for (const OptionInfo& info : kOptions)
        if (name == info.name) return &info;
    return nullptr;
}

ArgumentsTaken TakeArguments(ArgumentShape shape, int argc, char** argv, int& i, std::vector<std::string>& args) {
    const bool hasNext = i + 1 < argc;
    const bool nextIsOption = IsOptionAt(argc, argv, i + 1);
    switch (shape) {
    case None: return ArgumentsTaken::Complete;
    case One:
        if (!hasNext) return ArgumentsTaken::Uncompleted;
        // No test for '-', so "-l -x" sets the label "-x" and does not extract.
        args.push_back(UnquoteArgument(argv[++i]));
        return ArgumentsTaken::Complete;
    case FolderAndWildcard:
        if (!hasNext) return ArgumentsTaken::Uncompleted;
        args.push_back(UnquoteArgument(argv[++i]));
        if (i + 1 < argc && !IsOptionAt(argc, argv, i + 1)) args.push_back(UnquoteArgument(argv[++i]));
        return ArgumentsTaken::Complete;
    case OptionalNumber:
        // Without a number args stays empty, which the burn and erase handlers turn into drive -1,
        // meaning ask.
        if (hasNext && !nextIsOption) args.emplace_back(argv[++i]);
        return ArgumentsTaken::Complete;
    case DiscNumber:
        if (!hasNext) return ArgumentsTaken::Absent;
        // i is left on -i itself, so the option that follows is still read as an option.
        if (nextIsOption) return ArgumentsTaken::UncompletedGoOn;
        args.emplace_back(argv[++i]);
        return ArgumentsTaken::Complete;
    case MountArguments: return TakePlain(2, argc, argv, i, args) ? ArgumentsTaken::Complete : ArgumentsTaken::Uncompleted;
    case DriveId:
    case Number: return TakePlain(1, argc, argv, i, args) ? ArgumentsTaken::Complete : ArgumentsTaken::Uncompleted;
    case FormatAndSource:
        // The format is judged before a missing source is noticed, so the
        // handler checks the source's presence itself.
        if (!TakePlain(1, argc, argv, i, args)) return ArgumentsTaken::Uncompleted;
        if (i + 1 < argc && !IsOptionAt(argc, argv, i + 1)) args.push_back(UnquoteArgument(argv[++i]));
        return ArgumentsTaken::Complete;
    }
    return ArgumentsTaken::Complete;
}

// "2abc" gives 2 and "abc" gives 0. A sign is not a digit, so the result is never negative and
// cannot be mistaken for -1, the drive number that means ask.
int ParseLeadingNumber(std::string_view text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Checked after each digit, so value never grows past about ten times INT_MAX, which fits
        // a long long. "4294967296" returns INT_MAX instead of wrapping to 0.
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}
