// The function the drive-service request fuzz target calls on each input,
// kept in a header so the ordinary suite replays it too. An input is what a
// peer sends the service: a request header and its input record. Whatever
// the checks accept must hold together: absolute paths, tracks inside the
// record, ids inside a list answer.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "optical/qvd_protocol.h"

namespace fuzzentry {

inline std::vector<uint8_t> QvdRequestBytes(QvdRequestKind kind, const std::vector<uint8_t>& input, uint32_t capacity) {
    std::vector<uint8_t> bytes(kQvdRequestHeader);
    PutQvdRequestHeader(bytes.data(), {kind, static_cast<uint32_t>(input.size()), capacity});
    bytes.insert(bytes.end(), input.begin(), input.end());
    return bytes;
}

// A kind-1 mount record laid out as the mount-record builder lays it out:
// one Mode 1 track of `sectors` 2352-byte sectors after a lead-out record.
inline std::vector<uint8_t> QvdTrackTableRecord(const std::string& data, const std::string& descriptor, uint32_t sectors) {
    const uint32_t count = 2;
    const uint32_t total = static_cast<uint32_t>(data.size() + descriptor.size() + count * kTrackRecordBytes + 78);
    std::vector<uint8_t> r(total, 0);
    PutLe32(r.data(), total);
    r[kMountKind] = 1;
    uint8_t* block = r.data() + kMountBody;
    const uint32_t descriptorAt = static_cast<uint32_t>(kTableHeader + data.size() + 1);
    const uint32_t tracksAt = static_cast<uint32_t>(descriptorAt + descriptor.size() + 1);
    PutLe32(block + kTableSize, total - 12);
    PutLe32(block + kTableDataPath, kTableHeader);
    PutLe32(block + kTableCount, count);
    PutLe32(block + kTableTracks, tracksAt);
    PutLe32(block + kTableDescriptorPath, descriptorAt);
    std::memcpy(block + kTableHeader, data.data(), data.size());
    std::memcpy(block + descriptorAt, descriptor.data(), descriptor.size());
    uint8_t* leadOut = block + tracksAt;
    leadOut[kTrackPoint] = 0xA2;
    uint8_t* track = leadOut + kTrackRecordBytes;
    track[kTrackPoint] = 1;
    PutLe32(track + kTrackLength, sectors);
    PutLe32(track + kTrackStride, 2352);
    return r;
}

inline std::vector<uint8_t> QvdPathRecord(const std::string& path, const char* password) {
    std::vector<uint8_t> r(kMountBody + path.size() + 4 + (password ? std::strlen(password) + 1 : 0), 0);
    PutLe32(r.data(), static_cast<uint32_t>(r.size()));
    PutLe32(r.data() + kMountDriveId, 1);
    std::memcpy(r.data() + kMountBody, path.data(), path.size());
    if (password) std::memcpy(r.data() + kMountBody + path.size() + 1, password, std::strlen(password));
    return r;
}

inline std::vector<std::vector<uint8_t>> QvdRequestSeeds() {
    const auto word = [](uint32_t v) {
        std::vector<uint8_t> b(4);
        PutLe32(b.data(), v);
        return b;
    };
    std::vector<uint8_t> info(64, 0);
    PutLe32(info.data(), 64);
    PutLe32(info.data() + kDriveInfoId, 2);
    info[kDriveInfoLetter] = 'K';
    return {
        QvdRequestBytes(QvdRequestKind::List, {}, kQvdListBytes),
        QvdRequestBytes(QvdRequestKind::SetCount, word(3), 4),
        QvdRequestBytes(QvdRequestKind::Query, word(1), kQvdDriveInfoBytes),
        QvdRequestBytes(QvdRequestKind::Unmount, word(1), 0),
        QvdRequestBytes(QvdRequestKind::SetInfo, info, 0),
        QvdRequestBytes(QvdRequestKind::Mount, QvdPathRecord("/tmp/a.iso", nullptr), 0),
        QvdRequestBytes(QvdRequestKind::Mount, QvdPathRecord("/tmp/a.uif", "pw"), 0),
        QvdRequestBytes(QvdRequestKind::Mount, QvdTrackTableRecord("/tmp/a.bin", "/tmp/a.cue", 10), 0),
    };
}

inline bool QvdRequestEntry(std::span<const uint8_t> data) {
    QvdRequest request;
    if (!ParseQvdRequestHeader(data, request)) return true;
    const auto input = data.subspan(kQvdRequestHeader);
    if (input.size() < request.inputLength) return true;
    const auto record = input.first(request.inputLength);
    switch (request.kind) {
    case QvdRequestKind::Mount: {
        QvdMount mount;
        int reason = 0;
        if (!ParseMountRecord(record, mount, reason)) return reason != 0;
        if (mount.path.empty() || mount.path[0] != '/') return false;
        if (mount.kind == 1 && (mount.dataPath.empty() || mount.dataPath[0] != '/')) return false;
        if (mount.tracks.size() > kQvdMaxTracks) return false;
        if (mount.hasPassword && mount.password.data() + mount.password.size() > record.data() + record.size())
            return false;
        TracksFitFile(mount.tracks, record.size());
        return true;
    }
    case QvdRequestKind::SetInfo: {
        uint32_t id = 0;
        uint8_t letter = 0;
        if (ParseDriveInfo(record, id, letter) && letter != 0 && (letter < 'D' || letter > 'Z')) return false;
        return true;
    }
    default: {
        // The same bytes read as a list answer, as the client reads one.
        uint32_t first = 0;
        std::vector<uint32_t> ids;
        if (ParseDriveList(input, first, ids) && 8 + 4 * ids.size() > input.size()) return false;
        return true;
    }
    }
}

}  // namespace fuzzentry
