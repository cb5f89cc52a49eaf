/*
 * Converts dropped file paths to and from the bytes that drag targets exchange, and decides
 * whether a received folder may be adopted. The block format is a header followed by
 * NUL-terminated strings and one more NUL; the URI list is one escaped file URL per line. The
 * block decoder refuses the whole input at the first irregularity, while the URI decoder skips
 * just the lines it can't use.
 */
#include "ui/main/drop_payload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr std::string_view kWorkFolderPrefix = "Quarnell_";
constexpr size_t kWorkFolderDigits = 16;

// Lowest byte first on any machine, so 20 becomes 14 00 00 00 in hex. The string must already
// reach four bytes past at.
void PutLe32(std::string& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetLe32(std::string_view in, size_t at) {
    uint32_t value = 0;
    // Without the step through uint8_t, a byte such as 0xFF could be sign-extended and spoil the
    // higher bytes.
    for (int i = 0; i < 4; ++i) value |= uint32_t(static_cast<uint8_t>(in[at + size_t(i)])) << (8 * i);
    return value;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unreserved URL characters and '/' stay; everything else is escaped.
bool KeepsInUrl(unsigned char c) { return std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~'; }

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the percent sign: in "a%4", i is 1 and 1 + 2 reaches the size
        // 3, so the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

// Paths must be neither empty nor contain a NUL, as an empty string reads as the end of the list.
// Nothing marks the work folder; the decoder returns it as the first entry.
std::string EncodeFileList(const std::optional<std::string>& workFolder, const std::vector<std::string>& paths) {
    std::string block(kDropBlockHeader, '\0');
    PutLe32(block, 0, static_cast<uint32_t>(kDropBlockHeader));
    if (workFolder) block.append(*workFolder).push_back('\0');
    for (const std::string& path : paths) block.append(path).push_back('\0');
    block.push_back('\0');
    return block;
}

std::optional<std::vector<std::string>> DecodeFileList(std::string_view block) {
    // The smallest block is the header and the final NUL, which decodes to an empty list.
    if (block.size() < kDropBlockHeader + 1) return std::nullopt;
    const uint32_t offset = GetLe32(block, 0);
    // Our senders write 20; a wide-character block is not ours to read.
    if (offset != kDropBlockHeader || GetLe32(block, 16) != 0) return std::nullopt;
    std::vector<std::string> paths;
    size_t at = offset;
    while (true) {
        if (at >= block.size()) return std::nullopt;
        const size_t end = block.find('\0', at);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == at) break;  // the final NUL
        // Tested after the final NUL, so a list of exactly the maximum still passes.
        if (paths.size() >= kMaxDropEntries) return std::nullopt;
        paths.emplace_back(block.substr(at, end - at));
        at = end + 1;
    }
    // Nothing may follow the final NUL.
    if (at + 1 != block.size()) return std::nullopt;
    return paths;
}

std::string EncodeProcessId(uint32_t pid) {
    std::string bytes(4, '\0');
    PutLe32(bytes, 0, pid);
    return bytes;
}

std::optional<uint32_t> DecodeProcessId(std::string_view bytes) {
    if (bytes.size() != 4) return std::nullopt;
    return GetLe32(bytes, 0);
}

std::string EncodeUriList(const std::vector<std::string>& paths) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const std::string& path : paths) {
        text += "file://";
        for (unsigned char c : path) {
            if (KeepsInUrl(c)) {
                text += static_cast<char>(c);
            } else {
                text += '%';
                text += kHex[c >> 4];
                text += kHex[c & 15];
            }
        }
        text += "\r\n";
    }
    return text;
}

std::vector<std::string> DecodeUriList(std::string_view text) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line break still counts; at then passes the size and ends the
        // loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view kScheme = "file://";
        if (line.size() < kScheme.size()) continue;
        bool scheme = true;
        for (size_t i = 0; i < kScheme.size(); ++i)
            scheme = scheme && std::tolower(static_cast<unsigned char>(line[i])) == kScheme[i];
        if (!scheme) continue;
        line.remove_prefix(kScheme.size());
        const size_t slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view host = line.substr(0, slash);
        if (!host.empty() && host != "localhost") continue;
        std::optional<std::string> path = PercentDecode(line.substr(slash));
        // An escaped %00 would cut the path short in C calls.
        if (!path || path->find('\0') != std::string::npos) continue;
        paths.push_back(std::move(*path));
    }
    return paths;
}

bool IsAdoptableWorkFolder(const std::string& path, const std::string& workBase) {
    namespace fs = std::filesystem;
    if (path.empty() || workBase.empty() || path.find('\0') != std::string::npos) return false;
    const fs::path folder(path);
    const std::string name = folder.filename().string();
    // The prefix's 9 characters and 16 hex digits make 25. A path ending in a slash has an empty
    // file name and fails here.
    if (name.size() != kWorkFolderPrefix.size() + kWorkFolderDigits || name.rfind(kWorkFolderPrefix, 0) != 0)
        return false;
    for (size_t i = kWorkFolderPrefix.size(); i < name.size(); ++i)
        if (HexValue(name[i]) < 0) return false;
    // The folder itself is never a link, and its parent resolves to the base.
    struct stat info {};
    // lstat doesn't follow a link, so a link to a directory is refused, as is a folder of another
    // user.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    std::error_code ec;
    // Both sides are resolved, so different spellings of the same base still compare equal.
    const fs::path parent = fs::canonical(folder.parent_path(), ec);
    if (ec) return false;
    const fs::path base = fs::canonical(workBase, ec);
    return !ec && parent == base;
}
