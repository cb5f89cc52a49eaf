// What Quarnell's command line asks for at start: nothing, an image to open,
// the burn dialog ("/cdburner"), or a verb of the desktop's actions
// ("/shext VERB ARGS"). Arguments come split by the system; several left
// over after the program name are one image path joined by single blanks, so
// an unquoted path with blanks is taken whole. Switches and verbs are in any
// letter case.
#pragma once

#include <string>
#include <vector>

enum class StartAction { Nothing, OpenImage, CdBurner, ShellVerb };

enum class ShellVerbKind { Unknown, MakeImage, AddFiles, AddTo, ExtractTo, ExtractHere };

struct CommandLine {
    StartAction action = StartAction::Nothing;
    // OpenImage: the path.
    std::string imagePath;
    // ShellVerb: the verb and the arguments after it, as given.
    ShellVerbKind verb = ShellVerbKind::Unknown;
    std::vector<std::string> verbArguments;
};

// arguments: those after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
