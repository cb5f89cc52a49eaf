// The list files that desktop actions hand to the ADD_FILES and ADD_TO verbs
// ("/IMPORT LIST"): host paths separated by blanks, tabs or line breaks, each
// in double quotes (up to the next one; no escapes; a missing closing quote
// ends the entry at the end of the text) or a bare word of letters, digits
// and underscores. Plain C++, so the fuzz target builds it without Qt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A list larger than this is not read.
inline constexpr size_t kImportListMaxBytes = 1 << 20;

enum class ImportListStatus {
    Read,         // the paths are the list
    NotOpened,    // no file to read: nothing to add
    TooLarge,     // over kImportListMaxBytes: nothing added
    Invalid,      // a character outside the grammar, or a path longer than the system takes
    PathTooLong,  // the list's own path is longer than the system takes
};

// Parses list text; on anything but Read, paths is left empty.
ImportListStatus ParseImportList(std::string_view text, std::vector<std::string>& paths);

struct ImportList {
    ImportListStatus status = ImportListStatus::NotOpened;
    std::vector<std::string> paths;
    // The list was a file of the program's own runtime folder and is gone.
    bool deleted = false;
};

// Reads the list named by argument (a leading double quote is dropped and the
// text cut at the next one). Only a regular file, not a link, that lies
// directly or deeper inside runtimeFolder is deleted once read: a list
// anywhere else belongs to someone else and is left as it was.
ImportList ReadImportList(const std::string& argument, const std::string& runtimeFolder);

// The folder of the program's short-lived files: $XDG_RUNTIME_DIR/quarnell,
// else /tmp/quarnell-UID.
std::string QuarnellRuntimeFolder();

// Text up to a closing double quote when it starts with one, else as it is.
std::string UnquotedArgument(std::string_view text);
