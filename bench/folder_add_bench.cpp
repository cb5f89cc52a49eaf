// Engine program for bench/folder_add_bench.sh: adds every entry of a host
// folder to the root of a new image, one by one, as qcli's add does (a lookup
// of the name, then the add), and prints how long the adds took.
//   folder_add_bench HOST_FOLDER
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: folder_add_bench HOST_FOLDER\n");
        return 2;
    }
    std::vector<std::string> paths;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec))
        paths.push_back(it->path().string());
    if (ec) {
        std::fprintf(stderr, "cannot list %s\n", argv[1]);
        return 1;
    }
    std::sort(paths.begin(), paths.end());

    QuarnellControl control;
    if (control.NewImage() != 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        if (control.Root()->FindChild(name.c_str())) {
            std::fprintf(stderr, "%s is there already\n", name.c_str());
            return 1;
        }
        QuarnellNodeObject* added = nullptr;
        if (const int result = control.Root()->AddHostPath(path.c_str(), &added)) {
            std::fprintf(stderr, "adding %s failed: %d\n", path.c_str(), result);
            return 1;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%zu files added in %.3f s\n", paths.size(), took.count());
    return 0;
}
