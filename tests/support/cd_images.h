// CD track images written by the tests from the formats themselves: raw
// sectors framed here, and CUE, .ccd, .mds and .nrg descriptors laid out
// byte by byte. Each fixture is read back by an outside tool before the
// engine is trusted with it. Header-only, so every test program that links
// the engine can use it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byteio/edc_ecc.h"

namespace cdimages {

inline uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

// One raw sector at the LBA: Mode 1, Mode 2 Form 1 (2048 user bytes) or
// Mode 2 Form 2 (2324 user bytes, EDC computed; submode data and Form 2).
inline std::vector<uint8_t> RawSector(const uint8_t* user, uint32_t lba, int mode, bool form2 = false) {
    std::vector<uint8_t> s(kRawSectorSize, 0);
    std::memset(s.data() + 1, 0xFF, 10);
    const uint32_t frame = lba + 150;
    s[12] = Bcd(frame / 4500);
    s[13] = Bcd(frame / 75 % 60);
    s[14] = Bcd(frame % 75);
    s[15] = static_cast<uint8_t>(mode);
    if (mode == 1) {
        std::memcpy(s.data() + 16, user, 2048);
        FinishMode1Sector(s.data());
    } else {
        const uint8_t submode = form2 ? 0x28 : 0x08;
        const uint8_t sub[8] = {0, 0, submode, 0, 0, 0, submode, 0};
        std::memcpy(s.data() + 16, sub, 8);
        if (form2) {
            std::memcpy(s.data() + 24, user, 2324);
            const uint32_t edc = ComputeEdc(s.data() + 16, 2332);
            for (int i = 0; i < 4; ++i) s[2348 + i] = static_cast<uint8_t>(edc >> (8 * i));
        } else {
            std::memcpy(s.data() + 24, user, 2048);
            FinishMode2Form1Sector(s.data());
        }
    }
    return s;
}

// Every 2048-byte sector of the data framed from `firstLba` on.
inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& data, int mode, uint32_t firstLba = 0) {
    std::vector<uint8_t> raw;
    raw.reserve(data.size() / 2048 * kRawSectorSize);
    for (size_t n = 0; n + 2048 <= data.size(); n += 2048) {
        const auto s = RawSector(data.data() + n, firstLba + static_cast<uint32_t>(n / 2048), mode);
        raw.insert(raw.end(), s.begin(), s.end());
    }
    return raw;
}

// One track of a disc, addresses in sectors from LBA 0.
struct Track {
    int session = 1;
    bool data = true;
    int mode = 1;           // 1 or 2 for data tracks
    uint32_t lba = 0;       // INDEX 01
    uint32_t sectors = 0;   // from INDEX 01 to the next track's INDEX 00 (or the lead-out)
    uint32_t pregap = 0;    // INDEX 00 this many sectors before INDEX 01
};

inline uint32_t SessionLeadOut(const std::vector<Track>& tracks, int session) {
    uint32_t end = 0;
    for (const auto& t : tracks)
        if (t.session == session) end = t.lba + t.sectors;
    return end;
}

inline int SessionCount(const std::vector<Track>& tracks) { return tracks.empty() ? 0 : tracks.back().session; }

inline void Msf(uint32_t frames, uint32_t& m, uint32_t& s, uint32_t& f) {
    m = frames / 4500;
    s = frames / 75 % 60;
    f = frames % 75;
}

// A .ccd control file (CR LF lines) for a raw image of 2352-byte
// sectors from LBA 0.
inline std::string CcdText(const std::vector<Track>& tracks) {
    struct Entry {
        int session, point, control;
        uint32_t frames;
    };
    std::vector<Entry> entries;
    for (int s = 1; s <= SessionCount(tracks); ++s) {
        int first = 0, last = 0, control = 0;
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].session == s) {
                if (!first) first = int(i) + 1, control = tracks[i].data ? 4 : 0;
                last = int(i) + 1;
            }
        entries.push_back({s, 0xA0, control, uint32_t(first) * 4500});
        entries.push_back({s, 0xA1, control, uint32_t(last) * 4500});
        entries.push_back({s, 0xA2, control, SessionLeadOut(tracks, s) + 150});
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].session == s) entries.push_back({s, int(i) + 1, tracks[i].data ? 4 : 0, tracks[i].lba + 150});
    }
    std::string t = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=" + std::to_string(entries.size()) +
                    "\r\nSessions=" + std::to_string(SessionCount(tracks)) +
                    "\r\nDataTracksScrambled=0\r\nCDTextLength=0\r\n";
    for (int s = 1; s <= SessionCount(tracks); ++s)
        t += "[Session " + std::to_string(s) + "]\r\nPreGapMode=1\r\nPreGapSubC=0\r\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        uint32_t m, s, f;
        Msf(e.frames, m, s, f);
        t += "[Entry " + std::to_string(i) + "]\r\nSession=" + std::to_string(e.session) +
             "\r\nPoint=0x" + (e.point < 16 ? "0" : "") + [&] { char b[8]; std::snprintf(b, sizeof b, "%x", e.point); return std::string(b); }() +
             "\r\nADR=0x01\r\nControl=0x0" + std::to_string(e.control) +
             "\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\nAFrame=0\r\nALBA=-150\r\nZero=0\r\nPMin=" + std::to_string(m) +
             "\r\nPSec=" + std::to_string(s) + "\r\nPFrame=" + std::to_string(f) +
             "\r\nPLBA=" + std::to_string(int64_t(e.frames) - 150) + "\r\n";
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto& tr = tracks[i];
        t += "[TRACK " + std::to_string(i + 1) + "]\r\nMODE=" + std::to_string(tr.data ? tr.mode : 0) + "\r\n";
        if (tr.pregap) t += "INDEX 0=" + std::to_string(tr.lba - tr.pregap) + "\r\n";
        t += "INDEX 1=" + std::to_string(tr.lba) + "\r\n";
    }
    return t;
}

