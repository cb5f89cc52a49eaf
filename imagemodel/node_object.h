// The base of every file and folder node of an image: where the node's data
// come from, its names, size, date and flags, and what each file system's
// reader left on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/array.h"
#include "common/buffer_ptr.h"
#include "common/file_name.h"
#include "imagemodel/hfs_node_record.h"
#include "imagemodel/iso_record_bytes.h"
#include "volumefs/date_record.h"
#include "volumefs/hfs_record.h"
#include "volumefs/iso_layout.h"
#include "volumefs/zisofs.h"

class CorvinOuputControl;
class QuarnellControl;
class QuarnellNodeObject;
class QuarnellNodeTree;
struct SectorRun;

enum NodeKind : uint32_t {
    kNodeBare = 0,
    kNodeDirectory = 1,
    kNodeFile = 2,
};

enum NodeFlags : uint32_t {
    kNodeNew = 1,       // content not part of the opened image
    kNodeChanged = 2,   // a node of the opened image that must be rewritten
    kNodeLocked = 4,    // the user interface refuses to rename or delete it
    kNodeProvider = 8,  // the data come from a NodeDataProvider
    // A file of a tree beside the loaded one whose data a save in place
    // cannot keep where they lie (in pieces, or inside its UDF entry).
    kNodeNotKeptInPlace = 16,
};

// ISO 9660 file-flag bits that every loader maps its attributes onto.
enum IsoFileFlags : uint32_t {
    kIsoHidden = volumefs::kIsoFlagHidden,
    kIsoDirectory = volumefs::kIsoFlagDirectory,
};

// One extent of a file stored in several: where its record points (its
// extended attribute record first, when it has one) and its data bytes.
struct DataExtent {
    uint32_t sector = 0;
    uint32_t bytes = 0;
    uint8_t extAttrLength = 0;

    uint32_t DataSector() const { return sector + extAttrLength; }
};

// A name the user gives (a rename) is kept to this many characters; each
// writer cuts it further where its tree holds less.
inline constexpr int kMaxLongNameChars = 200;
// Names read from an image are kept whole, as long as the tree they were read
// from holds them, so that a save writes them back unchanged: the longest is
// an HFS+ name (255 UTF-16 units, three bytes each in UTF-8); a UDF name
// takes at most 508 bytes (254 one-byte characters past ASCII), a Rock Ridge
// name 255. Host names are cut apart from this, when files are extracted.
inline constexpr int kMaxImageNameBytes = 765;

// What only some nodes carry: a node of a plain file or folder of an
// ISO 9660 image has none of it, so it lives out of line, made on the first
// write, and a node costs what its content needs.
struct NodeExtras {
    // A record whose Rock Ridge entries saves carry over: the root's "."
    // record, or for any other node, when rockRidgeInRecord is set, isoRecord
    // itself (its names are written anew, so nothing is copied out at load).
    _bufferPtr<char> rockRidgeRecord{0};
    _Array<void*> extraRuns{512};
    _bufferPtr<char> udfRecord{0};
    _bufferPtr<char> hfsRecord{0};
    _bufferPtr<char> hfsPlusRecord{0};
    // A symbolic link's target, as Rock Ridge gives it.
    std::string linkTarget;
    // A zisofs file ("ZF"): `size` stays the stored size, which in-place
    // updates keep; extraction gives the decompressed bytes.
    volumefs::ZisofsParameters zisofs;
    // A file of the image stored in several extents (records chained by the
    // multi-extent flag): every extent in order, the first at startSector;
    // `size` is their sum. Empty for a file of one extent. The runs of the
    // later extents are in extraRuns.
    std::vector<DataExtent> extents;
    // The name the opened image's Joliet tree gives the entry where it is not
    // the node's own (a writer cut it to fit Joliet or replaced characters,
    // or the tree came from another volume): saves write it while
    // keepJolietName holds.
    std::string jolietName;
    // The name the opened image's UDF tree gives the entry where it is not
    // the node's own (a Joliet name, from a writer that names UDF entries
    // so): saves write it until the node is renamed.
    std::string udfName;
    // What the opened image's Apple volume lists for an entry of a tree read
    // from another volume: its name there where it is not the node's own (a
    // cut or numbered name, or the name of a file of the same data), written
    // by saves until the node is renamed, and its catalog's Finder and BSD
    // information, flags and dates (hfsBesidePlus: read from HFS+).
    std::string hfsName;
    std::optional<volumefs::HfsCatalogAttributes> hfsBeside;
    bool hfsBesidePlus = false;
    // With hfsBeside: the entry's catalog id, which the volume's Finder
    // information may name (its blessed folder), and its resource fork where
    // it lies in the opened image, its extents claimed there, so that a new
    // volume written from the tree keeps the fork.
    uint32_t hfsBesideId = 0;
    volumefs::HfsFork hfsBesideResource;

