/*
 * Turns CUE sheet text into the sheet's files and tracks in one pass. ParseCueSheet cuts the text
 * into lines and hands each to Parser, which picks a handler by the first word; the handlers take
 * their arguments through a LineReader that walks the line once. Commands act on the file and
 * track added last, so order matters: FILE, then TRACK, then its INDEX lines. The flag haveIndex1
 * links the handlers and holds back the next file, track or session until the current track has
 * its start. The first error ends the parse and leaves what was read so far in the sheet.
 */
#include "optical/emulated/cue_sheet.h"

#include "byteio/sector_geometry.h"

#include <cctype>

namespace emulated {
namespace {

// Counted without the line ending; a line of exactly this length still passes.
constexpr size_t kMaxLineLength = 1024;

class LineReader {
public:
    explicit LineReader(std::string_view line) : line_(line) {}

    void SkipBlanks() {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    }
    // Trailing blanks are skipped first, so they do not count as an extra argument when a handler
    // refuses leftover text.
    bool AtEnd() {
        SkipBlanks();
        return pos_ >= line_.size();
    }
    // A blank-separated word, or a double-quoted string without its quotes.
    bool Word(std::string& out) {
        SkipBlanks();
        out.clear();
        if (pos_ >= line_.size()) return false;
        if (line_[pos_] == '"') {
            const size_t close = line_.find('"', pos_ + 1);
            if (close == std::string_view::npos) return false;
            out = line_.substr(pos_ + 1, close - pos_ - 1);
            // Reading goes on right behind the closing quote, so "my disc.bin" BINARY gives two
            // words and the blank stays in the name.
            pos_ = close + 1;
            return true;
        }
        while (pos_ < line_.size() && line_[pos_] != ' ' && line_[pos_] != '\t') out += line_[pos_++];
        return true;
    }

private:
    std::string_view line_;
    size_t pos_ = 0;
};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool ParseSmallNumber(const std::string& text, unsigned max, unsigned* value) {
    // Three digits keep the value at 999 or less, so the sum cannot overflow. Leading zeros count
    // too: 007 is 7, but 0007 is refused.
    if (text.empty() || text.size() > 3) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > max) return false;
    *value = v;
    return true;
}

// mm:ss:ff with seconds below 60 and frames below 75.
bool ParseMsf(const std::string& text, uint32_t* frames) {
    // Without a first colon the second search starts at npos and finds nothing; npos + 1 would
    // wrap to 0 and search the text again.
    const size_t a = text.find(':'), b = text.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return false;
    // The minutes may pass 99 for long files. 02:10:05 becomes (2 * 60 + 10) * 75 + 5 = 9755
    // frames.
    unsigned m = 0, s = 0, f = 0;
    if (!ParseSmallNumber(text.substr(0, a), 999, &m) || !ParseSmallNumber(text.substr(a + 1, b - a - 1), 59, &s) ||
        !ParseSmallNumber(text.substr(b + 1), 74, &f))
        return false;
    *frames = (m * 60 + s) * 75 + f;
    return true;
}

// The references make results and messages land directly in the caller's objects. haveIndex1
// starts true, though no track exists yet, so that the first FILE and TRACK pass their check.
struct Parser {
    CueSheet& sheet;
    std::string& error;
    uint8_t session = 1;
    bool haveIndex1 = true;  // of the current track

    bool Fail(size_t lineNumber, const std::string& why) {
        error = "cue sheet line " + std::to_string(lineNumber) + ": " + why;
        return false;
    }

    bool Line(size_t n, std::string_view text) {
        LineReader in(text);
        std::string word;
        if (!in.Word(word)) return true;  // blank line
        const std::string key = Upper(word);
        if (key == "FILE") return File(n, in);
        if (key == "TRACK") return Track(n, in);
        if (key == "INDEX") return Index(n, in);
        if (key == "PREGAP") return Pregap(n, in);
        if (key == "REM") return Remark(n, in);
        if (key == "TITLE" || key == "PERFORMER" || key == "SONGWRITER" || key == "CATALOG" || key == "ISRC" ||
            key == "FLAGS" || key == "CDTEXTFILE")
            return true;
        return Fail(n, "unsupported command " + word);
    }

    bool File(size_t n, LineReader& in) {
        std::string name, type;
        if (!in.Word(name) || name.empty() || !in.Word(type) || !in.AtEnd()) return Fail(n, "malformed FILE");
        if (Upper(type) != "BINARY") return Fail(n, "only BINARY files are supported");
        if (sheet.files.size() >= kCueMaxFiles) return Fail(n, "too many files");
        // A track keeps the number of its file, and its index times count from that file's start,
        // so a new file may not come between TRACK and its INDEX 01.
        if (!haveIndex1) return Fail(n, "track without INDEX 01");
        sheet.files.push_back(name);
        return true;
    }

