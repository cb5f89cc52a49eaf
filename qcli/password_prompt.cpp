#include "qcli/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byteio/sector_geometry.h"

namespace {

constexpr int kKeyCtrlC = 3;
constexpr int kKeyBackspace = 8;
constexpr int kKeyDelete = 127;

int ReadByte() {
    unsigned char c = 0;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

// Reads until Enter or the end of input, keeping at most
// kPasswordMaxLength characters. False when Ctrl-C was typed.
bool ReadPassword(char* out, bool terminal) {
    int length = 0;
    out[0] = 0;
    for (;;) {
        const int key = ReadByte();
        if (key < 0 || key == '\r' || key == '\n') break;
        if (terminal && key == kKeyCtrlC) return false;
        if (terminal && (key == kKeyBackspace || key == kKeyDelete)) {
            if (length > 0) out[--length] = 0;
            continue;
        }
        if (length < kPasswordMaxLength) {
            out[length++] = static_cast<char>(key);
            out[length] = 0;
        }
    }
    return true;
}

}  // namespace

namespace {

// "Please enter the password: ", then the password into buffer (at least
// kPasswordMaxLength + 1 bytes). Ctrl-C ends qcli with exit code 1.
void ReadPasswordAtConsole(char* buffer, size_t bytes) {
    std::printf("Please enter the password: ");
    std::fflush(stdout);

    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // No echo, key by key, and Ctrl-C as a key so the terminal is put
        // back before qcli ends.
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    }
    const bool typed = ReadPassword(buffer, terminal);
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::printf("\n");
    if (!typed) {
        explicit_bzero(buffer, bytes);
        std::fflush(stdout);
        std::exit(1);
    }
}

}  // namespace

bool ConsolePrompts::AskPassword(uint32_t, char* buffer, size_t bytes) {
    if (bytes <= static_cast<size_t>(kPasswordMaxLength)) return false;
    ReadPasswordAtConsole(buffer, bytes);
    return true;
}

uint8_t PrintVerifyProgress(void* user, uint64_t total, uint64_t done) {
    auto* last = static_cast<uint32_t*>(user);
    const uint32_t sectors = static_cast<uint32_t>(total / kUserDataSize);
    const uint32_t percent = sectors == 0 ? 0 : static_cast<uint32_t>((done / kUserDataSize) * 100 / sectors);
    if (last && percent != *last) {
        *last = percent;
        std::printf("\b\b\b\b %02u%%", percent);
        std::fflush(stdout);
    }
    return 1;
}
