// The conversation between the virtual-drive client and the drive service
// qvdd over a Unix socket. Each request is one control code of the drive
// interface: a 16-byte header (magic, kind, input length, output capacity)
// and the input record byte for byte; the answer is a status (0 success, else
// an errno value), the output length and the output record.
//
// Everything here is read as hostile input: the service checks each request
// and each record fully before it acts on a byte of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class QvdRequestKind : uint32_t {
    List = 1,      // no input; out: u32 first word, u32 count, count × u32 ids
    SetCount = 2,  // in: u32 number; out: u32 resulting number
    Query = 3,     // in: u32 drive id; out: _QVD_DRIVE_INFO
    Mount = 4,     // in: _QVD_MOUNT_INFO
    Unmount = 5,   // in: u32 drive id
    SetInfo = 6,   // in: _QVD_DRIVE_INFO
};

inline constexpr uint32_t kQvdMagic = 0x31445651;  // "QVD1"
inline constexpr size_t kQvdRequestHeader = 16;
inline constexpr size_t kQvdAnswerHeader = 8;
// The largest request input: a mount record of the most track records with
// two host paths of the longest length, rounded up.
inline constexpr uint32_t kQvdMaxInput = 256 * 1024;
// The driver's answer buffers are 1024 bytes; a little more is allowed.
inline constexpr uint32_t kQvdMaxOutput = 4096;
inline constexpr uint32_t kQvdMaxDrives = 15;
// The records of the list and query answers.
inline constexpr uint32_t kQvdListBytes = 1024;
inline constexpr uint32_t kQvdDriveInfoBytes = 1024;
// The largest number of track records a mount record may carry.
inline constexpr uint32_t kQvdMaxTracks = 1024;

// _QVD_DRIVE_INFO fields. Bytes 9 and 12 are the interface's; the drive id at
// 4 and the block-device text at 16 are the service's own.
inline constexpr size_t kDriveInfoSize = 0;
inline constexpr size_t kDriveInfoId = 4;
inline constexpr size_t kDriveInfoLetter = 9;
inline constexpr size_t kDriveInfoPath = 12;
inline constexpr size_t kDriveInfoDevice = 16;
inline constexpr size_t kDriveInfoTexts = 32;
inline constexpr size_t kDriveInfoMinimum = 16;

// Mount record fields.
inline constexpr size_t kMountTotal = 0;
inline constexpr size_t kMountDriveId = 4;
inline constexpr size_t kMountKind = 8;
inline constexpr size_t kMountBody = 9;
inline constexpr size_t kMountTail = 3;  // zero bytes after the last text
// Track-table block fields (from the block's start).
inline constexpr size_t kTableSize = 0;
inline constexpr size_t kTableDataPath = 4;
inline constexpr size_t kTableCount = 8;
inline constexpr size_t kTableTracks = 12;
inline constexpr size_t kTableDescriptorPath = 16;
inline constexpr size_t kTableHeader = 64;
inline constexpr size_t kTrackRecordBytes = 68;
// Track record fields.
inline constexpr size_t kTrackPoint = 3;
inline constexpr size_t kTrackLength = 12;
inline constexpr size_t kTrackFileOffset = 16;
inline constexpr size_t kTrackStride = 24;

struct QvdRequest {
    QvdRequestKind kind = QvdRequestKind::List;
    uint32_t inputLength = 0;
    uint32_t outputCapacity = 0;
};

// Reads a request header; false for a bad magic or kind, an input longer than
// kQvdMaxInput, an output capacity above kQvdMaxOutput, or an input length
// and capacity that do not suit the kind.
bool ParseQvdRequestHeader(std::span<const uint8_t> header, QvdRequest& request);
void PutQvdRequestHeader(uint8_t* out, const QvdRequest& request);

// One track of a mount record as the service needs it.
struct QvdTrack {
    uint8_t point = 0;
    uint32_t length = 0;
    uint64_t fileOffset = 0;
    uint32_t stride = 0;
};

// A checked mount record. Views point into the record's bytes.
struct QvdMount {
    uint32_t driveId = 0;
    uint8_t kind = 0;
    std::string path;          // kind 0: the image; kind 1: the descriptor
    std::string dataPath;      // kind 1 only
    bool hasPassword = false;  // kind 0 only
    std::span<const uint8_t> password;
    std::vector<QvdTrack> tracks;
};

// Checks a whole mount record: its total size against the bytes received,
// the kind, every offset and terminator inside the record, the track records
// inside the block, absolute paths. On failure the reason is an errno value.
bool ParseMountRecord(std::span<const uint8_t> record, QvdMount& mount, int& reason);

// True when every track of the table lies inside a data file of that size.
bool TracksFitFile(const std::vector<QvdTrack>& tracks, uint64_t fileSize);

// Checks a drive record sent to change a drive: its stated size against the
// bytes received; the letter it asks for is 0 or 'D'..'Z' (either case).
bool ParseDriveInfo(std::span<const uint8_t> record, uint32_t& driveId, uint8_t& letter);

// Checks a list answer and reads its ids (at most what the answer holds).
bool ParseDriveList(std::span<const uint8_t> answer, uint32_t& firstWord, std::vector<uint32_t>& ids);

// The answer to a request: what the service writes back.
struct QvdAnswer {
    int status = 0;
    std::vector<uint8_t> output;
};
