// The bytes of what our drags carry, without any window: the file-list block
// of application/x-quarnell-format (a 20-byte header, then NUL-ended UTF-8
// paths, the sender's work folder first, then a final NUL), the 4-byte
// process id of application/x-quarnell-internal, and text/uri-list. Every
// decoder takes the bytes as hostile: a block that does not end where its
// layout says gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kQuarnellFormatMime = "application/x-quarnell-format";
inline constexpr const char* kQuarnellInternalMime = "application/x-quarnell-internal";
inline constexpr const char* kUriListMime = "text/uri-list";

// Header of the file-list block: offset of the list, drop point x and y,
// non-client flag, wide-character flag.
inline constexpr size_t kDropBlockHeader = 20;
// More entries than this make a block we refuse to read.
inline constexpr size_t kMaxDropEntries = 1u << 20;

// The block: header with the list offset 20, then each path NUL-ended, then
// a final NUL. workFolder (when given) goes first.
std::string EncodeFileList(const std::optional<std::string>& workFolder, const std::vector<std::string>& paths);
// The paths of a block in order (the work folder first when the sender put
// it there); none when the header, an entry or the end is malformed.
std::optional<std::vector<std::string>> DecodeFileList(std::string_view block);

std::string EncodeProcessId(uint32_t pid);
std::optional<uint32_t> DecodeProcessId(std::string_view bytes);

// file:// URLs of local paths, one a line with CR LF; the path's bytes
// percent-encoded where a URL needs it.
std::string EncodeUriList(const std::vector<std::string>& paths);
// The local paths of a uri-list: only file URLs with no host or
// "localhost"; comments, other schemes and malformed escapes are skipped,
// as are paths that hold a NUL.
std::vector<std::string> DecodeUriList(std::string_view text);

// Whether a work folder another window offered may be adopted for deletion
// at exit: a real folder (no link) owned by this user, named as our work
// folders are ("Quarnell_" and 16 hex digits), directly inside workBase.
bool IsAdoptableWorkFolder(const std::string& path, const std::string& workBase);
