// qcli's console: colours, the banner and usage text, the in-place progress
// field and single key presses. Colours and the in-place rewriting are only
// used when standard output is a terminal; piped output stays plain text.
#pragma once

#include <cstdint>

// Console text attributes; each maps to an ANSI sequence on a terminal.
enum ConsoleColour : int {
    kColourBanner = 0x02,
    kColourNormal = 0x07,
    kColourDisc = 0x09,
    kColourQuery = 0x0A,
    kColourError = 0x0C,
    kColourHeading = 0x0E,
};

// Looks at standard input and output once; called at the start of a run.
void InitConsole();
bool StdoutIsTerminal();
bool StdinIsTerminal();

void SetConsoleColour(int attribute);

void PrintBanner();
void PrintUsage();

// One reading of a key, echoed when asked; -1 at the end of input.
int ReadKey(bool echo);

// An operation's title followed by a four-character percentage that is
// rewritten in place on a terminal; elsewhere one plain line is printed per
// tenth done and the title is repeated before the closing text.
class ProgressLine {
public:
    void Begin(const char* title);
    void Report(uint32_t percent);
    // Replaces the field: "ok    " after a save, or an error text. The
    // caller prints the colour changes and line break.
    void BeginEnd();

private:
    char title_[1100] = {};
    int lastPlainStep_ = -1;
};

// The progress line of the save running now (one save per run).
ProgressLine& SaveProgressLine();

// Whole percent of done against total, 0 when total is 0.
uint32_t PercentOf(uint64_t done, uint64_t total);
