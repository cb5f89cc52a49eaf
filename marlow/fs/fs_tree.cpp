/*
 * Holds a reader's entries as linked nodes and turns them into file records on request. A find
 * stores a cursor on the folder's first child in the handle table and answers ".." as its first
 * record; FindNext then converts one node per call and moves along the sibling links. Path lookups
 * run on the same enumeration, one find per path part, so a reader that overrides EnumerateNode to
 * list folders on demand serves both.
 */
#include "marlow/fs/fs_tree.h"

#include <vector>

#include "marlow/fs/file_system.h"
#include "marlow/base/fs_text.h"

TFileSystem_Tree::TFileSystem_Tree(FileSystem* reader) : Reader(reader) {
    NodeBytes = sizeof(TTreeNode);
    // Virtual calls do not reach a derived class while the base is being constructed, so the base
    // root is named outright; Init replaces it later.
    Root = TFileSystem_Tree::CreateRootNode();
}

void TFileSystem_Tree::Init() {
    // Only the root itself is freed here, so Init has to run before any child is added.
    FreeNode(Root);
    NodeBytes = NodeSize();
    Root = CreateRootNode();
}

TFileSystem_Tree::~TFileSystem_Tree() {
    if (Root == nullptr) return;
    FreeChildren(Root);
    FreeNode(Root);
}

TTreeNode* TFileSystem_Tree::CreateRootNode() {
    auto* root = new TTreeNode;
    root->Attributes = kAttrDirectory;
    root->Name = u"\\";
    return root;
}

int TFileSystem_Tree::FreeNode(TTreeNode*& node) {
    delete node;
    node = nullptr;
    return 0;
}

TTreeNode* TFileSystem_Tree::AddChild(TTreeNode* parent, TTreeNode* node) {
    if (parent == nullptr) parent = Root;
    node->Parent = parent;
    // New nodes go to the front, so children enumerate in the reverse of the order they were
    // added, and a find already under way does not meet nodes added to its folder later.
    node->Next = parent->FirstChild;
    parent->FirstChild = node;
    ++Count;
    return node;
}

void TFileSystem_Tree::FreeChildren(TTreeNode* node) {
    if (node == nullptr) return;
    // Iterative, so a deep tree cannot exhaust the stack.
    std::vector<TTreeNode*> pending;
    for (TTreeNode* c = node->FirstChild; c != nullptr; c = c->Next) pending.push_back(c);
    node->FirstChild = nullptr;
    while (!pending.empty()) {
        TTreeNode* n = pending.back();
        pending.pop_back();
        // The children are queued before their parent is freed, because the links to them go with
        // it. Siblings are already in the queue, so a freed node's Next is not needed again.
        for (TTreeNode* c = n->FirstChild; c != nullptr; c = c->Next) pending.push_back(c);
        FreeNode(n);
    }
}

bool TFileSystem_Tree::StampRecord(TFileRecord& result) {
    result.Reader = Reader;
    result.Partition = Reader != nullptr ? Reader->Storage : nullptr;
    return true;
}

bool TFileSystem_Tree::MakeParentRecord(TTreeNode* node, TFileRecord& result) {
    result = TFileRecord{};
    SetRecordName(result, u"..");
    // For the root both node fields stay null, as nothing lies above it.
    result.Node = node != nullptr ? node->Parent : nullptr;
    result.ParentNode = result.Node;
    result.Attributes = kAttrDirectory;
    return StampRecord(result);
}

bool TFileSystem_Tree::NodeToRecord(TTreeNode* node, TFileRecord& result, int32_t) {
    if (node == nullptr) return false;
    InitFileRecord(result, node->Id, 0);
    result.Attributes = node->Attributes;
    result.CreationTime = node->CreationTime;
    result.LastAccessTime = node->LastAccessTime;
    result.LastWriteTime = node->LastWriteTime;
    result.Size = node->Size;
    SetRecordName(result, node == Root ? std::u16string(u"\\") : MakeRecordName(node->Name));
    result.Node = node;
    result.ParentNode = node->Parent;
    return StampRecord(result);
}

int32_t TFileSystem_Tree::EnumerateNode(TTreeNode* folder, TFileRecord& result) {
    if (folder == nullptr) return kNoHandle;
    auto e = std::make_unique<Enumeration>();
    e->folder = folder;
    e->next = folder->FirstChild;
    const int32_t handle = enumerations_.Add(std::move(e));
    MakeParentRecord(folder, result);
    return handle;
}

