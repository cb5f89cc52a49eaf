// Stand-in (converts a node tree) until the light reader lands.
#include "imagemodel/joliet_entries.h"

#include <deque>
#include <functional>
#include <map>
#include <string>

#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_beside.h"

struct JolietTree::Pool {
    std::deque<JolietEntry> entries;
    std::deque<std::string> names;
    std::deque<std::vector<DataExtent>> extents;
};

namespace {
std::map<const JolietEntry*, std::vector<uint8_t>> gRecords;
}

JolietTree::JolietTree() : pool_(std::make_unique<Pool>()) {}
JolietTree::~JolietTree() = default;

int JolietTree::Read(QuarnellControl& joliet, const uint8_t* rootRecord) {
    joliet.root = new QuarnellNodeTree(&joliet, nullptr, "");
    const int read = joliet.root->LoadIsoRecord(rootRecord, 1);
    std::function<JolietEntry*(const QuarnellNodeObject*, JolietEntry*)> convert =
        [&](const QuarnellNodeObject* node, JolietEntry* parent) {
            JolietEntry& e = pool_->entries.emplace_back();
            e.name.text = pool_->names.emplace_back(node->name.Text()).c_str();
            e.size = node->size;
            e.startSector = node->startSector;
            e.dataStart = NodeDataStart(node);
            e.isoFlags = static_cast<uint8_t>(node->isoFlags);
            e.kind = static_cast<uint8_t>(node->kind);
            e.parent = parent;
            if (node->Extras().extents.size() > 1) e.extents = &pool_->extents.emplace_back(node->Extras().extents);
            gRecords[&e] = std::vector<uint8_t>(node->isoRecord.data(), node->isoRecord.data() + node->isoRecord.size());
            if (node->IsDirectory())
                for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree*>(node)->children)
                    if (child) e.children.list_.push_back(convert(child, &e));
            return &e;
        };
    root_ = convert(joliet.root, nullptr);
    return read;
}

bool JolietTree::RecordOf(QuarnellControl&, const JolietEntry& entry, std::vector<uint8_t>& out) {
    const auto at = gRecords.find(&entry);
    if (at == gRecords.end()) return false;
    out = at->second;
    return true;
}
