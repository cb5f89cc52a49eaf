/*
 * Turns a CCD control file into a list of disc entries and tracks laid out over the image file
 * beside it. ReadCcdDescriptor feeds the lines one by one to CcdParser, whose current section
 * decides how a key is understood and which entry it changes. Only when all lines are read are the
 * pregaps settled, the image file found and its size taken, because LayTracks needs all three to
 * work out lengths and offsets. The first line or check that fails ends the reading, and
 * CorvinCCDImageFile::Open passes on only a complete descriptor.
 */
#include "containers/ccd_file.h"

#include "common/token_parse.h"
#include "containers/descriptor_text.h"
#include "containers/image_factory.h"

namespace {

// Lines under None (before the first heading) and Other (an unknown heading) are ignored.
enum class Section { None, Disc, Entry, Track, Other };

// Fills the caller's vector through a reference, so that vector must outlive the parser. The
// current track is held as an index because the vector may move its elements as it grows.
struct CcdParser {
    TrackRules rules;
    std::vector<_CORVIN_TRACK_STRUCTURE>& entries;
    Section section = Section::None;
    // While this is 0, before a Disc section has set it, every Entry heading is refused.
    uint32_t tocEntries = 0;
    int track = -1;  // entry the Track section describes
    uint32_t session = 0;
    uint32_t lastTrack = 0;

    // Continuity of a finished entry: sessions go up by at most one, tracks
    // are numbered on over the whole file.
    bool CheckEntry(const _CORVIN_TRACK_STRUCTURE& e) {
        // session starts at 0, so the first entry must belong to session 1. Sessions 1, 1, 2 pass;
        // 1, 3 or 2, 1 fail.
        if (e.session == session + 1 && e.session <= kMaxSessionNumber) session = e.session;
        else if (e.session != session || session == 0) return false;
        if (e.IsTrack()) {
            // The first track must be number 1, and a new session does not restart the count.
            if (e.point != lastTrack + 1) return false;
            lastTrack = e.point;
        }
        return true;
    }

    bool SectionLine(std::string_view line, int at) {
        ++at;  // '['
        const std::string name = ReadWord(line, at);
        track = -1;
        if (SameText(name, "Disc")) {
            section = Section::Disc;
        } else if (SameText(name, "Entry")) {
            uint32_t n = 0;
            // Entries must be numbered 0, 1, 2 and so on in file order, so none can be repeated or
            // left out.
            if (!ParseDecOrHex(ReadWord(line, at), n) || n != entries.size() || n >= tocEntries) return false;
            // The previous entry is complete only now that its keys have been read; the last one
            // has no heading after it and is checked in ReadCcdDescriptor.
            if (!entries.empty() && !CheckEntry(entries.back())) return false;
            entries.emplace_back().pregap = kPregapUnstated;
            section = Section::Entry;
        } else if (SameText(name, "Track")) {
            uint32_t n = 0;
            if (!ParseDecOrHex(ReadWord(line, at), n) || n < 1 || n > kMaxTrackNumber) return false;
            // Searches the entries read so far, so a Track section must come after the Entry
            // section of its track.
            track = FindTrackEntry(entries, static_cast<uint8_t>(n), 0);
            if (track < 0) return false;
            section = Section::Track;
        } else {
            section = Section::Other;
        }
        return true;
    }

    // "=" and the number after it.
    static bool Value(std::string_view line, int at, uint32_t& value) {
        SkipBlanks(line, at);
        if (static_cast<size_t>(at) >= line.size() || line[static_cast<size_t>(at)] != '=') return false;
        return ParseDecOrHex(line.substr(static_cast<size_t>(at) + 1), value);
    }

    bool EntryKey(const std::string& key, std::string_view line, int at) {
        struct Field {
            const char* key;
            uint8_t _CORVIN_TRACK_STRUCTURE::* field;
        };
        static constexpr Field kFields[] = {
            {"Session", &_CORVIN_TRACK_STRUCTURE::session}, {"Point", &_CORVIN_TRACK_STRUCTURE::point},
            {"TrackNo", &_CORVIN_TRACK_STRUCTURE::tno},     {"AMin", &_CORVIN_TRACK_STRUCTURE::amin},
            {"ASec", &_CORVIN_TRACK_STRUCTURE::asec},       {"AFrame", &_CORVIN_TRACK_STRUCTURE::aframe},
            {"Zero", &_CORVIN_TRACK_STRUCTURE::pminExtension}, {"PMin", &_CORVIN_TRACK_STRUCTURE::pmin},
            {"PSec", &_CORVIN_TRACK_STRUCTURE::psec},       {"PFrame", &_CORVIN_TRACK_STRUCTURE::pframe},
        };
        // The list cannot be empty here: the Entry section begins only after an entry was added.
        auto& e = entries.back();
        uint32_t v = 0;
        const bool adr = SameText(key, "ADR"), control = SameText(key, "Control");
        if (adr || control) {
            if (!Value(line, at, v)) return false;
            // The two keys share one byte, and each keeps the other's half, so their order does
            // not matter: ADR 1 and Control 4 give 0x14.
            e.adrControl = adr ? static_cast<uint8_t>((e.adrControl & 0x0F) | (v << 4))
                               : static_cast<uint8_t>((e.adrControl & 0xF0) | (v & 0x0F));
            return true;
        }
        // A key missing from the table is passed over without a look at its value; the others
        // store its low 8 bits.
        for (const Field& f : kFields) {
            if (!SameText(key, f.key)) continue;
            if (!Value(line, at, v)) return false;
            e.*f.field = static_cast<uint8_t>(v);
        }
        return true;
    }

