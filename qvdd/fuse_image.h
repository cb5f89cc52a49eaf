// An image that is not a plain ISO, shown read-only through FUSE as one file
// of 2048-byte sectors ("image.iso") in a folder of the service's own, so a
// loop device can read it. The image readers decode it on each read.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class CorvinFile;

class FuseImage {
public:
    // Takes the opened image; nothing is mounted yet.
    explicit FuseImage(std::unique_ptr<CorvinFile> image);
    ~FuseImage();
    FuseImage(const FuseImage&) = delete;
    FuseImage& operator=(const FuseImage&) = delete;

    // Mounts at the (existing, empty) folder and serves it on a thread.
    // 0, or an errno value.
    int Start(const std::string& mountPoint);
    // The image file's path inside the mount.
    std::string FilePath() const { return mountPoint_ + "/image.iso"; }
    void Stop();

    // The FUSE operations reach the image through these, from several
    // threads at once.
    uint64_t Size() const { return size_; }
    int ReadAt(char* out, size_t bytes, uint64_t offset);

private:
    std::unique_ptr<CorvinFile> image_;
    uint64_t size_ = 0;
    std::string mountPoint_;
    fuse* fuse_ = nullptr;
    bool mounted_ = false;
    std::thread loop_;
};
