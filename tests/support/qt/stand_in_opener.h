// Puts a stand-in for the desktop's file opener (xdg-open) first on PATH for
// the life of the object: one that writes its argument to a record file, or
// one that finds no program, as on a desktop without any.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"

namespace testsupport {

class StandInOpener {
public:
    enum class Kind { kRecords, kFindsNothing };

    StandInOpener(const std::filesystem::path& folder, Kind kind) : record_(folder / "opened.txt") {
        const std::filesystem::path bin = folder / "bin";
        std::filesystem::create_directories(bin);
        WriteTextFile(bin / "xdg-open", kind == Kind::kRecords
                                            ? "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n"
                                            : "#!/bin/sh\necho \"xdg-open: no method available\" >&2\nexit 3\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        path_ = path ? path : "";
        ::setenv("PATH", (bin.string() + ":" + path_).c_str(), 1);
    }
    ~StandInOpener() { ::setenv("PATH", path_.c_str(), 1); }
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    // The arguments recorded so far, one a line.
    const std::filesystem::path& Record() const { return record_; }
    // How many whole lines the record holds: the opener runs apart from the
    // test, so the record may exist before its line is written.
    size_t WholeLines() const {
        const std::string text = ReadTextFile(record_);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    std::filesystem::path record_;
    std::string path_;
};

}  // namespace testsupport
