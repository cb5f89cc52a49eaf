/*
 * Turns the raw 32-byte slots of a folder into DirEntry values. DirCursor::Next moves slot by
 * slot, gathers long-name pieces in the cursor's fields and returns at the next short entry, to
 * which the pieces are either joined or dropped. Passing the end mark is remembered in
 * deletedFromHere_, so entries after it still come out, as deleted ones. This state lives across
 * calls, so one cursor serves one folder from start to finish.
 */
#include "marlow/fs/fat/fat_dir.h"

#include "marlow/base/fs_text.h"
#include "marlow/fs/le_fields.h"

namespace fat {

namespace {

// 20 pieces of 13 units hold the longest name (255 units).
constexpr int kMaxLongPieces = 20;
constexpr uint8_t kLowerName = 0x08;
constexpr uint8_t kLowerExtension = 0x10;
// A first name byte standing for 0xE5 in a live name.
constexpr uint8_t kKanjiE5 = 0x05;

std::string Trimmed(const uint8_t* p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

void Lower(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// A zero unit ends the name and 0xFFFF is padding. The three calls for one piece share the ended
// flag, so nothing after the zero is taken.
void AppendPiece(std::u16string& out, const uint8_t* p, int units, bool& ended) {
    for (int i = 0; i < units && !ended; ++i) {
        const char16_t u = Le16(p + 2 * i);
        if (u == 0) {
            ended = true;
            break;
        }
        if (u != 0xFFFF) out.push_back(u);
    }
}

}  // namespace

// Rotates the running sum right by one bit and adds the next byte, modulo 256: sum 0x01 and byte
// 0x41 give 0x80 + 0 + 0x41 = 0xC1.
uint8_t ShortNameChecksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

bool HoldsFolder(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 * kDirEntrySize && bytes[0] == '.' && bytes[kDirEntrySize] == '.';
}

void DirCursor::ResetLongName() {
    longName_.clear();
    longPieces_ = 0;
    longBroken_ = false;
}

bool DirCursor::Next(DirEntry& entry) {
    while (pos_ + kDirEntrySize <= bytes_.size()) {
        const uint8_t* e = bytes_.data() + pos_;
        pos_ += kDirEntrySize;
        const uint8_t attr = e[11];
        // A zero first byte counts as the end mark only when the low cluster word is zero too;
        // otherwise the slot is handled as an entry.
        if (e[0] == 0 && Le16(e + 26) == 0) {
            deletedFromHere_ = true;
            ResetLongName();
            continue;
        }
        if (attr == kAttrLongName && e[12] == 0) {
            const bool deleted = e[0] == kDeletedMark;
            // A piece of another name (other checksum or state) starts afresh.
            if (longPieces_ > 0 && (e[13] != longChecksum_ || deleted != longDeleted_)) ResetLongName();
            longChecksum_ = e[13];
            longDeleted_ = deleted;
            if (++longPieces_ > kMaxLongPieces) longBroken_ = true;
            if (longBroken_) continue;
            std::u16string piece;
            bool ended = false;
            AppendPiece(piece, e + 1, 5, ended);
            AppendPiece(piece, e + 14, 6, ended);
            AppendPiece(piece, e + 28, 2, ended);
            // The pieces are stored last part first, so each goes in front of those already
            // collected.
            longName_.insert(0, piece);
            continue;
        }
        const bool deleted = e[0] == kDeletedMark || deletedFromHere_;
        // Dot entries: the tree gives every folder its own "..".
        if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) {
            ResetLongName();
            continue;
        }
        entry = DirEntry{};
        entry.Attributes = attr;
        entry.CreateTime = Le16(e + 14);
        entry.CreateDate = Le16(e + 16);
        entry.WriteTime = Le16(e + 22);
        entry.WriteDate = Le16(e + 24);
        entry.Cluster = Le16(e + 26) | (fat32_ ? uint32_t{Le16(e + 20)} << 16 : 0);
        entry.Size = Le32(e + 28);
        entry.Deleted = deleted;

        // A long name belongs to this entry only when its pieces carry this
        // entry's checksum and were erased with it; the first byte of an
        // erased short name is lost, so any value is tried there.
        bool useLong = longPieces_ > 0 && !longBroken_ && !longName_.empty() && longDeleted_ == (e[0] == kDeletedMark);
        // The pieces' state was compared with the entry's own mark, not with deleted: after the
        // end mark, unmarked pieces still belong to an unmarked entry.
        if (useLong) {
            uint8_t name11[11];
            for (int i = 0; i < 11; ++i) name11[i] = e[i];
            bool match = ShortNameChecksum(name11) == longChecksum_;
            for (int first = 0; !match && e[0] == kDeletedMark && first < 256; ++first) {
                name11[0] = static_cast<uint8_t>(first);
                match = ShortNameChecksum(name11) == longChecksum_;
            }
            useLong = match;
        }
        if (useLong) {
            entry.Name = longName_;
            entry.LongName = true;
        } else {
            std::string name = Trimmed(e, 8);
            std::string ext = Trimmed(e + 8, 3);
            // The deletion mark overwrote the first character, so x takes its place: 0xE5 followed
            // by EPORT and TXT becomes xEPORT.TXT.
            if (!name.empty() && static_cast<uint8_t>(name[0]) == kDeletedMark) name[0] = 'x';
            else if (!name.empty() && static_cast<uint8_t>(name[0]) == kKanjiE5) name[0] = static_cast<char>(0xE5);
            if (e[12] & kLowerName) Lower(name);
            if (e[12] & kLowerExtension) Lower(ext);
            if (!ext.empty()) name += "." + ext;
            if (name.find_first_not_of('\0') == std::string::npos) name.clear();
            // When only blanks or zero bytes are left, the cluster number makes the name, for
            // files as well as folders: cluster 57 gives RECOVERED_FOLDER_57.
            if (name.empty()) name = "RECOVERED_FOLDER_" + std::to_string(entry.Cluster);
            entry.Name = DecodeVolumeName(name);
        }
        ResetLongName();
        return true;
    }
    return false;
}

}  // namespace fat
