// Write-back of a new image started while it is still being written: the
// fsync that must come before the image takes its name then finds little
// left to do, so durability costs almost no wall time.
#pragma once

#include <cstdint>

class WriteBehind {
public:
    // Bytes handed to write-back at once; two windows of dirty pages at most
    // stay ahead of what has reached the disk.
    static constexpr uint64_t kWindow = 8u << 20;

    // fd: the output file (any descriptor of it), or -1 for none.
    explicit WriteBehind(int fd) : fd_(fd) {}

    // Everything below end has been written (later writes below it may dirty
    // pages again; the final fsync covers those).
    void Advance(uint64_t end);

private:
    int fd_;
    uint64_t started_ = 0;  // write-back started for every byte below this
    uint64_t waited_ = 0;   // and waited for below this
};
