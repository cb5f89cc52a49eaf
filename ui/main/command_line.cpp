/*
 * Turns the argument list into a CommandLine value: the first argument selects a switch, and
 * failing that the arguments are taken as pieces of an image path. Nothing is opened or run here;
 * ActOnCommandLine switches on the returned action.
 */
#include "ui/main/command_line.h"

#include <strings.h>

#include "ui/main/import_list.h"

namespace {

bool Same(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

ShellVerbKind VerbOf(const std::string& name) {
    static const struct {
        const char* name;
        ShellVerbKind kind;
    } kVerbs[] = {{"MAKE_IMAGE", ShellVerbKind::MakeImage}, {"ADD_FILES", ShellVerbKind::AddFiles},
                  {"ADD_TO", ShellVerbKind::AddTo},         {"EXTRACT_TO", ShellVerbKind::ExtractTo},
                  {"EXTRACT_HERE", ShellVerbKind::ExtractHere}};
    for (const auto& verb : kVerbs)
        if (Same(name, verb.name)) return verb.kind;
    return ShellVerbKind::Unknown;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (arguments.empty()) return line;
    if (Same(arguments[0], "/cdburner")) {
        line.action = StartAction::CdBurner;
        return line;
    }
    if (Same(arguments[0], "/shext")) {
        // A bare "/shext" keeps the default action Nothing, whereas a verb missing from kVerbs
        // still gives ShellVerb, with the kind Unknown.
        if (arguments.size() < 2) return line;
        line.action = StartAction::ShellVerb;
        line.verb = VerbOf(arguments[1]);
        line.verbArguments.assign(arguments.begin() + 2, arguments.end());
        return line;
    }
    std::string tail;
    // The pieces "/a/My" and "Disc.iso" become "/a/My Disc.iso".
    for (const std::string& argument : arguments) tail += (tail.empty() ? "" : " ") + argument;
    line.imagePath = UnquotedArgument(tail);
    if (!line.imagePath.empty()) line.action = StartAction::OpenImage;
    return line;
}