    bool TrackKey(const std::string& key, std::string_view line, int at) {
        auto& e = entries[static_cast<size_t>(track)];
        uint32_t v = 0;
        if (SameText(key, "MODE")) {
            if (!Value(line, at, v)) return false;
            e.mode = v == 1 || v == 2 ? static_cast<uint8_t>(v) : kModeAudio;
        } else if (SameText(key, "INDEX") && rules == TrackRules::Image) {
            uint32_t index = 0;
            if (!ParseDecOrHex(ReadWord(line, at), index) || !Value(line, at, v)) return false;
            // Other index numbers must still be well formed, but they are not kept.
            if (index != 0) return true;
            const int64_t startLba = int64_t{TocEntryFrames(e)} - kLbaZeroFrames;
            // The number is taken as signed, since positions before sector 0 are negative:
            // 0xFFFFFF6A is -150.
            const int64_t lba = static_cast<int32_t>(v);
            // An index 0 after the track's start or before the disc's first
            // frame places nothing.
            if (lba > startLba || lba < -int64_t{kLbaZeroFrames}) return false;
            if (startLba - lba > UINT32_MAX / 2) return false;
            // With the track starting at 1000 and index 0 at 850, the pregap is 150.
            e.pregap = static_cast<uint32_t>(startLba - lba);
        }
        return true;
    }

    bool Line(std::string_view line) {
        int at = 0;
        SkipBlanks(line, at);
        if (static_cast<size_t>(at) >= line.size()) return true;
        if (line[static_cast<size_t>(at)] == '[') return SectionLine(line, at);
        const std::string key = ReadWord(line, at);
        switch (section) {
        case Section::Disc:
            if (SameText(key, "TocEntries")) return Value(line, at, tocEntries);
            return true;
        case Section::Entry: return EntryKey(key, line, at);
        case Section::Track: return TrackKey(key, line, at);
        default: return true;
        }
    }
};

// Lengths, file offsets and sector descriptions of the tracks.
bool LayTracks(std::vector<_CORVIN_TRACK_STRUCTURE>& entries, uint64_t dataSize, TrackRules rules) {
    // A lead-out entry may stand before or after its session's tracks, so the length of a
    // session's last track is set only when the session changes or the list ends.
    uint32_t session = 0, leadOut = 0;
    int last = -1;
    auto closeSession = [&] {
        if (last < 0) return true;
        auto& t = entries[static_cast<size_t>(last)];
        // Without a lead-out entry leadOut is still 0, so a session that has tracks but no
        // lead-out fails here.
        if (t.start >= leadOut) return false;
        t.length = leadOut - t.start;
        return true;
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        if (e.session != session && session != 0) {
            if (!closeSession()) return false;
            // Cleared so that the old lead-out cannot end a track of the next session.
            leadOut = 0;
            last = -1;
        }
        session = e.session;
        if (e.point == kPointLeadOut) {
            leadOut = TocEntryFrames(e);
        } else if (e.IsTrack()) {
            const uint32_t start = TocEntryFrames(e);
            // An earlier start would make the unsigned subtraction for fileOffset wrap.
            if (start < kLbaZeroFrames) return false;
            e.start = start;
            if (last >= 0) {
                auto& prev = entries[static_cast<size_t>(last)];
                // Under the Image rules the pregap belongs to the track it leads into. With tracks
                // at 150 and 10000 and a pregap of 150, the first is 9700 sectors long, otherwise
                // 9850. Signed 64-bit arithmetic lets a pregap larger than the start turn negative
                // and be refused below.
                const int64_t end = rules == TrackRules::Image ? int64_t{start} - e.pregap : int64_t{start};
                if (int64_t{prev.start} >= end) return false;
                prev.length = static_cast<uint32_t>(end - prev.start);
            }
            e.fileOffset = uint64_t{start - kLbaZeroFrames} * kRawSectorSize;
            if (e.fileOffset >= dataSize) return false;
            e.mainSize = kRawSectorSize;
            if (!DescribeTrackSectors(e)) return false;
            last = static_cast<int>(i);
        }
    }
    // No later entry closes the last session, so it is done here.
    return closeSession();
}

}  // namespace

bool ReadCcdDescriptor(const std::string& path, TrackRules rules, TrackDescriptor& out) {
    out = {};
    std::string text;
    std::vector<std::string_view> lines;
    if (!ReadDescriptorFile(path, text) || !SplitDescriptorLines(text, lines)) return false;
    CcdParser parser{rules, out.entries};
    for (std::string_view line : lines)
        if (!parser.Line(line)) return false;
    if (out.entries.empty() || !parser.CheckEntry(out.entries.back())) return false;
    SettlePregaps(out.entries);
    // The image beside the control file, whatever the case of its name.
    out.dataPath = CompanionDataFileName(path);
    if (out.dataPath.empty()) out.dataPath = ReplaceExtension(path, ".img");
    uint64_t dataSize = 0;
    // The order matters: RegularFileSize fills dataSize, which LayTracks checks every track's
    // offset against.
    return out.dataPath.size() < kMaxHostPath && RegularFileSize(out.dataPath, dataSize) &&
           LayTracks(out.entries, dataSize, rules);
}

bool CorvinCCDImageFile::Open(const char* path, const char*) {
    // Comes before any check, so a failed call, even one with a null path, has already closed the
    // earlier image. The mode is not looked at.
    if (IsOpen()) Close();
    TrackDescriptor descriptor;
    return path && ReadCcdDescriptor(path, TrackRules::Image, descriptor) && OpenDescriptor(descriptor, path);
}