bool TFileSystem_Tree::FindNext(int32_t handle, TFileRecord& result) {
    Enumeration* e = enumerations_.Get(handle);
    if (e == nullptr || e->next == nullptr) return false;
    TTreeNode* node = e->next;
    ++e->delivered;
    const bool filled = NodeToRecord(node, result, handle);
    e->next = node->Next;
    return filled;
}

void TFileSystem_Tree::FindClose(int32_t handle) { enumerations_.Remove(handle); }

bool TFileSystem_Tree::EnumerationIncomplete(int32_t handle) {
    const Enumeration* e = enumerations_.Get(handle);
    return e != nullptr && e->folder != nullptr && e->folder->Incomplete;
}

// Compares record names, the form callers see, and not the raw node names. A null answer with
// `failed` false means the folder was enumerated without a match; with `failed` true no
// enumeration could be opened. Since the first record is "..", that name finds the parent.
TTreeNode* TFileSystem_Tree::FindChild(TTreeNode* folder, std::u16string_view name, bool& failed) {
    failed = true;
    TFileRecord rec;
    const int32_t h = FindFirstNode(folder, rec);
    if (h == kNoHandle) return nullptr;
    failed = false;
    TTreeNode* found = nullptr;
    bool more = true;
    while (more) {
        if (SameTextNoCase(RecordName(rec), name)) {
            found = rec.Node;
            break;
        }
        more = FindNext(h, rec);
    }
    FindClose(h);
    return found;
}

TTreeNode* TFileSystem_Tree::FindNodeByPath(std::u16string_view path, bool& failed) {
    failed = false;
    if (path.size() > kRecordNameUnits) return nullptr;
    if (path == u"\\") return Root;
    if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    // Without a leading separator the whole text is taken as one name directly under the root.
    if (path.empty() || path.front() != u'\\') return FindChild(Root, path, failed);
    TTreeNode* node = Root;
    size_t pos = 1;
    while (node != nullptr) {
        const size_t end = path.find(u'\\', pos);
        // "\a\b\" has lost its last separator by now: the first pass takes "a" (pos 1, end 2), the
        // second takes "b" from pos 3 to the end.
        const std::u16string_view part = path.substr(pos, end == std::u16string_view::npos ? end : end - pos);
        node = FindChild(node, part, failed);
        if (end == std::u16string_view::npos) break;
        pos = end + 1;
    }
    return node;
}

TTreeNode* TFileSystem_Tree::FindNode(std::u16string_view path) {
    bool failed = false;
    return FindNodeByPath(path, failed);
}

int32_t TFileSystem_Tree::FindFirstByPath(std::u16string_view path, TFileRecord& result) {
    if (path == u"\\") return FindFirstNode(Root, result);
    TTreeNode* node = FindNode(path);
    return node == nullptr ? kNoHandle : FindFirstNode(node, result);
}

std::u16string TFileSystem_Tree::GetNodePath(TTreeNode* node) {
    std::u16string path;
    TFileRecord rec;
    int depth = 0;
    for (; node != nullptr && depth <= kMaxTreeDepth; node = node->Parent, ++depth) {
        // The root adds nothing, so its own path is empty and a child "a" gives "\a".
        if (node->Parent == nullptr) break;
        NodeToRecord(node, rec, kNoHandle);
        path = u"\\" + RecordName(rec) + path;
    }
    return path;
}

bool TFileSystem_Tree::ListedOrLoop(TTreeNode* folder) {
    if (folder->Listed) return true;
    if (!IsLoopFolder(folder, folder->Id)) return false;
    folder->Listed = true;
    return true;
}

bool TFileSystem_Tree::IsLoopFolder(const TTreeNode* node, int64_t id) {
    if (node == nullptr) return false;
    int depth = 0;
    for (const TTreeNode* a = node->Parent; a != nullptr; a = a->Parent) {
        if ((a->Attributes & kAttrDirectory) != 0 && a->Id == id) return true;
        // Ends the climb even if the parent links are damaged: 2048 ancestors still pass, the
        // 2049th makes the folder count as a loop.
        if (++depth > kMaxTreeDepth) return true;
    }
    return false;
}
