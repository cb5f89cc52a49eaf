// Shared pieces of the tests that write new images: one source tree made
// once per build tree, images made from host trees with given switches, a
// progress recorder and the running of the checking tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"

class QuarnellNodeObject;
class QuarnellNodeTree;

namespace isowritetest {

extern const std::string kUnicodeName;
extern const std::string kLongName;
constexpr int kManyFiles = 5000;
constexpr int kDeepLevels = 20;

void WriteText(const std::filesystem::path& path, const std::string& text);

// Deep, long and non-ASCII names, empty files and folders, a folder of 5,000
// files, duplicate contents and a file larger than one copy piece.
const std::filesystem::path& SourceTree();

int AddHost(QuarnellControl& c, QuarnellNodeTree* parent, const std::filesystem::path& path);

struct Switches {
    const char* name;
    bool joliet = false;
    bool rockRidge = false;
    uint32_t level = 0;
    uint32_t nameCase = 0;
    bool bin = false;
    bool allocOnce = false;
};

// A new image labelled TESTVOL holding the content of `source`.
std::unique_ptr<QuarnellControl> MakeImage(const Switches& s, const std::filesystem::path& source = SourceTree());

struct Recorder {
    std::vector<uint32_t> kinds;
    std::vector<std::pair<int, QuarnellNodeObject*>> errors;
    uint32_t lastWritten = 0, total = 0;
    uint32_t answerToLayout = 0;
    int cancelAfterNodes = -1;
    int nodes = 0;
};

uint32_t RecordProgress(CorvinOuputControl* out, void* user, uint32_t kind, uintptr_t value, uintptr_t extra);

// Saves and expects success; the image path, or empty on failure.
std::filesystem::path Save(QuarnellControl& c, const std::filesystem::path& dir, const std::string& file,
                           Recorder* recorder = nullptr);

// Runs a command, expects exit status 0, returns what it printed.
std::string Tool(const std::string& command);

// The contents of every file below a folder, names left out.
std::multiset<std::string> ContentMultiset(const std::filesystem::path& root);

// diff -r against the source tree is empty.
void ExpectSameTree(const std::filesystem::path& extracted, const std::filesystem::path& source = SourceTree());

// The identifiers isoinfo lists for the ISO 9660 tree.
std::vector<std::string> IsoIdentifiers(const std::filesystem::path& image);

}  // namespace isowritetest
