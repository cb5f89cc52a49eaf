// A drive that does not answer, for the tests of what a window or dialog
// does meanwhile, and a rescuer that ends a test that waited on it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "document/drive_disc_job.h"
#include "document/optical_drives.h"
#include "optical/emulated/drive_spec.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"

namespace testsupport {

// A drive that does not answer: one whose command log is a pipe nobody reads
// yet, so opening the drive waits until a reader comes.
class HungDrive {
public:
    explicit HungDrive(const testsupport::ScratchDir& dir) : log_(dir.path() / "log") {
        iso_ = opticaltest::MakeIso(dir, "disc.iso");
        EXPECT_EQ(::mkfifo(log_.c_str(), 0600), 0);
    }
    ~HungDrive() {
        Hold();
        ::unsetenv(emulated::kEmulatedDrivesVariable);
    }
    HungDrive(const HungDrive&) = delete;
    HungDrive& operator=(const HungDrive&) = delete;
    const std::filesystem::path& Log() const { return log_; }

    // The drives the program sees from now on: this one, a reader of a disc,
    // or as options describe it (",media=cd-r" for a recorder).
    void List(const std::string& options = {}) const {
        const std::string drive = options.empty() ? iso_.string() : options;
        ::setenv(emulated::kEmulatedDrivesVariable, (drive + ",product=SLOW,log=" + log_.string()).c_str(), 1);
    }
    // The drive answers from now on.
    void Answer() {
        if (reader_ < 0) reader_ = ::open(log_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
    }
    // The drive holds the next scan that opens it (none may have it open).
    void Hold() {
        if (reader_ >= 0) ::close(reader_);
        reader_ = -1;
    }
    // Lets the drive answer and waits until the scan that waited on it has
    // let it go (its log written, then closed): a drive scan beside a window
    // that went is never waited for by anything else. Only for a scan that
    // surely opens the drive (one a window or dialog began as it was made).
    bool AnswerAndWaitUntilLetGo() {
        Answer();
        return WaitUntilClosed(true);
    }
    // Lets the drive answer and waits until no job a cancel left behind
    // holds it, nor any scan: a cancel may also have come before the job's
    // thread took the drive at all. A job of the drive's own waits for those
    // left behind, and its scan opens the drive, which closes once it went.
    bool AnswerAndWaitForJobsLeftBehind() {
        Answer();
        std::string name;
        {
            OpticalDriveScan scan;
            for (const OpticalDrive& drive : scan.Drives())
                if (drive.name.find("SLOW") != std::string::npos) name = drive.name;
        }
        if (name.empty()) return false;
        {
            DriveDiscJob ask(name);
            if (ask.Run() != kErrSuccess || !ask.Found()) return false;
        }
        return WaitUntilClosed(false);
    }

private:
    // Until nobody has the drive's log open any more (after it was written,
    // when afterWrite: a drive not yet opened has no writer either).
    bool WaitUntilClosed(bool afterWrite) {
        bool written = !afterWrite;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kHungTestMs) {
            char buffer[4096];
            const ssize_t got = ::read(reader_, buffer, sizeof buffer);
            if (got > 0) written = true;
            else if (got == 0 && written) return true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path iso_;
    std::filesystem::path log_;
    int reader_ = -1;
};

// Were the window to wait for the drive, this lets the drive answer after a
// while (with a reader of its own), so a test fails rather than hangs. A
// window that answered before that did not wait for the drive, however
// slowly the machine ran.
class Rescuer {
public:
    explicit Rescuer(const HungDrive& drive)
        : thread_([this, log = drive.Log()] {
              for (int i = 0; i < kHungTestMs / 50 && !done_; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              if (done_) return;
              reader_ = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
              rescued_ = true;
          }) {}
    // The drive had to be let answer.
    bool Rescued() const { return rescued_; }
    ~Rescuer() {
        Done();
        if (reader_ >= 0) ::close(reader_);
    }
    void Done() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> rescued_{false};
    int reader_ = -1;
    std::thread thread_;
};

}  // namespace testsupport
