// Running the built qcli from the tests: a scratch folder as the working
// folder, its own settings folder, and standard input from /dev/null unless a
// test feeds it.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tests/support/fixtures.h"

namespace qclitest {

inline std::string QcliBinary() { return std::string(QUARNELL_BIN_DIR) + "/qcli"; }

// Runs `qcli ARGS` inside folder (ARGS is shell text, quoted by the caller);
// input is given to standard input; environment is shell text of
// NAME=value assignments.
inline testsupport::CommandResult RunQcli(const std::filesystem::path& folder, const std::string& args,
                                          const std::string& input = "", const std::string& environment = "") {
    const std::string stdinPart =
        input.empty() ? " </dev/null" : " <<'QCLI_INPUT'\n" + input + "\nQCLI_INPUT\n";
    const std::string command = "cd " + testsupport::ShellQuote(folder.string()) +
                                " && " + environment + " QUARNELL_CONFIG_DIR=" + testsupport::ShellQuote(folder.string() + "/.config") +
                                " " + testsupport::ShellQuote(QcliBinary()) + " " + args + stdinPart;
    return testsupport::RunCommand(command);
}

// The names in a folder RunQcli ran in, its settings folder left out.
inline std::set<std::string> NamesBesideQcli(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename() != ".config") names.insert(e.path().filename().string());
    return names;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Numbers the calls of a trace of `strace -f` as its -e inject=...:when=
// counts them: each line starts with the thread's id and the call's name,
// and each thread's calls of one name are counted apart; a call cut short by
// another thread's shows again as "resumed" and is not counted twice.
class TracedCallCounter {
public:
    // False for a line that starts no call; else its name and number.
    bool Count(const std::string& line, std::string& call, int& when) {
        const size_t name = line.find_first_not_of(" 0123456789");
        const size_t open = line.find('(', name);
        if (name == std::string::npos || open == std::string::npos || line.compare(name, 4, "<...") == 0) return false;
        call = line.substr(name, open - name);
        when = ++seen_[line.substr(0, name) + call];
        return true;
    }

private:
    std::map<std::string, int> seen_;
};

// Output (standard error too) of a shell command run inside folder.
inline std::string InFolder(const std::filesystem::path& folder, const std::string& command) {
    return testsupport::RunCommand("cd " + testsupport::ShellQuote(folder.string()) + " && " + command + " 2>&1").output;
}

}  // namespace qclitest