    // The extras of a node that has none.
    static const NodeExtras& None();
};

// Told when extraction of a node begins (0 bytes) and after each piece of a
// file's data (bytes done so far).
using ExtractProgressCallback = void (*)(void* user, QuarnellNodeObject* node, uint64_t bytesDone);

class QuarnellNodeObject {
public:
    explicit QuarnellNodeObject(QuarnellControl* owner);
    virtual ~QuarnellNodeObject();
    QuarnellNodeObject(const QuarnellNodeObject&) = delete;
    QuarnellNodeObject& operator=(const QuarnellNodeObject&) = delete;

    // Binds the node to an ISO 9660, Joliet or Rock Ridge directory record of
    // the opened image; the record's first byte is its length and that many
    // bytes must be readable. The flag is passed on and has no effect.
    [[nodiscard]] virtual int LoadIsoRecord(const uint8_t* record, int flag);
    [[nodiscard]] virtual int SetFromHostPath(const char* path);
    [[nodiscard]] virtual int CopyFrom(QuarnellNodeObject* other);
    virtual int ReleaseData();
    virtual int SetChanged(bool on);
    [[nodiscard]] virtual int Rename(const char* newName);
    // Writes the node's ISO 9660 (and Joliet) records and data into a save;
    // the bare base has nothing to write and answers 1.
    [[nodiscard]] virtual int WriteIso(CorvinOuputControl* out, uint8_t* isoPlace, uint8_t* jolietPlace);
    virtual void GetRecordSizes(uint32_t* iso, uint32_t* joliet) const;
    [[nodiscard]] virtual int Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user);

    // The one way a node that is not, or no longer, a child goes away: it
    // gives back whatever it counted in the image (a binding that failed
    // counted nothing), then is deleted. Destructors count nothing.
    static void Discard(QuarnellNodeObject* node);

    // The containing directory; none for the root and for a bare node.
    QuarnellNodeTree* Parent() const;
    bool IsDirectory() const { return kind == kNodeDirectory; }
    bool IsFile() const { return kind == kNodeFile; }
    // A file's extension: the text after the last '.' of its name, empty
    // for a folder. Read from the name, so a node stores nothing for it.
    const char* Extension() const { return IsDirectory() ? "" : ExtensionOf(name.Text()); }

    // Stores a name the user gives: cut at the first ';', then to
    // kMaxLongNameChars characters, its extension kept.
    void StoreLongName(const char* text);
    // Stores a name read from an image, as its reader gave it (without an
    // ISO 9660 or Joliet version): kept whole up to kMaxImageNameBytes,
    // ';' and all.
    void StoreImageName(const char* text);
    // A fresh zeroed directory record, as for a node not loaded from ISO 9660.
    void ClearIsoRecord();
    // The ISO 9660 identifier saves write back for this node (see
    // keepIsoIdentifier); empty when they make one from its name.
    std::string_view KeptIsoIdentifier() const;
    // The name saves make the node's Joliet name from (see keepJolietName):
    // the one the opened image's Joliet tree gave the entry, else its name.
    std::string_view KeptJolietName() const;
    // Whether some tree of the opened image names the entry exactly so: its
    // own name, its Joliet, UDF or Apple volume name, its ISO 9660
    // identifier (without its version).
    bool NamedSoInSomeTree(std::string_view text) const;
    // Makes identifier the node's kept ISO 9660 identifier: it takes the
    // place of the one in the node's record, whose other fields and system
    // use stay. False, and nothing changed, when it would not fit a record.
    bool KeepIsoIdentifier(std::string_view identifier);

    QuarnellControl* const owner;
    uint32_t kind = kNodeBare;
    uint32_t startSector = 0;
    SectorRun* dataRun = nullptr;
    uint32_t sectorCount = 0;
    uint32_t flags = kNodeNew;
    uint64_t size = 0;
    // The node's 8.3 name and the suffix digits it shares with its siblings:
    // made by the parent folder when first asked for (ShortName), in the
    // order the children were added, so they come out as if made at the add.
    const char* ShortName() const;
    _bufferPtr<char> name{0};
    _bufferPtr<char> shortName{0};
    _bufferPtr<unsigned short> shortNameMask{0};
    _bufferPtr<char> hostPath{0};
    // Raw ISO 9660 directory record as read (its first byte is its length).
    IsoRecordBytes isoRecord;
    CorvinOuputControl* writtenBy = nullptr;

