/*
 * Compares what stat reports for both paths, so two hard links to one file match as well.
 */
#include "imagemodel/same_host_file.h"

#include <sys/stat.h>

bool SameHostFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat first{}, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
