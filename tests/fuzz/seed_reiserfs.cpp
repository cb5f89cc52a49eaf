// Writes the ReiserFS reader's hand-built sample tree (folders, files of
// direct and indirect items) as a seed volume of the ReiserFS target: no
// tool fills a ReiserFS volume without the kernel's driver.
#include <fstream>

#include "tests/marlow/fs/reiser_trees.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const reisertest::Bytes image = reisertest::SampleTree().image;
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}
