#include "imagemodel/node_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_beside.h"
#include "platform/clock.h"
#include "volumefs/iso_layout.h"

QuarnellNodeTree::QuarnellNodeTree(QuarnellControl* owner, QuarnellNodeTree* parent, const char* name)
    : QuarnellNodeObject(owner), parent(parent) {
    kind = kNodeDirectory;
    // A loader names the node later; an empty name needs no buffer.
    if (name && *name) this->name.SetText(name);
    // Every directory takes its first sector as soon as it exists. A
    // constructor cannot answer: with no room left the folder counts no
    // sector, the image's total stays balanced, and the save's allocation
    // refuses the image that does not fit.
    (void)UpdateSize();
}

QuarnellNodeTree::~QuarnellNodeTree() {
    // Any other folder gave back what it counted when it was discarded; the
    // root goes with its image.
    if (!parent) {
        ReleaseAndDeleteChildren();
        isoRecordBytes = jolietRecordBytes = kEmptyRecordBytes;
        (void)UpdateSize();  // shrinking gives sectors back and cannot fail
        SetChanged(true);
        QuarnellNodeObject::ReleaseData();
        return;
    }
    for (QuarnellNodeObject* child : children) delete child;
}

void QuarnellNodeTree::ReleaseAndDeleteChildren() {
    for (QuarnellNodeObject* child : children) Discard(child);
    children.Clear();
    folderChildren_ = 0;
    childBytes = 0;
    shortNames_.Invalidate();
    shortNamesMade_ = 0;
    names_.Invalidate();
}

int QuarnellNodeTree::ReleaseData() {
    if (!parent) return kErrFailed;
    ReleaseAndDeleteChildren();
    isoRecordBytes = jolietRecordBytes = kEmptyRecordBytes;
    (void)UpdateSize();  // shrinking gives sectors back and cannot fail
    SetChanged(true);
    const int released = QuarnellNodeObject::ReleaseData();
    if (bindingSectorCounted_) owner->AddUsedBytes(-int64_t(size));
    bindingSectorCounted_ = false;
    // Nothing of the folder is counted any more.
    size = 0;
    return released;
}

uint32_t QuarnellNodeTree::AddRecordBytes(uint32_t total, uint32_t record) const {
    const uint64_t next = (uint64_t(total) & ~uint64_t(owner->sectorMask)) + owner->sectorSize;
    uint64_t result = uint64_t(total) + record;
    if (result > next) result = next + record;
    return result > UINT32_MAX ? UINT32_MAX : uint32_t(result);
}

