/*
 * Turns a list file into host paths. ReadImportList unquotes its argument, opens and checks the
 * file, reads it whole, passes the text to ParseImportList and then decides whether to delete the
 * file. That decision does not look at the status: a malformed or oversized list in the runtime
 * folder goes too, while a name that did not open or is no regular file is returned early and
 * stays. ParseImportList works on text alone and touches no file.
 */
#include "ui/main/import_list.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether path lies below folder, both taken with their links resolved.
bool LiesInside(const std::string& path, const std::string& folder) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::canonical(folder, error);
    if (error) return false;
    // The parent is resolved, not path itself, so a link in the last component is not followed.
    const std::filesystem::path parent =
        std::filesystem::canonical(std::filesystem::absolute(path, error).parent_path(), error);
    if (error) return false;
    // Compares whole components, not characters: /run/quarnell2/x is not inside /run/quarnell. A
    // parent shorter than base stops before base.end() and fails too.
    const auto [end, rest] = std::mismatch(base.begin(), base.end(), parent.begin(), parent.end());
    return end == base.end();
}

}  // namespace

std::string UnquotedArgument(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::string(text);
    text.remove_prefix(1);
    // Without a closing quote find gives npos and the rest is taken whole.
    return std::string(text.substr(0, text.find('"')));
}

ImportListStatus ParseImportList(std::string_view text, std::vector<std::string>& paths) {
    paths.clear();
    // Collected apart, so an Invalid halfway through leaves paths as cleared above.
    std::vector<std::string> found;
    for (size_t at = 0; at < text.size();) {
        if (IsBlank(text[at])) {
            ++at;
            continue;
        }
        std::string entry;
        if (text[at] == '"') {
            const size_t close = text.find('"', at + 1);
            const size_t end = close == std::string_view::npos ? text.size() : close;
            entry = std::string(text.substr(at + 1, end - at - 1));
            // For "a b"c the closing quote is at 4, the entry is a b and at becomes 5, so c starts
            // a new entry with no blank between them.
            at = close == std::string_view::npos ? text.size() : close + 1;
            // A zero byte would end the path early once it is passed on as a C string.
            if (entry.find('\0') != std::string::npos) return ImportListStatus::Invalid;
        } else if (IsWordCharacter(text[at])) {
            const size_t start = at;
            while (at < text.size() && IsWordCharacter(text[at])) ++at;
            entry = std::string(text.substr(start, at - start));
        } else {
            return ImportListStatus::Invalid;
        }
        // PATH_MAX counts the terminating zero, so a length equal to it is already too long. An
        // empty pair of quotes is skipped, not refused.
        if (entry.size() >= PATH_MAX) return ImportListStatus::Invalid;
        if (!entry.empty()) found.push_back(std::move(entry));
    }
    paths = std::move(found);
    return ImportListStatus::Read;
}

ImportList ReadImportList(const std::string& argument, const std::string& runtimeFolder) {
    ImportList list;
    const std::string path = UnquotedArgument(argument);
    if (path.size() >= PATH_MAX) {
        list.status = ImportListStatus::PathTooLong;
        return list;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return list;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return list;
    }
    if (opened.st_size > static_cast<off_t>(kImportListMaxBytes)) {
        list.status = ImportListStatus::TooLarge;
    } else {
        std::string text(static_cast<size_t>(opened.st_size), '\0');
        size_t got = 0;
        // A read may return less than asked, so it repeats. If the file shrank meanwhile, the
        // resize below drops the leftover zero bytes, which the parser would refuse.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        list.status = ParseImportList(text, list.paths);
    }
    ::close(fd);
    // Deleted only when the name still stands for the very file read, as a
    // plain file of our own folder.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino && named.st_uid == ::geteuid() && LiesInside(path, runtimeFolder))
        list.deleted = ::unlink(path.c_str()) == 0;
    return list;
}

std::string QuarnellRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return std::string(runtime) + "/quarnell";
    return "/tmp/quarnell-" + std::to_string(::getuid());
}
