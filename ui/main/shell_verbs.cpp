#include "ui/main/shell_verbs.h"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <strings.h>

#include "ui/main/import_list.h"

namespace {

bool IsImportSwitch(const std::string& argument) { return ::strcasecmp(argument.c_str(), "/IMPORT") == 0; }

bool EndsWithIso(const std::string& path) {
    return path.size() >= 4 && ::strcasecmp(path.c_str() + path.size() - 4, ".iso") == 0;
}

// The paths to add from arguments[from] on: a list file after "/IMPORT", or
// the arguments themselves. False when a list was given and adds nothing.
bool PathsToAdd(const std::vector<std::string>& arguments, size_t from, const ShellVerbHooks& hooks,
                const std::string& runtimeFolder, std::vector<std::string>& paths) {
    paths.clear();
    if (from < arguments.size() && IsImportSwitch(arguments[from])) {
        if (from + 1 >= arguments.size()) return true;
        ImportList list = ReadImportList(arguments[from + 1], runtimeFolder);
        switch (list.status) {
        case ImportListStatus::Read: paths = std::move(list.paths); return true;
        case ImportListStatus::NotOpened: return true;
        case ImportListStatus::TooLarge:
            if (hooks.showMessage) hooks.showMessage("The list of files to add is too large; nothing was added.");
            return false;
        case ImportListStatus::Invalid:
            if (hooks.showMessage) hooks.showMessage("The list of files to add is not valid; nothing was added.");
            return false;
        case ImportListStatus::PathTooLong:
            if (hooks.showMessage) hooks.showMessage("The path of the list of files is too long; nothing was added.");
            return false;
        }
        return false;
    }
    for (size_t i = from; i < arguments.size(); ++i) {
        if (arguments[i].size() >= PATH_MAX) {
            if (hooks.showMessage) hooks.showMessage("A path is too long; nothing was added.");
            paths.clear();
            return false;
        }
        paths.push_back(arguments[i]);
    }
    return true;
}

// Anything under the name but a missing file is there: an image the user
// may not read is still someone's image.
bool NameTaken(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

int Failed(const ShellVerbHooks& hooks, EngineErrorCode code) {
    if (hooks.showError) hooks.showError(code);
    return 1;
}

int AddTo(const std::vector<std::string>& arguments, const ShellVerbHooks& hooks, const std::string& runtimeFolder) {
    const std::string image = UnquotedArgument(arguments[0]);
    if (image.empty() || image.size() >= PATH_MAX) return Failed(hooks, kErrCreateFile);
    // An image that is there but does not open is never written over: its
    // content would be lost to a new image of the added files.
    const bool exists = NameTaken(image);
    if (exists && (!hooks.openImage || hooks.openImage(image) != kErrSuccess)) return 1;
    std::vector<std::string> paths;
    if (!PathsToAdd(arguments, 1, hooks, runtimeFolder, paths)) return 1;
    if (!paths.empty() && hooks.addHostPaths) hooks.addHostPaths(paths);
    const ImageSaveKind kind = exists ? ImageSaveKind::InPlace : EndsWithIso(image) ? ImageSaveKind::Iso
                                                                                    : ImageSaveKind::Uif;
    const EngineErrorCode saved = hooks.saveImage ? hooks.saveImage(kind, image) : kErrFailed;
    // A save the user cancelled, or one that showed its own error, ends
    // the verb without a second box.
    if (saved == kErrCancelled) return 1;
    return saved == kErrSuccess ? 0 : Failed(hooks, saved);
}

int Extract(ShellVerbKind verb, const std::vector<std::string>& arguments, const ShellVerbHooks& hooks) {
    const std::string image = UnquotedArgument(arguments[0]);
    if (image.size() >= PATH_MAX) return Failed(hooks, kErrLoadFile);
    if (!hooks.openImage || hooks.openImage(image) != kErrSuccess) return 1;
    EngineErrorCode result = kErrFailed;
    if (verb == ShellVerbKind::ExtractTo) {
        result = hooks.showExtract ? hooks.showExtract() : kErrFailed;
    } else {
        const std::string folder = UnquotedArgument(arguments[1]);
        result = folder.size() >= PATH_MAX ? kErrCreateFile : hooks.extractAll ? hooks.extractAll(folder) : kErrFailed;
    }
    return result == kErrSuccess || result == kErrCancelled ? 0 : Failed(hooks, result);
}

}  // namespace

std::optional<int> RunShellVerb(const CommandLine& line, const ShellVerbHooks& hooks, const std::string& runtimeFolder) {
    const std::vector<std::string>& arguments = line.verbArguments;
    switch (line.verb) {
    case ShellVerbKind::MakeImage: {
        // The drives are listed by the dialog, beside the window.
        if (hooks.makeImage) hooks.makeImage(arguments.empty() ? std::string() : UnquotedArgument(arguments[0]));
        return std::nullopt;
    }
    case ShellVerbKind::AddFiles: {
        std::vector<std::string> paths;
        if (PathsToAdd(arguments, 0, hooks, runtimeFolder, paths) && !paths.empty() && hooks.addHostPaths)
            hooks.addHostPaths(paths);
        return std::nullopt;
    }
    case ShellVerbKind::AddTo:
        if (arguments.empty()) return std::nullopt;
        return AddTo(arguments, hooks, runtimeFolder);
    case ShellVerbKind::ExtractTo:
        if (arguments.empty()) return std::nullopt;
        return Extract(line.verb, arguments, hooks);
    case ShellVerbKind::ExtractHere:
        if (arguments.size() < 2) return std::nullopt;
        return Extract(line.verb, arguments, hooks);
    case ShellVerbKind::Unknown: return std::nullopt;
    }
    return std::nullopt;
}
