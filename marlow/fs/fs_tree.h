// The in-memory tree of the entries a reader has seen, with the enumeration
// behind find-first/find-next and the path lookups.
//
// Lazy listing adds nodes while callers enumerate: one thread per reader at a
// time. Nodes are only ever added; enumeration handles point at nodes, so they
// stay valid as long as the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "marlow/base/file_record.h"
#include "marlow/fs/handle_table.h"

// Links and the payload every reader fills; readers derive for more.
struct TTreeNode {
    TTreeNode* Next = nullptr;
    TTreeNode* FirstChild = nullptr;
    TTreeNode* Parent = nullptr;

    uint32_t Attributes = 0;
    uint64_t CreationTime = 0;
    uint64_t LastAccessTime = 0;
    uint64_t LastWriteTime = 0;
    uint64_t Size = 0;
    std::u16string Name;  // decoded, not yet made safe
    int64_t Id = 0;
    bool Listed = false;  // its children have been read from the volume
    bool Incomplete = false;  // parts of its listing could not be read
    std::unique_ptr<TItemTag> Tag;

    virtual ~TTreeNode() = default;
};

// Deeper folders list only "..", like a loop: recursive callers end there.
constexpr int kMaxTreeDepth = 2048;

class TFileSystem_Tree {
public:
    explicit TFileSystem_Tree(FileSystem* reader);
    virtual ~TFileSystem_Tree();
    TFileSystem_Tree(const TFileSystem_Tree&) = delete;
    TFileSystem_Tree& operator=(const TFileSystem_Tree&) = delete;

    FileSystem* Reader = nullptr;
    size_t NodeBytes = 0;
    TTreeNode* Root = nullptr;
    uint32_t Count = 0;

    virtual bool MakeParentRecord(TTreeNode* node, TFileRecord& result);
    virtual size_t NodeSize() const { return sizeof(TTreeNode); }
    virtual int FreeNode(TTreeNode*& node);
    virtual int32_t EnumerateNode(TTreeNode* folder, TFileRecord& result);
    virtual TTreeNode* CreateRootNode();
    int32_t FindFirstNode(TTreeNode* folder, TFileRecord& result) { return EnumerateNode(folder, result); }
    int32_t FindFirstRecord(const TFileRecord& folder, TFileRecord& result) {
        return EnumerateNode(folder.Node, result);
    }
    virtual TTreeNode* FindNode(std::u16string_view path);
    // Clears the result, fills it from the node's payload (name made safe),
    // then sets Reader and Partition.
    virtual bool NodeToRecord(TTreeNode* node, TFileRecord& result, int32_t handle);

    TTreeNode* AddChild(TTreeNode* parent, TTreeNode* node);
    void FreeChildren(TTreeNode* node);
    TTreeNode* FindNodeByPath(std::u16string_view path, bool& failed);
    int32_t FindFirstByPath(std::u16string_view path, TFileRecord& result);
    bool FindNext(int32_t handle, TFileRecord& result);
    void FindClose(int32_t handle);
    bool GetNodeRecord(TTreeNode* node, TFileRecord& result) { return NodeToRecord(node, result, kNoHandle); }
    std::u16string GetNodePath(TTreeNode* node);
    TTreeNode* FindChild(TTreeNode* folder, std::u16string_view name, bool& failed);

    // The loop rule: a folder whose identity equals that of one of its
    // ancestors, or that lies deeper than kMaxTreeDepth, lists only "..".
    static bool IsLoopFolder(const TTreeNode* node, int64_t id);
    // True when the folder needs no listing: it is listed, or it is a loop
    // (then marked listed, with only "..").
    static bool ListedOrLoop(TTreeNode* folder);

    size_t OpenEnumerations() const { return enumerations_.Count(); }
    // True when the folder an enumeration lists could not be read whole.
    bool EnumerationIncomplete(int32_t handle);

protected:
    // The base constructor makes the base root; a derived constructor whose
    // root differs calls this to make its own.
    void Init();
    // Base behaviour of NodeToRecord: Reader and Partition.
    bool StampRecord(TFileRecord& result);

private:
    struct Enumeration {
        TTreeNode* folder = nullptr;
        TTreeNode* next = nullptr;
        uint32_t delivered = 0;
    };
    THandleTable<Enumeration> enumerations_;
};
