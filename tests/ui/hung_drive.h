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

#include "optical/emulated/drive_spec.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"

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
    // that went is never waited for by anything else.
    bool AnswerAndWaitUntilLetGo() {
        Answer();
        bool written = false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            char buffer[4096];
            const ssize_t got = ::read(reader_, buffer, sizeof buffer);
            if (got > 0) written = true;
            else if (got == 0 && written) return true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::filesystem::path iso_;
    std::filesystem::path log_;
    int reader_ = -1;
};

// Were the window to wait for the drive, this lets the drive answer after a
// while (with a reader of its own), so a test fails rather than hangs.
class Rescuer {
public:
    explicit Rescuer(const HungDrive& drive)
        : thread_([this, log = drive.Log()] {
              for (int i = 0; i < 200 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
              if (!done_) reader_ = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          }) {}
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
    int reader_ = -1;
    std::thread thread_;
};

}  // namespace testsupport
