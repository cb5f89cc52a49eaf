/*
 * Helpers for turning a descriptor file into lines and fields and for finding the data file it
 * refers to. A reader typically loads the text under a size cap, splits it into lines, then parses
 * each line with a position that the word and time functions move forward. File access goes
 * through one check for regular files, and no state is kept between calls.
 */
#include "containers/descriptor_text.h"

#include <strings.h>
#include <sys/stat.h>

#include "common/token_parse.h"
#include "byteio/raw_file.h"

namespace {

// Minutes of a CD time: far beyond any disc, small enough that the frames
// of a time and the sums made of them stay inside 32 bits.
constexpr uint32_t kMaxTimeMinutes = 9999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ReadTimeField(std::string_view line, int& position, uint32_t limit, uint32_t& value) {
    SkipBlanks(line, position);
    const std::string word = ReadWord(line, position);
    // Six digits at most keep the value at or below 999999, so the sum below cannot overflow
    // before the limit is tested.
    if (word.empty() || word.size() > 6) return false;
    value = 0;
    for (char c : word) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value <= limit;
}

bool ReadColon(std::string_view line, int& position) {
    // Blanks in front of the colon are skipped here, those behind it by the next time field.
    SkipBlanks(line, position);
    if (position < 0 || static_cast<size_t>(position) >= line.size() || line[static_cast<size_t>(position)] != ':')
        return false;
    ++position;
    return true;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CorvinRAWFile* OpenRegularFile(const std::string& path) {
    // The check comes before the open because opening a FIFO can already block. The caller closes
    // the returned file.
    if (!IsRegularFile(path)) return nullptr;
    return RawFileOpen(path.c_str(), "rb");
}

bool RegularFileSize(const std::string& path, uint64_t& size) {
    CorvinRAWFile* file = OpenRegularFile(path);
    if (!file) return false;
    const bool ok = file->Seek(0, 0, 2) == 0;
    size = file->Tell();
    RawFileClose(file);
    return ok;
}

bool ReadDescriptorFile(const std::string& path, std::string& out, uint64_t maxBytes) {
    CorvinRAWFile* file = OpenRegularFile(path);
    if (!file) return false;
    uint64_t size = 0;
    bool ok = file->Seek(0, 0, 2) == 0;
    size = file->Tell();
    // The size is held against the cap before any memory is taken for it.
    ok = ok && size <= maxBytes && file->Seek(0, 0, 0) == 0;
    if (ok) {
        out.assign(size, '\0');
        // An empty file succeeds with empty text; a short read fails.
        ok = size == 0 || file->Read(out.data(), 1, size) == size;
    }
    RawFileClose(file);
    return ok;
}

bool DataFileBeside(const std::string& descriptorPath, std::string_view name, std::string& out) {
    const size_t cut = name.find_last_of("/\\:");
    // Beside "/cd/disc.cue", the name "C:\rips\disc.bin" becomes "/cd/disc.bin". A NUL inside the
    // name is refused, since it would cut the path short once passed on as a C string.
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) return false;
    const size_t slash = descriptorPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : descriptorPath.substr(0, slash + 1);
    if (folder.size() + last.size() >= kMaxHostPath) return false;
    out = folder + std::string(last);
    return true;
}

std::string ReplaceExtension(const std::string& path, const char* extension) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in front of the last slash belongs to a folder: "/a.b/disc" gets the extension
    // appended.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
    return path.substr(0, dot) + extension;
}

bool SplitDescriptorLines(std::string_view text, std::vector<std::string_view>& lines) {
    lines.clear();
    // A UTF-8 byte-order mark, as some editors save a sheet, is no text.
    size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (end - start > kMaxDescriptorLine) return false;
        // The lines are views into text, so the caller must keep the text alive and unchanged
        // while using them. Blank lines stay in the list as empty views.
        lines.push_back(text.substr(start, end - start));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return true;
}

bool ReadCdTime(std::string_view line, int& position, uint32_t& frames) {
    uint32_t minutes = 0, seconds = 0, frame = 0;
    if (!ReadTimeField(line, position, kMaxTimeMinutes, minutes) || !ReadColon(line, position) ||
        !ReadTimeField(line, position, 59, seconds) || !ReadColon(line, position) ||
        !ReadTimeField(line, position, 74, frame))
        return false;
    // There are 75 frames to a second and 4500 to a minute: 00:02:16 is 150 + 16 = 166. The
    // largest accepted time gives 44999999.
    frames = minutes * 4500 + seconds * 75 + frame;
    return true;
}

std::string ReadWord(std::string_view line, int& position) {
    SkipBlanks(line, position);
    char word[kMaxDescriptorLine + 1];
    ReadIdentifier(line, word, sizeof word, position);
    return word;
}

bool SameText(std::string_view a, std::string_view b) {
    // Comparing the lengths first keeps strncasecmp inside both views, which need not be
    // NUL-terminated.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
