// Deleted-files mode: every record of the MFT becomes a node, placed below
// its parent folder, a placeholder for a parent that is gone, or "Unknown
// files".
#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <unordered_map>

#include "marlow/fs/fast_index.h"
#include "marlow/fs/le_fields.h"
#include "marlow/fs/ntfs/ntfs_index.h"
#include "marlow/fs/ntfs/ntfs_reader.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

using namespace ntfs;

namespace {

constexpr uint32_t kScanChunk = 524288;
constexpr auto kProgressInterval = std::chrono::milliseconds(300);
// Names a file may hold: as many hard links as the file system allows, its
// extension records' names counted with its own.
constexpr size_t kMaxNames = 1024;
constexpr uint32_t kFirstReserved = 16;
constexpr uint32_t kLastReserved = 23;
// Records below this one belong to the volume (its system files and the slots
// kept free for more of them), never to a user's file.
constexpr uint32_t kFirstUserRecord = 24;
constexpr uint32_t kUsedSizeMin = 64;
constexpr uint8_t kWin32 = 1;
constexpr uint8_t kDos = 2;
constexpr uint8_t kWin32AndDos = 3;
constexpr size_t kNameHeader = 66;
// The four times and the attributes; volumes of version 1.2 (and files that
// some writers make) keep only 48 bytes, the later fields are not needed.
constexpr size_t kStandardTimes = 36;
constexpr int kMessageSearching = 147;
constexpr int kMessageAborted = 92;


// What one record says, before it becomes nodes.
struct TParsedFileRecord {
    uint32_t Number = 0;
    uint16_t RecordFlags = 0;
    std::vector<uint8_t> Name;  // 66-byte $FILE_NAME header of the name used
    std::u16string LongName;
    std::u16string ShortName;
    int64_t FirstSector = -1;
    int64_t FirstLcn = -1;
    // Every name the record is listed under: hard links in one folder or in
    // several, each with its own parent.
    std::vector<std::pair<uint32_t, std::u16string>> Names;
    std::u16string Link;
    uint32_t Attributes = 0;
    uint64_t Times[4] = {};  // creation, modification, MFT change, access
    uint64_t Size = 0;
    bool SizeKnown = false;  // from its data, not from a name's header
    bool DataLost = false;   // it has data, in no piece that can be read
    uint32_t BaseRecord = 0;
};

struct TFoundName {
    uint32_t Parent = 0;
    std::u16string Name;
    bool Dos = false;
};

// Long and POSIX names each make an entry; a short name only where its folder
// has no other name of the record (it is the long name's alias there).
std::vector<std::pair<uint32_t, std::u16string>> EntriesOf(const std::vector<TFoundName>& found) {
    std::vector<std::pair<uint32_t, std::u16string>> out;
    const auto hasParent = [&](uint32_t parent) {
        return std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == parent; });
    };
    for (const TFoundName& f : found) {
        const std::pair<uint32_t, std::u16string> entry{f.Parent, f.Name};
        if (!f.Dos && std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
    }
    for (const TFoundName& f : found)
        if (f.Dos && !hasParent(f.Parent)) out.emplace_back(f.Parent, f.Name);
    return out;
}

// Two entries of one name in a folder (a deleted file beside a live one of the
// same name, records that claim the same name): the later ones get their
// record number, live entries keep their names first.
void MakeNamesUnique(TTreeNode* root) {
    std::vector<TTreeNode*> pending{root};
    while (!pending.empty()) {
        TTreeNode* folder = pending.back();
        pending.pop_back();
        std::set<std::u16string> taken;
        std::vector<TTreeNode*> clashes;
        for (int pass = 0; pass < 2; ++pass)
            for (TTreeNode* c = folder->FirstChild; c != nullptr; c = c->Next) {
                if (((c->Attributes & kAttrDeleted) != 0) != (pass == 1)) continue;
                if (!taken.insert(c->Name).second) clashes.push_back(c);
            }
        for (TTreeNode* c : clashes) {
            const std::u16string base = c->Name + u" (" + Utf8ToWide(std::to_string(c->Id)) + u")";
            std::u16string name = base;
            for (int k = 2; !taken.insert(name).second; ++k) name = base + u" " + Utf8ToWide(std::to_string(k));
            c->Name = name;
        }
        for (TTreeNode* c = folder->FirstChild; c != nullptr; c = c->Next)
            if (c->FirstChild != nullptr) pending.push_back(c);
    }
}

}  // namespace

