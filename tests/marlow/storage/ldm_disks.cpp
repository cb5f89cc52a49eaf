/*
 * Builds the images of a dynamic disk group in memory and writes them to files. WriteGroup drives
 * it: it names the disks, lays each volume's bytes into the buffers with PlaceVolume, encodes the
 * group once through Records, Blocks and Vmdb, and copies that same database to every disk beside
 * a private header of the disk's own. Numbers in the database are big-endian, those in the MBR
 * little-endian. A Geometry decides where data and database lie, so the same group can be written
 * in MBR or GPT form.
 */
#include "tests/marlow/storage/ldm_disks.h"

#include <cctype>
#include <cstring>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace ldmtest {
namespace {

// Where the data and the database lie: an MBR disk keeps the database in
// its last MiB; a GPT disk in its metadata partition, data in the next one.
struct Geometry {
    int64_t dataStart;
    int64_t dataSize;
    int64_t configStart;
};
constexpr Geometry kMbr{kDataStart, kDiskSectors - kConfigSectors - kDataStart, kDiskSectors - kConfigSectors};
// The last 34 sectors stay out of the data so that the backup partition table fits; data covers
// 4096 to 32733, the database 2048 to 4095.
constexpr Geometry kGpt{kGptDataStart, kDiskSectors - 34 - kGptDataStart, kGptDataStart - kConfigSectors};
constexpr size_t kVmdbSector = 17;
constexpr size_t kBlock = 128;
constexpr size_t kBlockData = 112;

// Writes the low n bytes of v, highest first: 300 in four bytes is 00 00 01 2C. Nothing checks the
// range, so b must already reach at + n.
void Be(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
void Text(Bytes& b, size_t at, const std::string& t) { std::memcpy(b.data() + at, t.data(), t.size()); }

// A record body: variable numbers and strings as the database stores them.
struct Body {
    Bytes b;
    // A length byte, then just as many bytes as the value needs: 300 becomes 02 01 2C, and zero is
    // a lone 00.
    Body& Num(uint64_t v) {
        int n = 0;
        for (uint64_t x = v; x; x >>= 8) ++n;
        b.push_back(static_cast<uint8_t>(n));
        for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The length is one byte, so a string may hold at most 255 characters.
    Body& Str(const std::string& s) {
        b.push_back(static_cast<uint8_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Body& Zero(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Body& Byte(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Body& Fixed(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
};

struct Record {
    uint8_t type;
    uint8_t flags;
    Bytes body;
    int fragmentOrder = 0;  // 1: blocks written as 0, 2, 1
};

// Blocks of the records, in slot order, numbered from slot 4.
Bytes Blocks(const std::vector<Record>& records, uint32_t& lastSlot) {
    Bytes out;
    // The VMDB sector fills slots 0 to 3 (512 / 128 = 4), so the first block is slot 4.
    uint32_t slot = 4;
    uint32_t id = 1;
    for (const Record& r : records) {
        // The record's own 8-byte header, with flags, type and body length, comes first in the
        // joined bytes, so only block 0 carries it.
        Bytes whole(8, 0);
        whole[2] = r.flags;
        whole[3] = r.type;
        Be(whole, 4, r.body.size(), 4);
        whole.insert(whole.end(), r.body.begin(), r.body.end());
        // Rounds up: a text-form disk record with the 200-letter name has a 253-byte body, 261
        // with its header, and takes three blocks.
        const size_t count = (whole.size() + kBlockData - 1) / kBlockData;
        std::vector<size_t> order;
        for (size_t k = 0; k < count; ++k) order.push_back(k);
        if (r.fragmentOrder == 1 && count == 3) order = {0, 2, 1};
        for (size_t k : order) {
            Bytes block(kBlock, 0);
            Text(block, 0, "VBLK");
            // The slot follows the order of writing while k numbers the piece, so a reader has to
            // join pieces by id and k.
            Be(block, 4, slot++, 4);
            Be(block, 8, id, 4);
            Be(block, 12, k, 2);
            Be(block, 14, count, 2);
            const size_t from = k * kBlockData;
            std::memcpy(block.data() + 16, whole.data() + from, std::min(kBlockData, whole.size() - from));
            out.insert(out.end(), block.begin(), block.end());
        }
        ++id;
    }
    lastSlot = slot - 1;
    return out;
}

// Object ids come from one counter across all record kinds, and children name their parents by
// these ids. counts must arrive zeroed; it collects volumes, components, partitions and disks, in
// the order Vmdb stores them. The standard set gives 5, 6, 11 and 3.
std::vector<Record> Records(const Group& g, uint32_t counts[4]) {
    std::vector<Record> r;
    uint64_t nextId = 1;
    const uint64_t groupId = nextId++;
    r.push_back({0x35, 0, Body().Num(groupId).Str(g.name).Str(g.guid).Zero(12).b});
    std::vector<uint64_t> diskIds;
    for (size_t d = 0; d < g.diskGuids.size(); ++d) {
        diskIds.push_back(nextId++);
        // The last disk's record has a long name: it takes three blocks, middle one last.
        const std::string name = d + 1 == g.diskGuids.size() ? std::string(200, 'D') : "Disk" + std::to_string(d + 1);
        Body disk;
        disk.Num(diskIds.back()).Str(name);
        if (g.binaryDiskIds) {
            for (size_t i = 0; i < g.diskGuids[d].size(); i += 2) {
                if (g.diskGuids[d][i] == '-') ++i;
                disk.Byte(static_cast<uint8_t>(std::stoi(g.diskGuids[d].substr(i, 2), nullptr, 16)));
            }
            disk.Zero(16 + 3 + 2 + 8);
        } else {
            disk.Str(g.diskGuids[d]).Str("").Zero(12);
        }
        r.push_back({static_cast<uint8_t>(g.binaryDiskIds ? 0x44 : 0x34), 0, disk.b, d + 1 == g.diskGuids.size() ? 1 : 0});
        ++counts[3];
    }
    for (const Volume& v : g.volumes) {
        const uint64_t volumeId = nextId++;
        // A mirror is two components holding one part each; the other kinds keep all parts in one
        // component.
        const int components = v.kind == 4 ? 2 : 1;
        Body vol;
        vol.Num(volumeId).Str(v.name).Str(v.kind == 7 ? "raid5" : "gen").Str("").Zero(14);
        vol.Byte(v.kind == 7 ? 4 : 3).Byte(0).Byte(1).Zero(3).Byte(0).Num(components).Zero(16).Num(v.size).Zero(4);
        vol.Byte(0x07).Zero(16);
        if (!v.hint.empty()) vol.Str(v.hint);
        // Flag 0x02 announces the optional hint string at the end of the body, so both must be
        // present or absent together.
        r.push_back({0x51, static_cast<uint8_t>(v.hint.empty() ? 0 : 0x02), vol.b});
        ++counts[0];
        for (int c = 0; c < components; ++c) {
            const uint64_t componentId = nextId++;
            std::vector<Part> parts;
            // The reference matters: the part's index is taken from its address in v.parts, which
            // a copy would not have.
            for (const Part& p : v.parts)
                if (components == 1 || &p - v.parts.data() == c) parts.push_back(p);
            const bool striped = v.kind == 3 || v.kind == 7;
            Body comp;
            comp.Num(componentId).Str(v.name + "-0" + std::to_string(c + 1)).Str("ACTIVE");
            comp.Byte(v.kind == 3 ? 1 : v.kind == 7 ? 3 : 2).Zero(4).Num(parts.size()).Zero(16).Num(volumeId).Zero(1);
            if (striped) comp.Num(static_cast<uint64_t>(v.chunk)).Num(parts.size());
            r.push_back({0x32, static_cast<uint8_t>(striped ? 0x10 : 0), comp.b});
            ++counts[1];
            std::vector<Record> partRecords;
            for (const Part& p : parts) {
                Body part;
                part.Num(nextId++).Str("Disk" + std::to_string(p.disk + 1) + "-" + v.name).Zero(4 + 8);
                part.Fixed(static_cast<uint64_t>(p.start), 8).Fixed(static_cast<uint64_t>(p.offset), 8);
                part.Num(static_cast<uint64_t>(p.size)).Num(componentId).Num(diskIds[static_cast<size_t>(p.disk)]).Num(static_cast<uint64_t>(p.index));
                partRecords.push_back({0x33, 0x08, part.b});
                ++counts[2];
            }
            r.insert(r.end(), partRecords.begin(), partRecords.end());
        }
    }
    return r;
}

Bytes PrivateHeader(const Group& g, size_t disk, const Geometry& geo) {
    Bytes ph(512, 0);
    Text(ph, 0, "PRIVHEAD");
    Be(ph, 12, 2, 2);
    Be(ph, 14, 12, 2);
    std::string id = g.diskGuids[disk];
    if (g.binaryDiskIds)
        for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Text(ph, 0x30, id);
    Text(ph, 0x70, "5f4a0b3c-1111-4222-8333-444455556666");
    Text(ph, 0xB0, g.guid);
    Text(ph, 0xF0, g.name);
    Be(ph, 0x11B, static_cast<uint64_t>(geo.dataStart), 8);
    Be(ph, 0x123, static_cast<uint64_t>(geo.dataSize), 8);
    Be(ph, 0x12B, static_cast<uint64_t>(geo.configStart), 8);
    Be(ph, 0x133, kConfigSectors, 8);
    Be(ph, 0x13B, 2, 8);
    Be(ph, 0x143, 1, 8);
    Be(ph, 0x14B, 1, 4);
    Be(ph, 0x14F, 1, 4);
    Be(ph, 0x153, 1472, 8);
    Be(ph, 0x15B, 224, 8);
    return ph;
}

// Positions count from the start of the database area: config fills 17 to 1488, the log 1489 to
// 1712, which ends before the header copy at 1856.
Bytes Toc() {
    Bytes t(512, 0);
    Text(t, 0, "TOCBLOCK");
    Be(t, 8, 1, 4);
    Be(t, 16, 1, 4);
    Text(t, 36, "config");
    Be(t, 46, kVmdbSector, 8);
    Be(t, 54, 1472, 8);
    Text(t, 70, "log");
    Be(t, 80, kVmdbSector + 1472, 8);
    Be(t, 88, 224, 8);
    return t;
}

Bytes Vmdb(const Group& g, uint32_t lastSlot, const uint32_t counts[4]) {
    Bytes v(512, 0);
    Text(v, 0, "VMDB");
    Be(v, 4, lastSlot, 4);
    Be(v, 8, kBlock, 4);
    Be(v, 12, 512, 4);
    Be(v, 18, 4, 2);
    Be(v, 20, 10, 2);
    Text(v, 22, g.name);
    Text(v, 53, g.guid);
    Be(v, 117, 10, 8);
    Be(v, 125, 10, 8);
    for (int i = 0; i < 4; ++i) Be(v, 133 + 4 * static_cast<size_t>(i), counts[i], 4);
    return v;
}

// Where each volume sector lies: the test's own reading of each layout.
void PlaceVolume(const Volume& v, size_t index, std::vector<Bytes>& disks, const Geometry& geo) {
    // sector counts from the start of the part. On an MBR disk, sector 0 of a part with start 4096
    // goes to disk sector 63 + 4096 = 4159.
    const auto put = [&](const Part& p, int64_t sector, const uint8_t* bytes) {
        const size_t at = static_cast<size_t>((geo.dataStart + p.start + sector) * 512);
        std::memcpy(disks[static_cast<size_t>(p.disk)].data() + at, bytes, 512);
    };
    Bytes sector(512);
    const auto fill = [&](int64_t s) {
        for (size_t k = 0; k < 512; ++k) {
            const uint64_t at = static_cast<uint64_t>(s) * 512 + k;
            if (v.bytes.empty()) sector[k] = VolumeByte(index, at);
            else sector[k] = at < v.bytes.size() ? v.bytes[at] : 0;
        }
    };
    const int64_t n = static_cast<int64_t>(v.parts.size());
    for (int64_t s = 0; s < v.size; ++s) {
        fill(s);
        if (v.kind == 1 || v.kind == 2) {
            // Each part claims its own range of volume sectors, so the parts may come in any
            // order: sector 1024 of Volume2 goes to sector 0 of the part on disk 1.
            for (const Part& p : v.parts)
                if (s >= p.offset && s < p.offset + p.size) put(p, s - p.offset, sector.data());
        } else if (v.kind == 4) {
            for (const Part& p : v.parts) put(p, s, sector.data());
        } else if (v.kind == 3) {
            // With chunk 128 and three columns, sector 500 is in chunk 3: column 0, second row, at
            // 128 + 116 = 244 within the part.
            const int64_t c = s / v.chunk;
            put(v.parts[static_cast<size_t>(c % n)], (c / n) * v.chunk + s % v.chunk, sector.data());
        }
    }
    if (v.kind != 7) return;
    // RAID 5: parity backwards from the last column, data continuing after it.
    const int64_t rows = v.size / v.chunk / (n - 1);
    for (int64_t row = 0; row < rows; ++row) {
        // With three columns, rows 0, 1, 2 and 3 put parity in columns 2, 1, 0 and 2.
        const int64_t parity = (n - 1) - row % n;
        for (int64_t k = 0; k < v.chunk; ++k) {
            Bytes x(512, 0);
            for (int64_t d = 0; d < n - 1; ++d) {
                const int64_t s = (row * (n - 1) + d) * v.chunk + k;
                fill(s);
                // Row 1 has parity in column 1, so its two data chunks go to columns 2 and 0, in
                // that order.
                put(v.parts[static_cast<size_t>((parity + 1 + d) % n)], row * v.chunk + k, sector.data());
                for (size_t b = 0; b < 512; ++b) x[b] ^= sector[b];
            }
            put(v.parts[static_cast<size_t>(parity)], row * v.chunk + k, x.data());
        }
    }
}

}  // namespace

uint8_t VolumeByte(size_t volume, uint64_t offset) {
    // The sector term sets neighbouring sectors apart: 131 * 512 is a multiple of 256, so without
    // it each sector of a volume would look the same. For volume 0, offset 0 gives 1 and offset
    // 512 gives 8.
    return static_cast<uint8_t>(offset * 131 + (offset >> 9) * 7 + volume * 53 + 1);
}

// Tests address these by position, and that index also goes into VolumeByte, so the order must
// hold. Parts on one disk must not overlap: on disk 0 they start at 0, 2048, 3072 and 4096 and end
// at 5120.
std::vector<Volume> StandardVolumes() {
    return {
        {"Volume1", "E:", 1, 2048, 0, {{0, 0, 0, 2048, 0}}},
        // The spanned volume's later piece comes first in the database.
        {"Volume2", "F:", 2, 2560, 0, {{1, 0, 1024, 1536, 1}, {0, 2048, 0, 1024, 0}}},
        {"Stripe1", "", 3, 3072, 128, {{0, 3072, 0, 1024, 0}, {1, 1536, 0, 1024, 1}, {2, 0, 0, 1024, 2}}},
        {"Volume3", "G:", 4, 1024, 0, {{1, 2560, 0, 1024, 0}, {2, 1024, 0, 1024, 0}}},
        {"Raid1", "H:", 7, 2048, 128, {{0, 4096, 0, 1024, 0}, {1, 3584, 0, 1024, 1}, {2, 2048, 0, 1024, 2}}},
    };
}

std::vector<uint8_t> DatabaseBytes(const Group& group) {
    uint32_t counts[4] = {0, 0, 0, 0};
    uint32_t last = 0;
    // Records must run first to fill counts, then Blocks to set last; Vmdb needs both.
    const Bytes blocks = Blocks(Records(group, counts), last);
    Bytes out = Vmdb(group, last, counts);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// Replaces group.disks and group.diskGuids with its own. The identifiers end in a single digit, so
// at most nine disks keep the 36-character form. False means sgdisk failed, with the images
// written so far left in dir.
bool WriteGroup(Group& group, const fs::path& dir, int diskCount, bool gpt) {
    const Geometry& geo = gpt ? kGpt : kMbr;
    group.disks.clear();
    group.diskGuids.clear();
    for (int d = 0; d < diskCount; ++d)
        group.diskGuids.push_back("0c1d2e3f-4a5b-4c6d-8e7f-00000000000" + std::to_string(d + 1));
    std::vector<Bytes> disks(static_cast<size_t>(diskCount), Bytes(static_cast<size_t>(kDiskSectors * 512), 0));
    for (size_t v = 0; v < group.volumes.size(); ++v) PlaceVolume(group.volumes[v], v, disks, geo);
    const Bytes database = DatabaseBytes(group);
    for (size_t d = 0; d < disks.size(); ++d) {
        Bytes& b = disks[d];
        if (!gpt) {
            // One partition of type 0x42 over the whole disk after track 0.
            b[446 + 4] = 0x42;
            for (int i = 0; i < 4; ++i) b[446 + 8 + i] = static_cast<uint8_t>(kDataStart >> (8 * i));
            const uint64_t size = static_cast<uint64_t>(kDiskSectors - kDataStart);
            for (int i = 0; i < 4; ++i) b[446 + 12 + i] = static_cast<uint8_t>(size >> (8 * i));
            b[510] = 0x55;
            b[511] = 0xAA;
        }
        const Bytes ph = PrivateHeader(group, d, geo);
        const auto at = [&](int64_t sector) { return b.data() + static_cast<size_t>(sector * 512); };
        // On a GPT disk sector 6 belongs to the partition table, so this copy is for MBR alone.
        if (!gpt) std::memcpy(at(6), ph.data(), 512);
        std::memcpy(at(geo.configStart + 1856), ph.data(), 512);
        std::memcpy(at(geo.configStart + kConfigSectors - 1), ph.data(), 512);
        const Bytes toc = Toc();
        std::memcpy(at(geo.configStart + 1), toc.data(), 512);
        std::memcpy(at(geo.configStart + 2), toc.data(), 512);
        std::memcpy(at(geo.configStart + static_cast<int64_t>(kVmdbSector)), database.data(), database.size());
        group.disks.push_back(dir / ("dyn" + std::to_string(d) + ".img"));
        testsupport::WriteFileBytes(group.disks.back(), b);
        if (gpt) {
            const std::string q = testsupport::ShellQuote(group.disks.back().string());
            // With -a 1 nothing is rounded to an alignment, so the partitions start at exactly the
            // sectors the headers name.
            const auto r = testsupport::RunCommand(
                "sgdisk -a 1 -n 1:" + std::to_string(geo.configStart) + ":" + std::to_string(geo.dataStart - 1) +
                " -t 1:4201 -n 2:" + std::to_string(geo.dataStart) + ":" +
                std::to_string(geo.dataStart + geo.dataSize - 1) + " -t 2:4200 " + q + " >/dev/null");
            if (r.status != 0) return false;
        }
    }
    return true;
}

}  // namespace ldmtest
