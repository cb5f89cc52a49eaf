// Shared by the preview tests: clocks the tests move, the program log
// caught in a list, and the stand-in program's path and script.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "marlow/app/ui_clock.h"
#include "marlow/base/log.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"

namespace previewtest {

// Time moves only when the test says so.
class ManualClock : public TUiClock {
public:
    int64_t NowMs() const override {
        ++reads_;
        return now_;
    }
    void Advance(int64_t ms) { now_ += ms; }
    // How often the clock was read: a wait that reads it once as its start
    // and then once per round has begun timing once a read follows it.
    int64_t Reads() const { return reads_; }

private:
    std::atomic<int64_t> now_{1000};
    mutable std::atomic<int64_t> reads_{0};
};

// Real time, sped up: long time-outs pass in a fraction of a second.
class FastClock : public TUiClock {
public:
    explicit FastClock(int factor) : factor_(factor) {}
    int64_t NowMs() const override {
        const auto real = std::chrono::steady_clock::now() - start_;
        return std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * factor_;
    }

private:
    int factor_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class LogCapture {
public:
    LogCapture() {
        SetLogCallback([this](const std::string& line, uint8_t) {
            std::lock_guard<std::mutex> lock(lock_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { SetLogCallback({}); }
    bool Contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(lock_);
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Picks the stand-in program's behaviour for the clients started after it.
inline void UseScript(const std::string& script) { ::setenv("MARLOW_PREVIEW_SCRIPT", script.c_str(), 1); }

// Waits (really) until the condition holds, at most the given time.
template <class Condition>
bool WaitUntil(Condition condition, int ms = testsupport::kHungTestMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A picture made by ImageMagick's convert (`spec` is what convert makes it
// from, e.g. "-size 64x48 xc:red") in the scratch folder; empty on failure.
inline std::vector<uint8_t> MakePicture(const std::string& name, const std::string& spec) {
    if (!testsupport::RequireTool("convert")) return {};
    const std::filesystem::path dir = std::filesystem::path(QUARNELL_TEST_SCRATCH) / "previews";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / (std::to_string(::getpid()) + "-" + name);
    const auto r = testsupport::RunCommand("convert " + spec + " " + testsupport::ShellQuote(file.string()));
    EXPECT_EQ(r.status, 0) << "convert " << spec << ": " << r.output;
    std::vector<uint8_t> bytes = r.status == 0 ? testsupport::ReadFileBytes(file) : std::vector<uint8_t>{};
    std::filesystem::remove(file);
    return bytes;
}

}  // namespace previewtest