inline void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    if (b.size() < at + bytes) b.resize(at + bytes, 0);
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void PutBe(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    if (b.size() < at + bytes) b.resize(at + bytes, 0);
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// An .mds descriptor for tracks stored one after another in the data file,
// each sector `stride` bytes (2352, or 2448 with sub-channel, or 2048 for
// Mode 1 user data only). Track i starts in the file at fileOffsets[i].
// Without a TOC (noToc) the A0-A2 blocks are left out and a track block
// holds its block address and its length in place of the extra block.
inline std::vector<uint8_t> MdsBytes(const std::vector<Track>& tracks, const std::vector<uint32_t>& strides,
                                     const std::vector<uint64_t>& fileOffsets, const std::string& dataName,
                                     bool noToc = false) {
    const uint32_t pointBlocks = noToc ? 0 : 3;
    const int sessions = SessionCount(tracks);
    std::vector<uint8_t> b(88, 0);
    std::memcpy(b.data(), "MEDIA DESCRIPTOR", 16);
    b[16] = 1;
    b[17] = 3;
    PutLe(b, 20, sessions, 2);
    PutLe(b, 80, 88, 4);
    const size_t sessionAt = 88;
    b.resize(sessionAt + 24 * sessions, 0);
    // Track blocks of every session, then extra blocks, then the name.
    size_t blockAt = b.size();
    size_t blocks = 0;
    for (int s = 1; s <= sessions; ++s) blocks += pointBlocks + [&] { size_t n = 0; for (auto& t : tracks) n += t.session == s; return n; }();
    const size_t extraAt = blockAt + 80 * blocks;
    const size_t nameBlockAt = extraAt + 8 * tracks.size();
    const size_t nameAt = nameBlockAt + 16;
    b.resize(nameAt, 0);
    b.insert(b.end(), dataName.begin(), dataName.end());
    b.push_back(0);
    PutLe(b, nameBlockAt, nameAt, 4);
    size_t trackIndex = 0;
    for (int s = 1; s <= sessions; ++s) {
        const size_t sb = sessionAt + 24 * (s - 1);
        uint32_t first = 0, last = 0, control = 0, count = 0;
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].session == s) {
                if (!first) first = uint32_t(i) + 1, control = tracks[i].data ? 4 : 0;
                last = uint32_t(i) + 1;
                ++count;
            }
        PutLe(b, sb + 0, uint32_t(int32_t(-150)), 4);
        PutLe(b, sb + 4, SessionLeadOut(tracks, s), 4);
        PutLe(b, sb + 8, s, 2);
        b[sb + 10] = static_cast<uint8_t>(count + pointBlocks);
        b[sb + 11] = 3;
        PutLe(b, sb + 12, first, 2);
        PutLe(b, sb + 14, last, 2);
        PutLe(b, sb + 20, blockAt, 4);
        auto point = [&](uint8_t p, uint32_t frames) {
            uint8_t* k = b.data() + blockAt;
            k[2] = static_cast<uint8_t>(0x10 | control);
            k[4] = p;
            uint32_t m, sec, f;
            Msf(frames, m, sec, f);
            k[9] = uint8_t(m), k[10] = uint8_t(sec), k[11] = uint8_t(f);
            blockAt += 80;
        };
        if (!noToc) {
            point(0xA0, first * 4500);
            point(0xA1, last * 4500);
            point(0xA2, SessionLeadOut(tracks, s) + 150);
        }
        for (; trackIndex < tracks.size() && tracks[trackIndex].session == s; ++trackIndex) {
            const auto& t = tracks[trackIndex];
            uint8_t* k = b.data() + blockAt;
            k[0] = t.data ? (t.mode == 1 ? 0xAA : 0xAB) : 0xA9;
            k[1] = strides[trackIndex] > 2352 ? 8 : 0;
            k[2] = static_cast<uint8_t>(0x10 | (t.data ? 4 : 0));
            k[4] = static_cast<uint8_t>(trackIndex + 1);
            uint32_t m, sec, f;
            Msf(noToc ? t.lba : t.lba + 150, m, sec, f);
            k[9] = uint8_t(m), k[10] = uint8_t(sec), k[11] = uint8_t(f);
            const size_t extra = extraAt + 8 * trackIndex;
            PutLe(b, blockAt + 12, noToc ? t.sectors : extra, 4);
            PutLe(b, blockAt + 16, strides[trackIndex], 2);
            PutLe(b, blockAt + 36, t.lba, 4);
            PutLe(b, blockAt + 40, fileOffsets[trackIndex], 8);
            PutLe(b, blockAt + 48, 1, 4);
            PutLe(b, blockAt + 52, nameBlockAt, 4);
            PutLe(b, extra, trackIndex == 0 ? 150 : t.pregap, 4);
            PutLe(b, extra + 4, t.sectors, 4);
            blockAt += 80;
        }
    }
    return b;
}

