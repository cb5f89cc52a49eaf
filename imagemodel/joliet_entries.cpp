#include "imagemodel/joliet_entries.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/iso_loader.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_beside.h"
#include "volumefs/iso_record.h"

namespace {

// Entries and names are placed in blocks of this many: a folder of many
// entries costs a few allocations, not one each.
constexpr size_t kEntriesPerBlock = 1024;
constexpr size_t kNameBlockBytes = 64 * 1024;

}  // namespace

struct JolietTree::Pool : IsoLoadSink {
    std::vector<std::unique_ptr<JolietEntry[]>> entryBlocks;
    size_t entriesInLast = kEntriesPerBlock;
    std::vector<std::unique_ptr<char[]>> nameBlocks;
    size_t nameRoomInLast = 0;
    char* nameAt = nullptr;
    std::deque<std::vector<DataExtent>> extents;

    // The folders being loaded that were handed children, innermost last:
    // a folder's entries wait here until the folder itself is handed over.
    struct Waiting {
        const QuarnellNodeTree* folder;
        std::vector<JolietEntry*> entries;
    };
    std::vector<Waiting> waiting;

    JolietEntry* NewEntry() {
        if (entriesInLast == kEntriesPerBlock) {
            entryBlocks.push_back(std::make_unique<JolietEntry[]>(kEntriesPerBlock));
            entriesInLast = 0;
        }
        return &entryBlocks.back()[entriesInLast++];
    }

    const char* KeepName(std::string_view name) {
        if (name.empty()) return "";
        if (name.size() + 1 > nameRoomInLast) {
            const size_t bytes = std::max(kNameBlockBytes, name.size() + 1);
            nameBlocks.push_back(std::make_unique_for_overwrite<char[]>(bytes));
            nameAt = nameBlocks.back().get();
            nameRoomInLast = bytes;
        }
        char* kept = nameAt;
        std::memcpy(kept, name.data(), name.size());
        kept[name.size()] = '\0';
        nameAt += name.size() + 1;
        nameRoomInLast -= name.size() + 1;
        return kept;
    }

    // The entries a folder was handed, out of the waiting list; none when it
    // was handed none.
    std::vector<JolietEntry*> TakeWaiting(const QuarnellNodeTree& folder) {
        if (waiting.empty() || waiting.back().folder != &folder) return {};
        std::vector<JolietEntry*> entries = std::move(waiting.back().entries);
        waiting.pop_back();
        return entries;
    }

    void Adopt(JolietEntry& folder, std::vector<JolietEntry*> entries) {
        entries.shrink_to_fit();
        for (JolietEntry* entry : entries) entry->parent = &folder;
        folder.children.list_ = std::move(entries);
    }

    void Describe(JolietEntry& entry, const QuarnellNodeObject& node) {
        entry.name.text = KeepName(node.name.Text());
        entry.size = node.size;
        entry.startSector = node.startSector;
        entry.dataStart = NodeDataStart(&node);
        entry.isoFlags = static_cast<uint8_t>(node.isoFlags);
        entry.kind = static_cast<uint8_t>(node.kind);
        if (node.Extras().extents.size() > 1) entry.extents = &extents.emplace_back(node.Extras().extents);
    }

    void Take(const QuarnellNodeTree& folder, const QuarnellNodeObject& child, Place place) override {
        JolietEntry& entry = *NewEntry();
        Describe(entry, child);
        entry.recordSector = place.sector;
        entry.recordOffset = place.offset;
        if (child.IsDirectory()) Adopt(entry, TakeWaiting(static_cast<const QuarnellNodeTree&>(child)));
        if (waiting.empty() || waiting.back().folder != &folder) waiting.push_back(Waiting{&folder, {}});
        waiting.back().entries.push_back(&entry);
    }

    void Drop(QuarnellNodeTree& folder) override {
        for (const JolietEntry* entry : TakeWaiting(folder)) GiveBack(*folder.owner, *entry);
    }

    // Gives back what the node an entry was made of counted in the image,
    // as discarding that node with its children would.
    void GiveBack(QuarnellControl& control, const JolietEntry& entry) {
        if (entry.IsDirectory()) {
            for (const JolietEntry* child : entry.children) GiveBack(control, *child);
            // A loaded folder emptied gives back its records' sectors and the
            // one its binding counted.
            control.AddUsedBytes(-static_cast<int64_t>(entry.size));
            control.AddUsedBytes(-static_cast<int64_t>(control.sectorSize));
            return;
        }
        // A file gives back what its node holds: its runs, found again where
        // its load claimed them.
        QuarnellNodeFile file(&control, nullptr, nullptr);
        static const std::vector<DataExtent> kOne;
        const std::vector<DataExtent>& chain = entry.extents ? *entry.extents : kOne;
        const uint64_t first = chain.empty() ? entry.size : chain.front().bytes;
        file.size = entry.size;
        file.startSector = entry.startSector;
        file.sectorCount = static_cast<uint32_t>((first + control.sectorSize - 1) / control.sectorSize);
        if (file.startSector != 0) file.dataRun = control.memMgr.FindUsedRun(file.startSector);
        if (!chain.empty()) {
            NodeExtras& extras = file.EditExtras();
            extras.extents = chain;
            for (size_t i = 1; i < chain.size(); ++i)
                if (chain[i].bytes > 0)
                    if (SectorRun* run = control.memMgr.FindUsedRun(chain[i].sector)) extras.extraRuns.Append(run);
        }
        (void)file.ReleaseData();
    }
};

JolietTree::JolietTree() : pool_(std::make_unique<Pool>()) {}

JolietTree::~JolietTree() = default;

int JolietTree::Read(QuarnellControl& joliet, const uint8_t* rootRecord) {
    pool_ = std::make_unique<Pool>();
    root_ = nullptr;
    // The root is bound as a loaded tree's is, then goes with the read.
    std::unique_ptr<QuarnellNodeTree> root(new QuarnellNodeTree(&joliet, nullptr, ""));
    const int read = root->LoadIsoRecordInto(rootRecord, 1, *pool_);
    if (read == kErrSuccess) {
        root_ = pool_->NewEntry();
        pool_->Describe(*root_, *root);
        pool_->Adopt(*root_, pool_->TakeWaiting(*root));
    } else {
        // Nothing of a failed read is kept.
        pool_ = std::make_unique<Pool>();
    }
    pool_->waiting.clear();
    return read;
}

bool JolietTree::RecordOf(QuarnellControl& control, const JolietEntry& entry, std::vector<uint8_t>& out) {
    // The root's record lies in the volume descriptor, not in a folder.
    if (!entry.parent) return false;
    std::vector<uint8_t> sector(control.sectorSize);
    if (entry.recordOffset >= sector.size() || control.ReadSectorsTo(entry.recordSector, 1, sector.data()) != 0)
        return false;
    volumefs::IsoRecord record;
    if (!volumefs::ParseIsoRecord(std::span<const uint8_t>(sector).subspan(entry.recordOffset), record) ||
        record.flags != entry.isoFlags || (entry.startSector != 0 && record.extent != entry.startSector))
        return false;
    out.assign(record.bytes.begin(), record.bytes.end());
    return true;
}