namespace {

// The names a record holds, and those its extension records add.
struct TNameFacts {
    std::u16string LongName;
    std::u16string ShortName;
    std::vector<uint8_t> LongHeader;  // 66-byte $FILE_NAME header of each
    std::vector<uint8_t> ShortHeader;
    std::vector<TFoundName> Found;
};

void TakeName(const uint8_t* v, uint32_t len, TNameFacts& names) {
    const size_t units = std::min<size_t>(v[64], (len - kNameHeader) / 2);
    const std::u16string name = Utf16Text(v + kNameHeader, units);
    const uint8_t space = v[65];
    if (space == kWin32 || space == kWin32AndDos || (space == 0 && names.LongName.empty())) {
        names.LongName = name;
        names.LongHeader.assign(v, v + kNameHeader);
    } else if (space == kDos && names.ShortName.empty()) {
        names.ShortName = name;
        names.ShortHeader.assign(v, v + kNameHeader);
    }
    if (names.Found.size() < kMaxNames && !name.empty()) names.Found.push_back({Le32(v), name, space == kDos});
}

// An extension record, kept until the scan knows whether its base record
// takes it in.
struct TExtensionRecord {
    uint32_t Number = 0;
    uint32_t Base = 0;
    uint16_t BaseSequence = 0;
    bool InUse = false;
    std::vector<std::vector<uint8_t>> Names;  // its $FILE_NAME values
    TParsedFileRecord Piece;                  // what it shows as where no base takes it
};

// A base record that can own extension records (it has an attribute list)
// or has no name of its own.
struct TBaseRecord {
    uint16_t Sequence = 0;
    bool InUse = false;
    size_t Pending = 0;  // its entry among the records waiting for names
};

// The sequence number an extension record names its base by, against the
// base's: freeing a file steps its records' numbers once, skipping 0.
bool BaseSequenceMatches(uint16_t named, uint16_t base, bool freed) {
    if (named == 0 || named == base) return true;
    return freed && base == (named == UINT16_MAX ? 1 : static_cast<uint16_t>(named + 1));
}

}  // namespace

