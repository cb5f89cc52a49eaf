// Filling one ISO 9660 or Joliet directory record of a node being written:
// the fixed fields, the identifier, the CD-XA field and the Rock Ridge system
// use, never longer than the record's length byte holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "volumefs/rock_ridge_write.h"

class CorvinOuputControl;
class QuarnellNodeObject;

namespace isowrite {

struct RecordHead {
    uint8_t extAttrLength = 0;
    uint32_t location = 0;
    uint32_t length = 0;
    const uint8_t* date = nullptr;  // 6 bytes
    uint8_t flags = 0;
    std::string_view identifier;
};

// Writes the 33 fixed bytes, the identifier and its padding; returns the bytes
// used (record length byte set to it).
size_t PutRecordHead(uint8_t* record, const RecordHead& head);

// The CD-XA kind of a node's records (0 none, 1 Form 1, 2 and above Form 2);
// with PSP a 0 counts as 1, and so it does when the save gives every record
// the field (Rock Ridge readers skip one fixed length in front of the SUSP
// entries of all records). Form 2 is kept only where the file's sectors may
// hold it: laid down by another writer, or left where they were by a save in
// place; a file the writer copies into 2,048-byte sectors counts as Form 1.
uint8_t XaKind(const QuarnellNodeObject* node, const CorvinOuputControl* out);
// Appends the 14-byte CD-XA field at record + at; returns the new length. A
// node the opened image gave (keptFrom, not new) whose record there carried
// the field gets it back as it was: its owner, attributes and file number,
// but with Form 1 in place of the Form 2 bits when kind is below 2.
size_t PutXaField(uint8_t* record, size_t at, uint8_t kind, bool directory, uint8_t fileNumber,
                  const QuarnellNodeObject* keptFrom = nullptr);

// Appends the node's Rock Ridge system use at record + at and sets the length
// byte; returns 0 or an engine error code. withName: an NM entry of the long
// name; rootDot: the root's "." (SP first, ER at the end); extra: entries
// after the node's own (a relocation's CL, PL or RE), their bits in
// extraFlags for the "RR" entry.
int PutRockRidge(uint8_t* record, size_t& at, QuarnellNodeObject* node, CorvinOuputControl* out, bool withName,
                 bool rootDot, std::span<const SuspEntry> extra = {}, uint8_t extraFlags = 0);

// Builds just the system use (for "." before its record is laid out).
int BuildNodeSystemUse(QuarnellNodeObject* node, CorvinOuputControl* out, size_t fixed, bool withName, bool rootDot,
                       uint8_t* dest, size_t& length, std::span<const SuspEntry> extra = {}, uint8_t extraFlags = 0);

}  // namespace isowrite
