// The desktop actions' verbs ("/shext VERB ARGS") run against the main
// window through hooks: the window fills them with its own commands, tests
// with recorders. Verbs that end the program answer an exit code: 0 when
// done, 1 after a reported failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "ui/main/command_line.h"

enum class ImageSaveKind { InPlace, Iso, Uif };

struct ShellVerbHooks {
    // Opens the image at path into the window (recent files, caption). A
    // failure shows the open's own error box (none for a question given up),
    // so the verb adds none.
    std::function<EngineErrorCode(const std::string& path)> openImage;
    // Adds host paths to the image's root folder, asking before a name is replaced.
    std::function<void(const std::vector<std::string>& paths)> addHostPaths;
    // Saves the window's image: in place, or as a new file of that kind at path.
    std::function<EngineErrorCode(ImageSaveKind kind, const std::string& path)> saveImage;
    // EXTRACT_TO: the extract dialogs over the whole image; the result code.
    std::function<EngineErrorCode()> showExtract;
    // EXTRACT_HERE: the whole image into a host folder, replacing what is there.
    std::function<EngineErrorCode(const std::string& folder)> extractAll;
    // The copy-disc command with the drive of that device preselected once
    // the drives are listed (empty, or no drive of it: none).
    std::function<void(const std::string& device)> makeImage;
    // "/cdburner": the burn dialog, modal.
    std::function<void()> burnDialog;
    // Ends the program with an exit code (unset: the event loop ends with it).
    std::function<void(int code)> quit;
    // An error box over the window.
    std::function<void(EngineErrorCode code)> showError;
    std::function<void(const std::string& text)> showMessage;
};


// Runs a verb; the exit code for verbs that end the program, none for those
// that leave it open (MAKE_IMAGE, ADD_FILES, an unknown verb, a verb short of
// arguments).
std::optional<int> RunShellVerb(const CommandLine& line, const ShellVerbHooks& hooks, const std::string& runtimeFolder);
