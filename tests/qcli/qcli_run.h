// Running the built qcli from the tests: a scratch folder as the working
// folder, its own settings folder, and standard input from /dev/null unless a
// test feeds it.
#pragma once

#include <filesystem>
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

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Output (standard error too) of a shell command run inside folder.
inline std::string InFolder(const std::filesystem::path& folder, const std::string& command) {
    return testsupport::RunCommand("cd " + testsupport::ShellQuote(folder.string()) + " && " + command + " 2>&1").output;
}

}  // namespace qclitest