private:
    // Before the small members below, so that the padding after them lies
    // at the node's end, where a derived node's first small member goes.
    std::unique_ptr<NodeExtras> extras_;

public:
    uint32_t isoFlags = 0;
    uint32_t reservedWord = 0;
    uint32_t writtenSector = 0;
    uint32_t hfsNodeId = 0;
    // What Rock Ridge says of the entry: its type and permission bits as a
    // Linux mode (0 when it says nothing); a symbolic link's target is in
    // the extras.
    uint32_t posixMode = 0;
    DateRecord date;
    uint8_t versionSuffix = 0;
    uint8_t writeWithoutData = 0;
    // The ISO 9660 identifier in isoRecord is the node's own, as the opened
    // image had it (or the node this one replaced had it): saves write it
    // back unchanged until the node is renamed.
    bool keepIsoIdentifier = false;
    // The node's name is the one the opened image gave it (or the node this
    // one replaced had): saves write its Joliet name as it was, though a
    // sibling's differs only in case, until the node is renamed.
    bool keepJolietName = false;
    // The opened image's Joliet tree leaves this entry out; saves keep it so.
    bool notInJoliet = false;
    // The opened image's ISO 9660 tree leaves this entry (a file, or a folder
    // with everything below it) out; saves that write another tree holding
    // it keep it out of ISO 9660.
    bool notInIso = false;
    // Only the opened image's ISO 9660 tree (and perhaps Joliet) holds this
    // entry, not the UDF or Apple volume the tree was read from: saves keep
    // it out of UDF and HFS.
    bool isoTreesOnly = false;
    // The opened image's UDF tree leaves this entry out (read beside a Rock
    // Ridge tree); saves keep it so while another tree holds it.
    bool notInUdf = false;
    // The opened image's HFS or HFS+ tree leaves this entry out (read beside
    // a Rock Ridge tree); saves keep it so while another tree holds it.
    bool notInHfs = false;
    // The opened image's Rock Ridge tree relocated its deep folders into this
    // folder; saves relocate them into it again.
    bool relocationFolder = false;
    bool rockRidgeInRecord = false;

    // The members few nodes have (see NodeExtras): Extras() reads them (the
    // empty defaults when the node has none), EditExtras() makes them first.
    const NodeExtras& Extras() const { return extras_ ? *extras_ : NodeExtras::None(); }
    NodeExtras& EditExtras();
};

// What a node replaced by one of its name and kind hands on to it: its kept
// ISO 9660 identifier, so that a reader of that tree alone (a boot menu, an
// autorun file, a plain ISO 9660 mount) finds the new content where it found
// the old, and the trees it was left out of. Taken before the old node goes,
// given once the new one is there.
struct ReplacedIsoIdentifier {
    std::string identifier;
    bool directory = false;
    // The replaced node's name when saves kept its Joliet name: a
    // replacement of exactly that name keeps it too.
    std::string jolietName;
    // The trees of the opened image that left the replaced node out leave
    // the replacement out too.
    bool notInJoliet = false;
    bool notInIso = false;
    bool isoTreesOnly = false;
    bool notInUdf = false;
    bool notInHfs = false;
    // The names the replaced node had in the Joliet and UDF trees where they
    // were not its own: a replacement of its name takes them too.
    std::string ownJolietName;
    std::string udfName;

    static ReplacedIsoIdentifier Of(const QuarnellNodeObject& replaced);
    void GiveTo(QuarnellNodeObject& replacement) const;
};

// Sectors of a file's extents after the first (extended attribute records
// included).
uint32_t LaterExtentSectors(const QuarnellNodeObject& node);

// Text "%d-%02d-%02d %02d:%02d" of a node's date; empty when unknown.
_bufferPtr<char> GetDateText(const QuarnellNodeObject* node);

// One shared 8.3 suffix mask.
_bufferPtr<unsigned short> AllocShorts(int count);

// Orderings the writers sort a directory's children by (negative, zero or
// positive, case-insensitive): by 8.3 name and by long name.
int CompareShortNames(const QuarnellNodeObject* a, const QuarnellNodeObject* b);
int CompareNames(const QuarnellNodeObject* a, const QuarnellNodeObject* b);
