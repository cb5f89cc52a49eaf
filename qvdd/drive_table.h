// The service's virtual drives (up to 15): each with an id, a letter label
// (D: onward) and the media it holds. Answers the six requests; every input
// has passed ParseQvdRequestHeader and is checked again for its kind here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "optical/qvd_protocol.h"
#include "qvdd/drive_media.h"

class DriveTable {
public:
    // mountRoot: the folder under which FUSE mounts are made.
    explicit DriveTable(std::string mountRoot) : mountRoot_(std::move(mountRoot)) {}

    // The number of drives kept in the user's settings (1 when never set).
    static uint32_t StoredCount();
    // Makes count drives (cut to 15) and keeps the count in the settings;
    // asked for 0 by a request, the service ends.
    void SetCount(uint32_t count, bool requested);

    QvdAnswer Handle(const QvdRequest& request, std::span<const uint8_t> input);
    // True once a request asked for no drives: the service then ends.
    bool Finished() const { return finished_; }
    // Empties every drive.
    void UnmountAll();

private:
    struct Drive {
        uint32_t id = 0;
        uint8_t letter = 0;
        std::unique_ptr<DriveMedia> media;
    };
    Drive* Find(uint32_t id);
    uint8_t FreeLetter() const;
    QvdAnswer List() const;
    QvdAnswer Query(uint32_t id, uint32_t capacity);
    QvdAnswer Mount(std::span<const uint8_t> record);
    QvdAnswer SetInfo(std::span<const uint8_t> record);

    std::string mountRoot_;
    std::vector<Drive> drives_;
    bool finished_ = false;
};
