// Driver of bench/search_bench.sh: opens an image and runs one search over
// it with the document's search job, as the search window does, and prints
// the number of hits. Usage: search_bench IMAGE name|text VALUE
#include <cstdio>
#include <cstring>
#include <string>

#include "document/image_document.h"
#include "document/search_job.h"

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[2], "name") != 0 && std::strcmp(argv[2], "text") != 0)) {
        std::fprintf(stderr, "usage: search_bench IMAGE name|text VALUE\n");
        return 2;
    }
    ImageDocument document;
    if (document.OpenOrNew(argv[1]) != kErrSuccess) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    SearchCriteria criteria;
    (std::strcmp(argv[2], "name") == 0 ? criteria.pattern : criteria.text) = argv[3];
    size_t hits = 0;
    SearchJob job(document, "\\", criteria, [&](std::vector<SearchItem>&& found) { hits += found.size(); });
    if (job.Run() != kErrSuccess) return 1;
    std::printf("%zu\n", hits);
    return 0;
}