// Cue points, DAOX entries and the footer of a disc-at-once .nrg image whose
// data (every track's pregap and sectors, `stride` bytes each) come first.
// Track i's sectors lie at index1Offsets[i], its pregap right before them.
// Version 1 files name the same chunks CUES (absolute M:S:F addresses) and
// DAOI, with 32-bit offsets, and end in "NERO" and a 32-bit chunk offset.
inline std::vector<uint8_t> NrgChunks(const std::vector<Track>& tracks, const std::vector<uint32_t>& strides,
                                      const std::vector<uint64_t>& index1Offsets, const std::vector<uint8_t>& modeCodes,
                                      uint64_t chunkOffset, bool version1 = false) {
    const int wide = version1 ? 4 : 8;
    std::vector<uint8_t> out;
    auto chunk = [&](const char* tag, const std::vector<uint8_t>& body) {
        out.insert(out.end(), tag, tag + 4);
        std::vector<uint8_t> size;
        PutBe(size, 0, body.size(), 4);
        out.insert(out.end(), size.begin(), size.end());
        out.insert(out.end(), body.begin(), body.end());
    };
    size_t index = 0;
    for (int s = 1; s <= SessionCount(tracks); ++s) {
        std::vector<uint8_t> cue;
        auto point = [&](uint8_t ctlAdr, uint8_t track, uint8_t idx, int32_t lba) {
            const size_t at = cue.size();
            cue.resize(at + 8, 0);
            cue[at] = ctlAdr, cue[at + 1] = track, cue[at + 2] = idx;
            if (!version1) {
                PutBe(cue, at + 4, uint32_t(lba), 4);
                return;
            }
            // Version 1 keeps the absolute M:S:F, the 150 frames before block 0 counted.
            const uint32_t frames = uint32_t(lba + 150);
            cue[at + 5] = uint8_t(frames / 4500), cue[at + 6] = uint8_t(frames / 75 % 60), cue[at + 7] = uint8_t(frames % 75);
        };
        const size_t first = index;
        for (; index < tracks.size() && tracks[index].session == s; ++index) {
            const auto& t = tracks[index];
            const uint8_t ctl = t.data ? 0x41 : 0x01;
            if (index == first) point(ctl, 0, 0, int32_t(t.lba) - int32_t(t.pregap));
            point(ctl, Bcd(uint32_t(index + 1)), 0, int32_t(t.lba) - int32_t(t.pregap));
            point(ctl, Bcd(uint32_t(index + 1)), 1, int32_t(t.lba));
        }
        point(tracks[index - 1].data ? 0x41 : 0x01, 0xAA, 1, int32_t(SessionLeadOut(tracks, s)));
        chunk(version1 ? "CUES" : "CUEX", cue);
        std::vector<uint8_t> dao(22, 0);
        dao[20] = static_cast<uint8_t>(first + 1);
        dao[21] = static_cast<uint8_t>(index);
        for (size_t i = first; i < index; ++i) {
            const size_t at = dao.size();
            dao.resize(at + 18 + 3 * size_t(wide), 0);
            PutBe(dao, at + 12, strides[i], 2);
            dao[at + 14] = modeCodes[i];
            PutBe(dao, at + 18, index1Offsets[i] - uint64_t(tracks[i].pregap) * strides[i], wide);
            PutBe(dao, at + 18 + wide, index1Offsets[i], wide);
            PutBe(dao, at + 18 + 2 * wide, index1Offsets[i] + uint64_t(tracks[i].sectors) * strides[i], wide);
        }
        PutBe(dao, 0, dao.size() + 8, 4);
        chunk(version1 ? "DAOI" : "DAOX", dao);
    }
    chunk("END!", {});
    const char* tag = version1 ? "NERO" : "NER5";
    out.insert(out.end(), tag, tag + 4);
    std::vector<uint8_t> offset;
    PutBe(offset, 0, chunkOffset, wide);
    out.insert(out.end(), offset.begin(), offset.end());
    return out;
}

}  // namespace cdimages
