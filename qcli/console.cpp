/*
 * Terminal and plain output part ways here on two flags that InitConsole sets once, so it has to
 * run before anything else prints. Colour changes vanish when output is not a terminal, which lets
 * callers request them unconditionally. A progress line goes through Begin, then Report, then
 * BeginEnd, and the caller prints the closing text.
 */
#include "qcli/console.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "qcli/usage_text.h"

namespace {

bool g_stdoutTerminal = false;
bool g_stdinTerminal = false;

// ANSI sequence of a console attribute; the normal colour resets.
const char* AnsiSequence(int attribute) {
    switch (attribute) {
    case kColourBanner: return "\033[32m";
    case kColourDisc: return "\033[94m";
    case kColourQuery: return "\033[92m";
    case kColourError: return "\033[91m";
    case kColourHeading: return "\033[93m";
    default: return "\033[0m";
    }
}

constexpr uint32_t kPlainProgressStep = 10;

}  // namespace

void InitConsole() {
    g_stdoutTerminal = isatty(STDOUT_FILENO) == 1;
    g_stdinTerminal = isatty(STDIN_FILENO) == 1;
}

bool StdoutIsTerminal() { return g_stdoutTerminal; }
bool StdinIsTerminal() { return g_stdinTerminal; }

void SetConsoleColour(int attribute) {
    if (!g_stdoutTerminal) return;
    fputs(AnsiSequence(attribute), stdout);
}

void PrintBanner() {
    SetConsoleColour(kColourBanner);
    printf("                         Quarnell Console v3.1.113         \n");
    printf("\n");
    SetConsoleColour(kColourNormal);
    printf("\n");
}

void PrintUsage() {
    PrintBanner();
    printf("Usage: qcli Imagefile [commands]\n");
    printf("\n");
    SetConsoleColour(kColourHeading);
    printf("Commands:\n");
    SetConsoleColour(kColourNormal);
    for (int i = 0; i < kUsageCommandLineCount; ++i) fputs(kUsageCommandLines[i], stdout);
    printf("\n");
    SetConsoleColour(kColourHeading);
    printf("Commands to control CorvinDisc virtual CD/DVD-ROM:\n");
    SetConsoleColour(kColourNormal);
    for (int i = 0; i < kUsageVirtualDriveLineCount; ++i) fputs(kUsageVirtualDriveLines[i], stdout);
    printf("\n");
    SetConsoleColour(kColourHeading);
    printf("Examples:\n");
    SetConsoleColour(kColourNormal);
    for (int e = 0; e < kUsageExampleCount; ++e) {
        const UsageExample& example = kUsageExamples[e];
        SetConsoleColour(kColourError);
        fputs(example.lines[0], stdout);
        SetConsoleColour(kColourNormal);
        // An example with fewer lines than the maximum ends at its first null entry.
        for (int i = 1; i < kUsageExampleMaxLines && example.lines[i]; ++i) fputs(example.lines[i], stdout);
        printf("\n");
    }
    fflush(stdout);
}

int ReadKey(bool echo) {
    // Pending prompt text must be visible before the read blocks.
    fflush(stdout);
    if (!g_stdinTerminal) {
        int c = getchar();
        if (c != EOF && echo) putchar(c);
        return c == EOF ? -1 : c;
    }
    // One key without waiting for Enter: the terminal leaves canonical mode
    // for this read only.
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return getchar();
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // The read blocks until one byte arrives, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char key = 0;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    // Restored before the result is looked at, so a failed read cannot leave the terminal without
    // echo.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (got != 1) return -1;
    if (echo) {
        putchar(key);
        fflush(stdout);
    }
    return key;
}

uint32_t PercentOf(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    // Also caps a count that overshoots; below the total the division rounds down, so 999 of 1000
    // is 99.
    if (done >= total) return 100;
    return static_cast<uint32_t>(done * 100 / total);
}

void ProgressLine::Begin(const char* title) {
    snprintf(title_, sizeof(title_), "%s", title);
    // Below every step, so the first plain report prints even at 0%.
    lastPlainStep_ = -1;
    if (g_stdoutTerminal) {
        printf("%s  0%%", title_);
        fflush(stdout);
    }
}

void ProgressLine::Report(uint32_t percent) {
    if (g_stdoutTerminal) {
        // Both the backspaces and the number take four columns, from "  7%" to "100%", so the
        // title stays untouched.
        printf("\b\b\b\b%3u%%", percent);
        fflush(stdout);
        return;
    }
    // Reports of 7, 12, 19 and 20 fall in steps 0, 1, 1 and 2, so 19 prints nothing.
    const int step = static_cast<int>(percent / kPlainProgressStep);
    if (step <= lastPlainStep_) return;
    lastPlainStep_ = step;
    printf("%s%3u%%\n", title_, percent);
}

void ProgressLine::BeginEnd() {
    // Backspaces move the cursor without erasing, so a short closing text needs padding to cover
    // the old percentage.
    if (g_stdoutTerminal) printf("\b\b\b\b");
    else printf("%s", title_);
}

ProgressLine& SaveProgressLine() {
    static ProgressLine line;
    return line;
}
