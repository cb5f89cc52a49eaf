// Files that must not outlive the run: a new image is written under a
// temporary name, and if the program is stopped by SIGINT, SIGTERM or SIGHUP
// before the rename, the handler removes that file so nothing half-written
// stays behind. A program that ends normally removes them too: a write a
// cancel left behind (waiting on a drive that does not answer) never gets to
// remove its own file once the process is gone. Registration is cheap and
// safe to use without handlers.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace platform {

// Installs the handlers and the removal at a normal exit (once; later calls
// do nothing). The handler removes every registered file, then lets the
// signal end the process as it would have.
void InstallSignalCleanup();

// Removes every file still registered now (each belongs to a write that did
// not end); InstallSignalCleanup has it run as the process exits. A name
// being made or renamed is waited for (StopSignalsHeld): a file renamed
// into place is never removed, a temporary one always.
void RemoveRegisteredFiles();

// Registers the entry `name` of the open folder `folder` for removal on a
// fatal signal: the entry goes from that folder whatever has been put on the
// way to it since (the folder must stay open until ForgetOnSignal). Answers
// a slot to pass to ForgetOnSignal, or -1 when the table is full or the name
// too long (the file is then simply not removed by a handler). A file is
// registered before its name is made: the handler may run on any thread,
// and a name that appears before it is registered would outlive the signal.
int RemoveOnSignal(int folder, const char* name);
void ForgetOnSignal(int slot);

// A file as fstat tells it apart: its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Registers the entry `name` of the open folder `folder` as RemoveOnSignal
// does, for a name that a rename on another thread decides: that of the
// staged file `staged` (an entry of the same folder, the file `stagedFile`)
// to `target`. The handler may run while that rename is under way, so it
// settles it first: it removes `staged` (after which no rename can give
// `target` that file), then removes `name` when the rename was made (target
// holds stagedFile) and goesIfRenamed, or when it was not and not
// goesIfRenamed; a target it cannot look at keeps `name`. With `holds`,
// `name` also goes only while it holds that file, so it may be registered
// before a rename gives it that file. -1 as for RemoveOnSignal, also for a
// name of either entry too long for a folder entry.
int RemoveOnSignalByRename(int folder, const char* name, const FileIdentity* holds, const char* staged,
                           const char* target, FileIdentity stagedFile, bool goesIfRenamed);

// Holds back the signals the handler removes files for, in the calling
// thread, for this object's life; one that came meanwhile is delivered when
// it goes (the thread's mask is put back as it was). One that another
// thread takes meanwhile waits too: the handler leaves it until the last
// hold in the process ends, which sends it to the process again (a second
// one ends the process as soon as no NameStep is under way). A step that
// makes or renames a registered name and settles its registration runs
// inside one, so no signal lands between the two, and the removal at exit
// waits until it ended.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t before_;
};

// One change of a registered name and the settling of its registration
// (a name made, renamed or linked, and the list made right for it), as the
// handler must see it: whole or not begun. It holds the stop signals back in
// this thread as StopSignalsHeld does. A handler that goes on to remove the
// registered files (the second stop signal while names change, on another
// thread) first waits for the steps under way to end, and no step begins
// after that: a name made while the handler removes would outlive the run.
// Steps never nest (an inner one could wait for a handler that waits for
// it).
class NameStep {
public:
    NameStep();
    ~NameStep();
    NameStep(const NameStep&) = delete;
    NameStep& operator=(const NameStep&) = delete;

private:
    StopSignalsHeld held_;
};

// For a program with an event loop: from now on the first of these signals
// removes the registered files as before, then writes its number as one
// byte to writeFd (a non-blocking pipe the loop watches) instead of ending
// the process, so the loop can clean up and end. A second signal before
// that ends the process at once. -1 goes back to ending at once.
void NotifySignalsTo(int writeFd);

// Ends the process as signo would have (its default action), for the loop
// that was told of it.
[[noreturn]] void EndBySignal(int signo);

// As EndBySignal, for the loop that was told of it while a job on another
// thread may have gone on to its next file: the files registered since the
// handler ran are removed, and no name is made or renamed any more before
// the end.
[[noreturn]] void EndBySignalRemovingFiles(int signo);

}  // namespace platform
