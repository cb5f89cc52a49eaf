// The lines of qcli's usage text.
#pragma once

inline constexpr int kUsageExampleMaxLines = 12;

struct UsageExample {
    // Command line, explanation lines, then a null.
    const char* lines[kUsageExampleMaxLines];
};

extern const char* const kUsageCommandLines[];
extern const int kUsageCommandLineCount;
extern const char* const kUsageVirtualDriveLines[];
extern const int kUsageVirtualDriveLineCount;
extern const UsageExample kUsageExamples[];
extern const int kUsageExampleCount;
