// Marlow's one log routine and the table of its error codes. Every unit reports
// through LogEvent: a line goes to the log file while logging is on and to the
// sink the main window installs, with its level.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Log categories (first argument of LogEvent).
inline constexpr uint8_t kLogIo = 0;
inline constexpr uint8_t kLogNtfs = 1;
inline constexpr uint8_t kLogUnpack = 2;
inline constexpr uint8_t kLogFat = 3;
inline constexpr uint8_t kLogPTable = 4;
inline constexpr uint8_t kLogIdeScsi = 5;
inline constexpr uint8_t kLogGeneral = 6;
inline constexpr uint8_t kLogCdfs = 7;
inline constexpr uint8_t kLogSectorScanner = 8;
inline constexpr uint8_t kLogRaid = 11;

// Levels: 0 debug line, 1 notice, 2, 3 error.
inline constexpr uint8_t kLogDebug = 0;
inline constexpr uint8_t kLogNotice = 1;
inline constexpr uint8_t kLogError = 3;

// Error codes with texts (ErrorCodeText); 39..44 are empty slots.
inline constexpr int kErrorTextCount = 45;
inline constexpr int kErrNone = 0;
inline constexpr int kErrRead = 2;
inline constexpr int kErrCantOpenDisk = 4;
inline constexpr int kErrNoFreeSpace = 22;
inline constexpr int kErrFileSave = 23;
inline constexpr int kErrOpenPartition = 25;
inline constexpr int kErrCreateImage = 26;
inline constexpr int kErrException = 29;
inline constexpr int kErrWrongBlockSignature = 34;
inline constexpr int kErrNoPartition = 36;
inline constexpr int kErrFsNotSupported = 37;
inline constexpr int kErrTooManyPartitions = 38;

using TLogCallback = std::function<void(const std::string& line, uint8_t level)>;

// Whether lines begin with their category text (the [main] "ShowDebugMsg" option).
void SetLogShowCategories(bool on);
bool LogShowCategories();

void LogEvent(uint8_t category, int errorCode, int osError, uint8_t level, std::string_view message);
void LogText(std::string_view message);
void LogTextW(std::u16string_view message);
// printf-style formatting (FormatStr) then LogText.
void LogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text immediately followed by the decimal value.
void LogTextInt(int64_t value, std::string_view text);

// Installs the sink (an empty function removes it).
void SetLogCallback(TLogCallback callback);

// The text of an error code: the table entry for 0..44, else the decimal text.
std::string ErrorCodeText(int code);
// The system's text for an errno value.
std::string OsErrorText(int error);
// Replaces one entry of the table (language loading); codes outside 0..44 are ignored.
void SetErrorCodeText(int code, std::string_view text);
// Puts the English texts back.
void ResetErrorCodeTexts();

// Start of the log: fills the error texts and, when [debug] "SaveLog" is set,
// opens "FileNameLog" (default: marlow_flush.log in the settings folder). The
// file is created without following a link, readable by its owner only.
void StartLog();
// Closes the log file.
void StopLog();