namespace {

// Takes a record back out of a total. The totals are estimates (padding is
// never taken back and a rename counts the 8.3 name), so they are kept from
// falling below the two records every directory has.
uint32_t SubtractRecordBytes(uint32_t total, uint32_t record) {
    if (total < record || total - record < QuarnellNodeTree::kEmptyRecordBytes) {
        return QuarnellNodeTree::kEmptyRecordBytes;
    }
    return total - record;
}

uint32_t IsoRecordSizeOf(const char* name) { return uint32_t(volumefs::IsoRecordSize(std::strlen(name))); }

// Joliet identifiers are two bytes a character.
uint32_t JolietRecordSizeOf(const char* name) { return uint32_t(volumefs::IsoRecordSize(2 * std::strlen(name))); }

bool HoldsSuffixMask(const QuarnellNodeObject* child) {
    return child->shortName.TextLength() > 0 && child->shortNameMask.Capacity() >= 1;
}

// Whether a name holds a character past ASCII: only such a name has another
// form with its accents decomposed.
bool HoldsNonAscii(const char* name) {
    for (const char* at = name; *at; ++at)
        if (static_cast<unsigned char>(*at) >= 0x80) return true;
    return false;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

int QuarnellNodeTree::UpdateSize() {
    const uint64_t basis = owner->jolietOn ? jolietRecordBytes : isoRecordBytes;
    const uint64_t wanted = (basis + owner->sectorMask) & ~uint64_t(owner->sectorMask);
    if (wanted > UINT32_MAX) return kErrNoImageSpace;
    const uint32_t newSize = uint32_t(wanted);
    if (newSize == size) return kErrSuccess;
    const uint32_t oldSize = size;
    owner->AddUsedBytes(-int64_t(oldSize));
    const int taken = owner->AddUsedBytes(newSize);
    if (taken != kErrSuccess) {
        // Keep the size the image still counts, so later changes stay balanced.
        owner->AddUsedBytes(oldSize);
        return taken;
    }
    size = newSize;
    return kErrSuccess;
}

int QuarnellNodeTree::Adopt(QuarnellNodeObject* node, int bound) {
    if (!node) return kErrFailed;
    const int result = bound != kErrSuccess ? bound : AddChild(node);
    if (result != kErrSuccess) Discard(node);
    return result;
}

int QuarnellNodeTree::CountRecordsOf(const QuarnellNodeObject* node) {
    uint32_t iso = 0, joliet = 0;
    node->GetRecordSizes(&iso, &joliet);
    const uint32_t keptIso = isoRecordBytes;
    const uint32_t keptJoliet = jolietRecordBytes;
    isoRecordBytes = AddRecordBytes(isoRecordBytes, iso);
    jolietRecordBytes = AddRecordBytes(jolietRecordBytes, joliet);
    const int grown = UpdateSize();
    if (grown != kErrSuccess) {
        isoRecordBytes = keptIso;
        jolietRecordBytes = keptJoliet;
    }
    return grown;
}

int QuarnellNodeTree::AddChild(QuarnellNodeObject* node) {
    if (!node) return kErrFailed;
    const uint32_t keptIso = isoRecordBytes;
    const uint32_t keptJoliet = jolietRecordBytes;
    if (const int grown = CountRecordsOf(node); grown != kErrSuccess) return grown;
    if (!children.Append(node)) {
        isoRecordBytes = keptIso;
        jolietRecordBytes = keptJoliet;
        (void)UpdateSize();  // back to the size counted before, which fitted
        return kErrNoMemory;
    }
    childBytes += node->size;
    if (node->IsDirectory()) ++folderChildren_;
    names_.Add(node);
    return kErrSuccess;
}

void QuarnellNodeTree::MakePendingShortNames() {
    while (shortNamesMade_ < children.Count()) {
        QuarnellNodeObject* node = children[shortNamesMade_];
        _bufferPtr<char> shortText(0);
        MakeShortName(node->name.Text(), &shortText, &node->shortNameMask);
        node->shortName = std::move(shortText);
        ++shortNamesMade_;
        if (HoldsSuffixMask(node)) shortNames_.Add(node);
    }
}

QuarnellNodeObject* QuarnellNodeTree::FindChild(const char* childName) const {
    if (!childName) return nullptr;
    if (!names_.Valid()) {
        names_.BeginRebuild();
        for (QuarnellNodeObject* child : children) names_.Add(child);
    }
    return names_.Find(childName);
}

QuarnellNodeObject* QuarnellNodeTree::FindTypedChild(const char* typed) const {
    QuarnellNodeObject* found = FindChild(typed);
    if (found && std::string_view(typed) == found->name.Text()) return found;
    // A name another tree of the image holds exactly names that entry
    // before one alike but for case.
    if (typed)
        for (QuarnellNodeObject* child : children)
            if (child && !IsForkNode(child) && child->NamedSoInSomeTree(typed)) return child;
    if (found) return found;
    if (!typed || !HoldsNonAscii(typed)) return nullptr;
    const std::string wanted = DecomposedName(typed);
    QuarnellNodeObject* folded = nullptr;
    for (QuarnellNodeObject* child : children) {
        if (!child || !HoldsNonAscii(child->name.Text())) continue;
        const std::string name = DecomposedName(child->name.Text());
        if (name == wanted) return child;
        if (!folded && EqualIgnoringAsciiCase(name, wanted)) folded = child;
    }
    return folded;
}

QuarnellNodeObject* QuarnellNodeTree::ForkOf(const QuarnellNodeObject* file) const {
    if (!file || IsForkNode(file) || !file->IsFile() || !file->name.Text()) return nullptr;
    if (!names_.Valid()) (void)FindChild(file->name.Text());
    return names_.Fork(file->name.Text());
}

QuarnellNodeObject* QuarnellNodeTree::FileOfFork(const QuarnellNodeObject* fork) const {
    if (!fork || !IsForkNode(fork) || !fork->name.Text()) return nullptr;
    QuarnellNodeObject* file = FindChild(fork->name.Text());
    return file && file != fork && file->IsFile() && !IsForkNode(file) &&
                   std::strcmp(file->name.Text(), fork->name.Text()) == 0
               ? file
               : nullptr;
}

QuarnellNodeObject* QuarnellNodeTree::EditedWhole(QuarnellNodeObject* child) const {
    QuarnellNodeObject* file = FileOfFork(child);
    return file ? file : child;
}

int QuarnellNodeTree::RemoveChildWithFork(QuarnellNodeObject* node) {
    if (QuarnellNodeObject* fork = ForkOf(node))
        if (const int removed = RemoveChild(fork); removed != kErrSuccess) return removed;
    return RemoveChild(node);
}

int QuarnellNodeTree::RemoveChild(QuarnellNodeObject* node) {
    int index = -1;
    for (int i = 0; i < children.Count(); ++i) {
        if (children[i] == node) {
            index = i;
            break;
        }
    }
    if (index < 0) return kErrFailed;

    MakePendingShortNames();
    FreeShortNameSuffix(node->shortName.Text(), &node->shortNameMask);
    shortNames_.Invalidate();
    names_.Remove(node);
    uint32_t iso = 0, joliet = 0;
    node->GetRecordSizes(&iso, &joliet);
    isoRecordBytes = SubtractRecordBytes(isoRecordBytes, iso);
    jolietRecordBytes = SubtractRecordBytes(jolietRecordBytes, joliet);
    (void)UpdateSize();  // shrinking gives sectors back and cannot fail
    childBytes = childBytes >= node->size ? childBytes - node->size : 0;
    children.RemoveAt(index);
    if (node->IsDirectory()) --folderChildren_;
    shortNamesMade_ = children.Count();

    // A folder's content may be large: it goes on a thread of its own.
    if (node->IsDirectory()) owner->DestroyNodeInBackground(node);
    else Discard(node);
    SetChanged(true);
    return kErrSuccess;
}

int QuarnellNodeTree::RenameChild(QuarnellNodeObject* node, const char* newName) {
    if (!node || !newName) return kErrFailed;
    MakePendingShortNames();
    const std::string oldShort = node->shortName.Text();
    _bufferPtr<unsigned short> oldMask = node->shortNameMask;
    // The node's 8.3 name and the digits it holds change either way, and its
    // long name changes once this returns.
    shortNames_.Invalidate();
    names_.Invalidate();
    const uint32_t keptIso = isoRecordBytes;
    const uint32_t keptJoliet = jolietRecordBytes;

    isoRecordBytes = SubtractRecordBytes(isoRecordBytes, IsoRecordSizeOf(oldShort.c_str()));
    jolietRecordBytes = SubtractRecordBytes(jolietRecordBytes, JolietRecordSizeOf(node->name.Text()));

    _bufferPtr<char> shortText(0);
    const int suffixed = MakeShortName(newName, &shortText, &node->shortNameMask);
    node->shortName.SetText(shortText.Text());
    isoRecordBytes = AddRecordBytes(isoRecordBytes, IsoRecordSizeOf(shortText.Text()));
    jolietRecordBytes = AddRecordBytes(jolietRecordBytes, JolietRecordSizeOf(newName));

    const int grown = UpdateSize();
    if (grown != kErrSuccess) {
        // Only a suffix this call took is given back; a name kept as it was
        // took none.
        if (suffixed) FreeShortNameSuffix(shortText.Text(), &node->shortNameMask);
        shortNames_.Invalidate();
        node->shortName.SetText(oldShort.c_str());
        node->shortNameMask = oldMask;
        isoRecordBytes = keptIso;
        jolietRecordBytes = keptJoliet;
        return grown;
    }
    FreeShortNameSuffix(oldShort.c_str(), &oldMask);
    // A name kept as it was owns no suffix: the old mask must not follow it,
    // or removing it later would free a digit a sibling holds.
    if (!suffixed) node->shortNameMask = _bufferPtr<unsigned short>(0);
    shortNames_.Invalidate();
    SetChanged(true);
    return kErrSuccess;
}

int QuarnellNodeTree::NameLoadedChild(QuarnellNodeObject* node, const char* newName) {
    if (!node || !newName) return kErrFailed;
    const uint32_t keptIso = isoRecordBytes;
    const uint32_t keptJoliet = jolietRecordBytes;
    const std::string oldName = node->name.Text();
    uint32_t iso = 0, joliet = 0;
    node->GetRecordSizes(&iso, &joliet);
    isoRecordBytes = SubtractRecordBytes(isoRecordBytes, iso);
    jolietRecordBytes = SubtractRecordBytes(jolietRecordBytes, joliet);
    names_.Invalidate();
    node->StoreImageName(newName);
    node->GetRecordSizes(&iso, &joliet);
    isoRecordBytes = AddRecordBytes(isoRecordBytes, iso);
    jolietRecordBytes = AddRecordBytes(jolietRecordBytes, joliet);
    const int grown = UpdateSize();
    if (grown != kErrSuccess) {
        node->name.SetText(oldName.c_str());
        isoRecordBytes = keptIso;
        jolietRecordBytes = keptJoliet;
    }
    return grown;
}

QuarnellNodeObject* QuarnellNodeTree::FirstSuffixHolder(const std::string& lead, const std::string* extension) {
    if (!shortNames_.Valid()) {
        shortNames_.BeginRebuild();
        for (int i = 0; i < shortNamesMade_; ++i)
            if (HoldsSuffixMask(children[i])) shortNames_.Add(children[i]);
    }
    return shortNames_.Find(lead, extension);
}

int QuarnellNodeTree::MakeShortName(const char* longName, _bufferPtr<char>* shortOut,
                                    _bufferPtr<unsigned short>* mask) {
    const std::string text = longName ? longName : "";
    // Where the walk over the first eight characters stops: the first '.',
    // or the ninth character.
    size_t stop = 0;
    while (stop < 8 && stop < text.size() && text[stop] != '.') ++stop;
    const bool endsEarly = stop == text.size();
    const bool shortExtension = stop < text.size() && text[stop] == '.' && text.size() - stop - 1 < 4;
    if (endsEarly || shortExtension) {
        shortOut->SetText(text.c_str());
        return 0;
    }

    std::string extension;
    const size_t lastDot = text.rfind('.');
    const bool hasExtension = lastDot != std::string::npos && lastDot >= stop;
    if (hasExtension) extension = text.substr(lastDot + 1, 3);
    std::string prefix = text.substr(0, std::min<size_t>(stop, 6)) + "~";
    std::string number;
    int counter = 1;
    bool shortened = false;

    std::string result;
    const std::string* extensionPart = hasExtension ? &extension : nullptr;
    QuarnellNodeObject* sibling = FirstSuffixHolder(prefix, extensionPart);
    for (;;) {
        const std::string lead = prefix + number;
        if (!sibling) {
            *mask = AllocShorts(1);
            (*mask)[0] = 1;
            result = lead + "0";
            break;
        }
        unsigned short& bits = sibling->shortNameMask[0];
        int digit = 0;
        while (digit < 10 && (bits & (1u << digit))) ++digit;
        if (digit < 10) {
            *mask = sibling->shortNameMask;
            bits = static_cast<unsigned short>(bits | (1u << digit));
            result = lead + char('0' + digit);
            break;
        }
        // All ten digits of this stem are taken: number the stem, giving up
        // one stem character the first time.
        if (!shortened) {
            if (prefix.size() > 6) prefix.erase(prefix.size() - 2, 1);
            shortened = true;
            // Numbers below the last one handed out are full already, so a
            // folder of many similar names is not walked from 1 each time.
            counter = shortNames_.NextNumber(prefix, extensionPart);
        }
        number = std::to_string(counter++);
        sibling = FirstSuffixHolder(prefix + number, extensionPart);
    }
    if (shortened) shortNames_.SetNextNumber(prefix, extensionPart, counter - 1);
    if (hasExtension) result += "." + extension;
    shortOut->SetText(result.c_str());
    return 1;
}

void QuarnellNodeTree::FreeShortNameSuffix(const char* shortName, _bufferPtr<unsigned short>* mask) {
    if (!shortName || !mask || mask->Capacity() < 1) return;
    const char* dot = std::strrchr(shortName, '.');
    const size_t length = dot ? size_t(dot - shortName) : std::strlen(shortName);
    if (length == 0) return;
    const char digit = shortName[length - 1];
    if (digit >= '0' && digit <= '9') (*mask)[0] = static_cast<unsigned short>((*mask)[0] & ~(1u << (digit - '0')));
}

int QuarnellNodeTree::InitAsNewFolder() {
    size = owner->sectorSize;
    isoFlags |= kIsoDirectory;
    const int taken = owner->AddUsedBytes(owner->sectorSize);
    if (taken != kErrSuccess) return taken;
    bindingSectorCounted_ = true;
    QuarnellControl::FileTimeToDateRecord(platform::CurrentFileTime(), &date);
    ClearIsoRecord();
    startSector = sectorCount = reservedWord = 0;
    owner->SetModified(true);
    return kErrSuccess;
}

int QuarnellNodeTree::AddNewFolder(QuarnellNodeTree** out, const char* folderName) {
    std::string chosen;
    if (folderName) {
        if (HasChild(folderName)) return kErrNameExists;
        chosen = folderName;
    } else {
        bool found = false;
        while (newFolderCounter < kNewFolderLimit) {
            char candidate[32];
            if (newFolderCounter == 0) std::snprintf(candidate, sizeof(candidate), "New Folder");
            else std::snprintf(candidate, sizeof(candidate), "New Folder %d", newFolderCounter);
            ++newFolderCounter;
            if (!HasChild(candidate)) {
                chosen = candidate;
                found = true;
                break;
            }
        }
        if (!found) return kErrFailed;
    }

    auto* folder = new QuarnellNodeTree(owner, this, chosen.c_str());
    const int result = Adopt(folder, folder->InitAsNewFolder());
    if (result == kErrSuccess && out) *out = folder;
    return result;
}

bool QuarnellNodeTree::IsSelfOrAncestor(const QuarnellNodeObject* node) const {
    for (const QuarnellNodeTree* at = this; at; at = at->parent) {
        if (at == node) return true;
    }
    return false;
}

int QuarnellNodeTree::MakeCopyOf(QuarnellNodeObject* other, QuarnellNodeObject** out) {
    *out = nullptr;
    if (!other) return kErrFailed;
    // A folder copied into itself or below itself would copy forever.
    if (other->IsDirectory() && IsSelfOrAncestor(other)) return kErrFailed;

    QuarnellNodeObject* node;
    if (other->IsDirectory()) node = new QuarnellNodeTree(owner, this, other->name.Text());
    else node = new QuarnellNodeFile(owner, this, other->name.Text());
    const int copied = node->CopyFrom(other);
    if (copied != kErrSuccess) {
        Discard(node);
        return copied;
    }
    *out = node;
    return kErrSuccess;
}

int QuarnellNodeTree::AddCopyOf(QuarnellNodeObject* other, QuarnellNodeObject** out) {
    QuarnellNodeObject* node = nullptr;
    const int made = MakeCopyOf(other, &node);
    if (made != kErrSuccess) return made;
    const int result = Adopt(node, kErrSuccess);
    if (result == kErrSuccess && out) *out = node;
    return result;
}

void QuarnellNodeTree::DeleteChildren() {
    ReleaseAndDeleteChildren();
    isoRecordBytes = jolietRecordBytes = kEmptyRecordBytes;
    (void)UpdateSize();  // shrinking gives sectors back and cannot fail
}

int QuarnellNodeTree::CopyFrom(QuarnellNodeObject* other) {
    if (!other || !other->IsDirectory()) return kErrFailed;
    // Checked before anything is taken, so a refused copy leaves no share.
    if (!(other->isoFlags & kIsoDirectory)) return kErrFailed;
    const int copied = QuarnellNodeObject::CopyFrom(other);
    if (copied != kErrSuccess) return copied;
    bindingSectorCounted_ = true;
    flags = kNodeNew;
    auto* source = static_cast<QuarnellNodeTree*>(other);
    const int count = source->children.Count();
    // A child that cannot be copied fails the whole copy: the caller discards
    // it rather than keep a folder that silently lost entries.
    // A cancel stops it between children; the caller discards what was made.
    for (int i = 0; i < count; ++i) {
        if (owner->cancelRequested.load(std::memory_order_relaxed)) return kErrCancelled;
        if (int rc = AddCopyOf(source->children[i], nullptr); rc != kErrSuccess) return rc;
    }
    if (parent) parent->SetChanged(true);
    SetChanged(true);
    return kErrSuccess;
}

int QuarnellNodeTree::Rename(const char* newName) {
    if (!newName) return kErrSuccess;
    if (parent) {
        const int renamed = parent->RenameChild(this, newName);
        if (renamed != kErrSuccess) return renamed;
    }
    return QuarnellNodeObject::Rename(newName);
}