void TFileTree::ScanMft() {
    TNTFS& reader = *ntfs_;
    const int32_t h = reader.OpenAttribute(reader.MftInfo(), kMftRecord);
    if (h == kNoHandle) return;
    const uint32_t recordSize = reader.Geometry().RecordSize;
    RecordCount = reader.GetFileSize(h) / recordSize;
    std::vector<TNtfsTreeNode*> nodes;
    std::vector<uint8_t> chunk(kScanChunk);
    std::vector<uint8_t> record(kRecordBuffer, 0);
    int64_t number = 0;
    // The first chunk reports at once, later ones at most every interval.
    auto lastReport = std::chrono::steady_clock::now() - kProgressInterval;
    bool stop = false;
    const TVolumeGeometry& g = reader.Geometry();
    // A file's names may sit in its extension records, and those records
    // hold pieces of the file, not files: they are joined to their base
    // records once the whole MFT is read, before anything is named.
    std::vector<TExtensionRecord> extensions;
    std::vector<std::pair<TParsedFileRecord, TNameFacts>> pending;
    std::unordered_map<uint32_t, TBaseRecord> bases;

    // Names the record and makes its nodes (one per name).
    auto addNodes = [&](TParsedFileRecord& p, TNameFacts& names) {
        const uint32_t n = p.Number;
        p.LongName = names.LongName;
        p.ShortName = names.ShortName;
        p.Names = EntriesOf(names.Found);
        const bool useLong = !p.LongName.empty() || names.ShortHeader.empty();
        p.Name = useLong ? names.LongHeader : names.ShortHeader;
        std::u16string name = useLong ? p.LongName : p.ShortName;
        if (!p.Name.empty()) {
            const uint8_t* fn = p.Name.data();
            p.Attributes |= AttributesOfNameFlags(Le32(fn + 56));
            if (p.Times[0] == 0 && p.Times[1] == 0) {
                p.Times[0] = Le64(fn + 8);
                p.Times[1] = Le64(fn + 16);
                p.Times[2] = Le64(fn + 24);
                p.Times[3] = Le64(fn + 32);
            }
            // A name's data size is often left 0 by writers: a file whose
            // data cannot be read then shows the room its name gives, so
            // that it is never taken for an empty file and copied as one.
            if (!p.SizeKnown) p.Size = Le64(fn + 48);
            if (!p.SizeKnown && p.Size == 0 && p.DataLost) p.Size = Le64(fn + 40);
        }
        if (p.Names.size() > 1) p.Attributes |= kAttrSeveralNames;
        if ((p.Attributes & kAttrEncrypted) && !(p.Attributes & kAttrDirectory)) ++EncryptedCount;
        if (p.Attributes & kAttrSystem) ++SystemCount;
        if (name.empty()) {
            // A record without a name: a piece of a file, or nothing.
            if (p.FirstLcn < 0 || n < kFirstUserRecord) return;
            name = Utf8ToWide(FormatStr("PartOfFile %u", p.BaseRecord));
        }
        if (p.Names.empty()) p.Names.emplace_back(0, name);
        for (const auto& [parent, entryName] : p.Names) {
            auto* node = new TNtfsTreeNode;
            node->Name = entryName;
            node->Link = p.Link;
            node->Attributes = p.Attributes;
            node->CreationTime = p.Times[0];
            node->LastWriteTime = p.Times[1];
            node->LastAccessTime = p.Times[3];
            node->Size = p.Size;
            node->Id = n;
            node->ParentId = parent;
            node->RecordFlags = p.RecordFlags;
            node->FirstSector = p.FirstSector;
            nodes.push_back(node);
        }
    };

    while (!stop && number < RecordCount) {
        const uint32_t got = reader.ReadFile(h, chunk.data(), kScanChunk);
        if (got == 0) break;
        for (uint32_t at = 0; at + recordSize <= got && number < RecordCount; at += recordSize, ++number) {
            // Parsers read a whole record buffer: the record is copied into one.
            if (!IsFileRecord(chunk.data() + at)) continue;
            std::memcpy(record.data(), chunk.data() + at, recordSize);
            uint8_t* rec = record.data();
            ApplyFixups(rec, recordSize);
            const uint32_t n = static_cast<uint32_t>(number);
            const uint16_t flags = Le16(rec + 22);
            const bool reserved = n >= kFirstReserved && n <= kLastReserved;
            if (flags == 0 && reserved && Le16(rec + 18) == 0 && Le32(rec + 24) <= kUsedSizeMin) continue;

            TParsedFileRecord p;
            p.Number = n;
            p.RecordFlags = flags;
            TNtfs_File_Streams streams;
            auto readList = [&reader, n](const uint8_t* r, uint32_t offset, std::vector<uint8_t>& value) {
                TNtfsAttrInfo info;
                if (!ParseAttribute(r, offset, reader.Geometry(), info)) return false;
                info.RecordNumber = n;
                return reader.ReadWholeValue(info, kMaxAttributeList, value);
            };
            const int64_t sector = reader.RecordSector(n);
            streams.Parse(rec, n, sector, readList);
            p.BaseRecord = streams.BaseRecord;
            const uint64_t baseReference = Le64(rec + kRecordBaseReference);
            TExtensionRecord extension;
            TNameFacts names;
            bool hasList = false;
            for (size_t i = 0; i < streams.OwnCount; ++i) {
                const TNtfs_File_Stream& s = streams.Items[i];
                const uint8_t* v = nullptr;
                uint32_t len = 0;
                if (s.Type == kAttrAttributeList) {
                    hasList = true;
                } else if (s.Type == kAttrFileName && ResidentValue(rec, s.Offset, v, len) && v != nullptr &&
                           len >= kNameHeader) {
                    TakeName(v, len, names);
                    if (baseReference != 0 && extension.Names.size() < kMaxNames)
                        extension.Names.emplace_back(v, v + len);
                } else if (s.Type == kAttrReparsePoint && ResidentValue(rec, s.Offset, v, len) && v != nullptr) {
                    p.Link = ParseReparseTarget(v, len);
                } else if (s.Type == kAttrStandardInformation && ResidentValue(rec, s.Offset, v, len) &&
                           v != nullptr && len >= kStandardTimes) {
                    p.Times[0] = Le64(v);
                    p.Times[1] = Le64(v + 8);
                    p.Times[2] = Le64(v + 16);
                    p.Times[3] = Le64(v + 24);
                    p.Attributes |= Le32(v + 32) & kAttrSystem;
                }
            }
            if (!p.Link.empty()) p.Attributes |= kAttrLink;
            const std::vector<uint8_t>& header = names.LongHeader.empty() ? names.ShortHeader : names.LongHeader;
            const uint32_t nameFlags = header.empty() ? 0 : Le32(header.data() + 56);
            const bool folder =
                (flags & kRecordIsFolder) != 0 || (AttributesOfNameFlags(nameFlags) & kAttrDirectory) != 0;
            if (folder) p.Attributes |= kAttrDirectory;

            TNtfsAttrInfo data;
            const bool selected = folder ? reader.SelectStream(streams, kAttrIndexRoot, u"$I30", data)
                                         : reader.SelectStream(streams, kAttrData, u"", data);
            if (selected) {
                if (data.Flags & kFlagCompressed) p.Attributes |= kAttrCompressed;
                if (data.Flags & kFlagEncrypted) p.Attributes |= kAttrEncrypted;
                if (data.Flags & kFlagSparse) p.Attributes |= kAttrSparse;
                if (folder) {
                    TNtfsAttrInfo alloc;
                    if (reader.SelectStream(streams, kAttrIndexAllocation, u"$I30", alloc) && !alloc.Runs.empty() &&
                        alloc.Runs.front().IsData()) {
                        p.FirstSector = alloc.Runs.front().StartSector;
                        p.FirstLcn = alloc.Runs.front().Lcn;
                    }
                    p.Size = 0;
                    p.SizeKnown = true;
                } else if (data.Resident) {
                    p.Size = data.ResidentLength;
                    p.FirstSector = sector;
                    p.FirstLcn = sector >= 0 ? sector / g.SectorsPerCluster : -1;
                    p.SizeKnown = true;
                } else if (!data.PieceRecordMissing) {
                    if (data.AllPiecesRead) {
                        const int32_t fh = reader.OpenAttribute(data, n);
                        p.Size = static_cast<uint64_t>(std::max<int64_t>(reader.GetFileSize(fh), 0));
                        int32_t closing = fh;
                        reader.CloseFile(closing);
                    } else {
                        p.Size = static_cast<uint64_t>(std::max<int64_t>(data.DataSize, 0));
                    }
                    p.SizeKnown = true;
                    for (const TNtfsRun& r : data.Runs)
                        if (r.IsData()) {
                            p.FirstSector = r.StartSector;
                            p.FirstLcn = r.Lcn;
                            break;
                        }
                }
            } else if (!folder && baseReference == 0) {
                // Its data lay in a piece no record holds now (or that does
                // not decode), which is not the same as no data.
                p.DataLost = std::any_of(streams.Items.begin(), streams.Items.end(), [](const TNtfs_File_Stream& s) {
                    return s.Type == kAttrData && s.Name.empty();
                });
            }
            if (!(flags & kRecordInUse)) p.Attributes |= kAttrDeleted;

            if (baseReference != 0) {
                // A piece of the file its header names: kept apart until
                // that file is known.
                if (extension.Names.empty() && p.FirstLcn < 0) continue;
                extension.Number = n;
                extension.Base = static_cast<uint32_t>(baseReference & 0xFFFFFFFF);
                extension.BaseSequence = static_cast<uint16_t>(baseReference >> 48);
                extension.InUse = (flags & kRecordInUse) != 0;
                if ((baseReference & 0xFFFFFFFFFFFF) > UINT32_MAX) extension.Base = kRecordOutOfReach;
                extension.Piece = std::move(p);
                extensions.push_back(std::move(extension));
                continue;
            }
            if (hasList || names.Found.empty()) {
                // Its extension records may hold more of its names (a list
                // cut short when it was deleted need not name them all): it
                // waits for them.
                TBaseRecord& base = bases[n];
                base.Sequence = Le16(rec + kRecordSequence);
                base.InUse = (flags & kRecordInUse) != 0;
                base.Pending = pending.size();
                pending.emplace_back(std::move(p), std::move(names));
                continue;
            }
            addNodes(p, names);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= kProgressInterval && reader.Progress) {
            lastReport = now;
            const int value = RecordCount > 0 ? static_cast<int>(ProgressScale * number / RecordCount) : 0;
            const std::string text = FormatStr(GetMessageText(kMessageSearching).c_str(), static_cast<int>(number),
                                               static_cast<int>(RecordCount));
            if (!reader.Progress(value, text)) {
                LogEvent(kLogNtfs, 0, 0, kLogNotice, GetMessageText(kMessageAborted));
                stop = true;
            }
        }
    }
    int32_t closing = h;
    reader.CloseFile(closing);
    // An extension record whose base record has a list and the sequence
    // number it names belongs to that file: its names go to the file and it
    // is no entry of its own. One no base takes is shown as it stands.
    for (TExtensionRecord& e : extensions) {
        const auto base = bases.find(e.Base);
        const bool joined = base != bases.end() &&
                            BaseSequenceMatches(e.BaseSequence, base->second.Sequence, !base->second.InUse && !e.InUse);
        if (joined) {
            TNameFacts& names = pending[base->second.Pending].second;
            for (const std::vector<uint8_t>& v : e.Names) TakeName(v.data(), static_cast<uint32_t>(v.size()), names);
            continue;
        }
        TNameFacts names;
        for (const std::vector<uint8_t>& v : e.Names) TakeName(v.data(), static_cast<uint32_t>(v.size()), names);
        addNodes(e.Piece, names);
    }
    for (auto& [p, names] : pending) addNodes(p, names);
    LinkNodes(nodes);
    if (reader.Progress)
        reader.Progress(ProgressScale, FormatStr(GetMessageText(kMessageSearching).c_str(), static_cast<int>(number),
                                                 static_cast<int>(RecordCount)));
}