    bool Track(size_t n, LineReader& in) {
        std::string number, mode;
        unsigned value = 0;
        if (!in.Word(number) || !ParseSmallNumber(number, kCueMaxTrack, &value) || value == 0 || !in.Word(mode) ||
            !in.AtEnd())
            return Fail(n, "malformed TRACK");
        if (sheet.files.empty()) return Fail(n, "TRACK before FILE");
        if (!haveIndex1) return Fail(n, "track without INDEX 01");
        // Numbering runs on across files and sessions; neither starts it again at 1.
        const unsigned expected = sheet.tracks.empty() ? 1 : sheet.tracks.back().number + 1u;
        if (value != expected) return Fail(n, "tracks must be numbered 1, 2, 3 ...");
        CueTrack track;
        track.number = static_cast<uint8_t>(value);
        track.session = session;
        track.file = static_cast<uint32_t>(sheet.files.size() - 1);
        const std::string m = Upper(mode);
        if (m == "MODE1/2048") {
            track.kind = TrackKind::Mode1;
            track.stride = kUserDataSize;
        } else if (m == "MODE1/2352") {
            track.kind = TrackKind::Mode1;
            track.stride = kRawSectorSize;
        } else if (m == "MODE2/2352") {
            track.kind = TrackKind::Mode2;
            track.stride = kRawSectorSize;
        } else if (m == "AUDIO") {
            track.kind = TrackKind::Audio;
            track.stride = kRawSectorSize;
        } else {
            return Fail(n, "unsupported track mode " + mode);
        }
        sheet.tracks.push_back(track);
        haveIndex1 = false;
        return true;
    }

    bool Index(size_t n, LineReader& in) {
        std::string number, time;
        unsigned index = 0;
        uint32_t frames = 0;
        if (!in.Word(number) || !ParseSmallNumber(number, 99, &index) || !in.Word(time) || !ParseMsf(time, &frames) ||
            !in.AtEnd())
            return Fail(n, "malformed INDEX");
        if (sheet.tracks.empty()) return Fail(n, "INDEX before TRACK");
        CueTrack& track = sheet.tracks.back();
        if (index == 0) {
            if (haveIndex1 || track.hasIndex0) return Fail(n, "INDEX 00 out of order");
            track.hasIndex0 = true;
            track.index0 = frames;
        } else if (index == 1) {
            // INDEX 00 is optional, and equal times are allowed. With INDEX 00 at 9000 frames,
            // INDEX 01 may be 9000 or later, but not 8999.
            if (haveIndex1 || (track.hasIndex0 && frames < track.index0)) return Fail(n, "INDEX 01 out of order");
            track.index1 = frames;
            haveIndex1 = true;
        } else if (!haveIndex1) {
            // Higher indexes are checked for form and place and then dropped, since a track stores
            // only its first two.
            return Fail(n, "INDEX beyond 01 before INDEX 01");
        }
        return true;
    }

    bool Pregap(size_t n, LineReader& in) {
        std::string time;
        uint32_t frames = 0;
        if (!in.Word(time) || !ParseMsf(time, &frames) || !in.AtEnd()) return Fail(n, "malformed PREGAP");
        if (sheet.tracks.empty() || haveIndex1) return Fail(n, "PREGAP must follow TRACK");
        sheet.tracks.back().pregap = frames;
        return true;
    }

    bool Remark(size_t n, LineReader& in) {
        std::string word, number;
        if (!in.Word(word) || Upper(word) != "SESSION") return true;
        unsigned value = 0;
        if (!in.Word(number) || !ParseSmallNumber(number, kCueMaxSession, &value) || !in.AtEnd())
            return Fail(n, "malformed REM SESSION");
        // Repeating the current number changes nothing, and otherwise it may only go up by one: in
        // session 1, the numbers 1 and 2 pass and 3 fails.
        if (value != session && value != session + 1u) return Fail(n, "sessions must be numbered 1, 2 ...");
        if (value != session && !sheet.tracks.empty() && !haveIndex1) return Fail(n, "track without INDEX 01");
        if (value != session && sheet.tracks.empty()) return Fail(n, "the first session must be session 1");
        session = static_cast<uint8_t>(value);
        return true;
    }
};

}  // namespace

bool ParseCueSheet(std::string_view text, CueSheet& sheet, std::string& error) {
    sheet = CueSheet{};
    error.clear();
    if (text.size() > kCueMaxBytes) {
        error = "cue sheet too large";
        return false;
    }
    // A UTF-8 byte order mark would otherwise stick to the first command word and make it
    // unsupported.
    if (text.size() >= 3 && static_cast<uint8_t>(text[0]) == 0xEF && static_cast<uint8_t>(text[1]) == 0xBB &&
        static_cast<uint8_t>(text[2]) == 0xBF)
        text.remove_prefix(3);
    Parser parser{sheet, error};
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline must use up the rest; end + 1 would wrap to 0 there and
        // the loop would never finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineLength) return parser.Fail(lineNumber, "line too long");
        if (line.find('\0') != std::string_view::npos) return parser.Fail(lineNumber, "NUL byte");
        if (!parser.Line(lineNumber, line)) return false;
    }
    if (sheet.tracks.empty()) {
        error = "cue sheet without tracks";
        return false;
    }
    // The handlers notice a missing INDEX 01 only when a later command arrives, so the last track
    // needs its own check here.
    if (!parser.haveIndex1) return parser.Fail(lineNumber, "last track without INDEX 01");
    return true;
}

}  // namespace emulated
