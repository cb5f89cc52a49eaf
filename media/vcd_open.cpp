// Opening a Video-CD or Super-VCD BIN/CUE image as a document: the kind from
// its INFO and ENTRIES files, the structure files replaced by generated
// ones, and its track files turned back into tracks that read the image.
#include <cstdio>
#include <cstring>
#include <span>
#include <strings.h>
#include <vector>

#include "byteio/engine_error.h"
#include "common/byte_order.h"
#include "containers/bin_file.h"
#include "containers/cue_file.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "media/vcd_control.h"
#include "media/vcd_structure_files.h"

namespace {

// Track files looked for in the track folder: "AVSEQ01" .. "AVSEQ64".
constexpr int kMaxOpenedTracks = 64;
// Directory record fields.
constexpr size_t kRecordExtent = 2, kRecordDataLength = 10, kRecordNameLength = 32, kRecordName = 33;
constexpr size_t kXaFieldBytes = 14;

QuarnellNodeFile* FileIn(QuarnellNodeObject* folder, const char* name) {
    auto* tree = dynamic_cast<QuarnellNodeTree*>(folder);
    return tree ? dynamic_cast<QuarnellNodeFile*>(tree->FindChild(name)) : nullptr;
}

bool StartsWith(QuarnellNodeFile* file, const char* text) {
    char head[9] = {};
    return file && file->ReadData(head, 0, 9) == 0 && strncasecmp(head, text, 8) == 0 ? true : false;
}

// The CD-XA field of a loaded directory record, or null.
const uint8_t* XaFieldOf(std::span<const uint8_t> record) {
    if (record.size() <= kRecordName || record[0] > record.size()) return nullptr;
    const size_t nameLength = record[kRecordNameLength];
    const size_t used = kRecordName + nameLength + (nameLength % 2 == 0 ? 1 : 0);
    if (record[0] < used || record[0] - used <= kXaFieldBytes - 1) return nullptr;
    return record.data() + used;
}

}  // namespace

bool DetectVideoCDKind(QuarnellControl* control, uint8_t& kind) {
    if (!control || !control->Root()) return false;
    CorvinFile* image = control->ImageFile();
    if (!dynamic_cast<CorvinBINFile*>(image) && !dynamic_cast<CorvinCUEFile*>(image)) return false;
    QuarnellNodeTree* root = control->Root();
    if (root->FindChild("VCD") && root->FindChild("MPEGAV")) {
        QuarnellNodeFile* entries = FileIn(root->FindChild("VCD"), "ENTRIES.VCD");
        QuarnellNodeFile* info = FileIn(root->FindChild("VCD"), "INFO.VCD");
        char head[9] = {};
        if (!StartsWith(entries, "ENTRYVCD") || !StartsWith(info, "VIDEO_CD") || info->ReadData(head, 0, 9) != 0)
            return false;
        kind = head[8] == 1 ? kVcd11 : kVcd20;
        return true;
    }
    if (root->FindChild("SVCD") && root->FindChild("MPEG2")) {
        if (!StartsWith(FileIn(root->FindChild("SVCD"), "ENTRIES.SVD"), "ENTRYVCD") ||
            !StartsWith(FileIn(root->FindChild("SVCD"), "INFO.SVD"), "SUPERVCD"))
            return false;
        kind = kSvcd;
        return true;
    }
    return false;
}

int TCorvinMPEGSource::OpenTrack(QuarnellNodeObject* node) {
    Close();
    auto* file = dynamic_cast<QuarnellNodeFile*>(node);
    auto* doc = file ? dynamic_cast<TCorvinVCDControl*>(file->owner) : nullptr;
    if (!doc || !doc->ImageFile() || (file->flags & (kNodeNew | kNodeProvider)) || file->hostPath.Text()[0]) return 2;
    if (!dynamic_cast<CorvinBINFile*>(doc->ImageFile()) && !dynamic_cast<CorvinCUEFile*>(doc->ImageFile())) return 2;
    const uint8_t* xa = XaFieldOf(file->isoRecord.Bytes());
    if (!xa || xa[6] != 'X' || xa[7] != 'A' || !(xa[4] & 0x10)) return 2;
    const uint32_t first = ReadLe32(file->isoRecord.data() + kRecordExtent);
    const uint32_t bytes = ReadLe32(file->isoRecord.data() + kRecordDataLength);
    // A Form 2 file's length counts 2,048 bytes for each of its sectors.
    const uint32_t sectors = bytes / kVcdSectorBytes + (bytes % kVcdSectorBytes ? 1 : 0);
    if (int rc = OpenTrackAt(doc->ImageFile()->raw, first, sectors, file->name.Text())) return rc;
    document = doc;
    return 0;
}

int TCorvinVCDControl::CollectTracks(std::vector<TCorvinMPEGSource*>& found) {
    auto* folder = dynamic_cast<QuarnellNodeTree*>(Root()->FindChild(kind == kSvcd ? "MPEG2" : "MPEGAV"));
    if (!folder) return 0;
    for (int j = 1; j <= kMaxOpenedTracks && j <= folder->children.Count(); ++j) {
        // Room for any int, though the tracks stop at two digits.
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "AVSEQ%02d", j);
        QuarnellNodeObject* match = nullptr;
        for (int i = 0; i < folder->children.Count() && !match; ++i)
            if (strncasecmp(folder->children[i]->name.Text(), prefix, 7) == 0) match = folder->children[i];
        if (!match) break;
        auto* source = new TCorvinMPEGSource;
        if (source->OpenTrack(match) == 0) found.push_back(source);
        else delete source;
    }
    return static_cast<int>(found.size());
}

int TCorvinVCDControl::OpenImage(const char* path, int forceGeneric, ImageQueryCallback query, void* user) {
    SetBinOutput(true);
    if (QuarnellControl::OpenImage(path, forceGeneric, query, user) != kErrSuccess) return 1;
    SetBinOutput(true);
    uint8_t detected = 0;
    if (!DetectVideoCDKind(this, detected)) return 1;
    SetJolietWanted(false);
    SetDiscKind(detected);
    nextTrackSector = 0;
    totalPacks = 0;
    std::vector<TCorvinMPEGSource*> found;
    CollectTracks(found);
    // The structure files are made anew from the tracks found.
    if (BuildTree() != kErrSuccess) {
        for (TCorvinMPEGSource* source : found) delete source;
        return 1;
    }
    if (!found.empty()) {
        if (query) query(ImageFile(), kQueryVcdSources, this, &found);
        else
            for (TCorvinMPEGSource* source : found) source->Scan();
    }
    for (TCorvinMPEGSource* source : found) {
        if (!source->scanned || AddSource(source) < 0) delete source;
    }
    // The old track nodes are gone; the new ones point into the same image.
    RelinkTrackFiles();
    SetModified(false);
    return 0;
}