void TFileTree::LinkNodes(std::vector<TNtfsTreeNode*>& nodes) {
    FreeChildren(Root);
    TFastIndex folders;
    for (TNtfsTreeNode* n : nodes)
        if (n->Attributes & kAttrDirectory) folders.Add(static_cast<uint32_t>(n->Id), n);
    std::vector<TNtfsTreeNode*> placeholders;
    std::vector<TNtfsTreeNode*> orphans;
    TNtfsTreeNode* rootNode = nullptr;
    // Would making `child` a child of `folder` close a loop?
    auto closesLoop = [](TTreeNode* folder, TTreeNode* child) {
        int depth = 0;
        for (TTreeNode* a = folder; a != nullptr; a = a->Parent)
            if (a == child || ++depth > kMaxTreeDepth) return true;
        return false;
    };
    for (TNtfsTreeNode* n : nodes) {
        if (n->Id == kRootRecord && rootNode == nullptr && (n->Attributes & kAttrDirectory)) {
            n->Name = u"R";
            rootNode = n;
            continue;
        }
        auto* parent = static_cast<TNtfsTreeNode*>(folders.Get(n->ParentId, nullptr));
        if (parent == nullptr) {
            parent = new TNtfsTreeNode;
            parent->Name = Utf8ToWide(FormatStr("Folder: %u", n->ParentId));
            parent->Attributes = kAttrDeleted | kAttrDirectory;
            parent->Id = n->ParentId;
            parent->ParentId = n->ParentId;
            folders.Add(n->ParentId, parent);
            placeholders.push_back(parent);
        }
        if (closesLoop(parent, n)) {
            orphans.push_back(n);  // records whose parents form a loop
            continue;
        }
        n->Parent = parent;
        n->Next = parent->FirstChild;
        parent->FirstChild = n;
        ++Count;
    }
    auto unknown = [&]() {
        if (UnknownNode == nullptr) {
            auto* u = new TNtfsTreeNode;
            u->Name = u"Unknown files";
            u->Attributes = kAttrDeleted | kAttrDirectory;
            u->Id = -1;
            u->Listed = true;
            UnknownNode = AddChild(Root, u);
        }
        return UnknownNode;
    };
    auto adopt = [&](TNtfsTreeNode* n) {
        if (n == rootNode) {
            // The root record's children go to the tree's root, before the rest.
            TTreeNode* last = nullptr;
            for (TTreeNode* c = n->FirstChild; c != nullptr; c = c->Next) {
                c->Parent = Root;
                last = c;
            }
            if (last != nullptr) {
                last->Next = Root->FirstChild;
                Root->FirstChild = n->FirstChild;
            }
            n->FirstChild = nullptr;
            return;
        }
        if (n->Parent == nullptr) {
            TTreeNode* u = unknown();
            n->Parent = u;
            n->Next = u->FirstChild;
            u->FirstChild = n;
            ++Count;
        }
    };
    for (TNtfsTreeNode* n : orphans) n->Parent = nullptr;
    if (rootNode != nullptr) adopt(rootNode);
    for (TNtfsTreeNode* n : nodes)
        if (n != rootNode && n->Parent == nullptr) adopt(n);
    for (TNtfsTreeNode* n : placeholders) adopt(n);
    if (rootNode != nullptr) {
        TTreeNode* gone = rootNode;
        FreeNode(gone);
    }
    MakeNamesUnique(Root);
    // The scan built the whole tree: nothing is listed later.
    std::vector<TTreeNode*> pending{Root};
    while (!pending.empty()) {
        TTreeNode* t = pending.back();
        pending.pop_back();
        t->Listed = true;
        for (TTreeNode* c = t->FirstChild; c != nullptr; c = c->Next) pending.push_back(c);
    }
}
