// State shared by every command of one qcli run.
#pragma once

#include <string>

#include "byteio/engine_error.h"

class ImageDocument;

// How one run ends. A failure is anything the user asked for that was not
// done (the options may still go on); quitting at a question ends the run at
// once and nothing is saved. The exit code follows from these alone.
class RunOutcome {
public:
    void Fail() { failed_ = true; }
    void Quit() { quit_ = true; }
    bool Failed() const { return failed_; }
    bool QuitRequested() const { return quit_; }
    // 0 when the run did all it was asked, else 1.
    int ExitCode() const { return failed_ || quit_ ? 1 : 0; }

private:
    bool failed_ = false;
    bool quit_ = false;
};

// Erase and burn run after the save, erase first, whatever their places on
// the command line.
struct DiscRequests {
    bool erase = false;
    int eraseDrive = -1;
    bool burn = false;
    int burnDrive = -1;
    bool eraseBeforeBurn = false;
};

// Answers to the overwrite query: once answer-for-all is on, the remembered
// answer is used without asking.
struct OverwriteQueryState {
    bool answerForAll = false;
    bool answerYes = false;
};

// Result of qcli operations whose part of the engine is not in this build.
inline constexpr EngineErrorCode kQcliNotAvailable = -1;
// -a named the opened image file itself.
inline constexpr EngineErrorCode kQcliAddsItself = -2;
// A plain name (no wildcard) named no entry of the folder.
inline constexpr EngineErrorCode kQcliNameNotFound = -3;
// The folder extracted held entries that opening the image left out.
inline constexpr EngineErrorCode kQcliDamageLeftOut = -4;
// -conv or -i wrote a new file at the image path after the image was opened.
inline constexpr EngineErrorCode kQcliReplacedByConversion = -5;

// The text of a qcli or engine result code.
std::string QcliErrorText(EngineErrorCode code);

// Prints "error - " and the text of code in red, then "\n", and records the
// failure.
void ReportFailure(RunOutcome& outcome, EngineErrorCode code);

// "Error: Uncompleted command" for an option whose arguments are missing.
void ReportUncompleted(RunOutcome& outcome, const char* option);
// A path or name longer than qcli's path buffers.
void ReportPathTooLong(RunOutcome& outcome, const std::string& text);

// What the options of one run work on.
struct QcliRun {
    ImageDocument* document = nullptr;
    // The image file named first, without its quotes.
    std::string imagePath;
    RunOutcome outcome;
    OverwriteQueryState overwrite;
    DiscRequests discs;
    // A -conv or -i of this run wrote a new file at the image path: the document
    // still holds the tree of what was there before, so it is never saved
    // over the new image.
    bool imageReplaced = false;
};
