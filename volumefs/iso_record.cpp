/*
 * Reads ISO 9660 directory data: raw extent bytes become records, and a record's date and
 * identifier bytes become a UTC date and UTF-8 text. The walker finds where each record ends and
 * passes just that slice to the parser, which checks the lengths again before filling its output.
 * A parsed record holds spans into the caller's buffer, so that buffer must outlive it.
 */
#include "volumefs/iso_record.h"

#include "volumefs/date_record.h"
#include "platform/text_codec.h"
#include "volumefs/byte_fields.h"

namespace volumefs {

std::string RecordNameToText(const FileSystemSet& systems, std::span<const uint8_t> identifier) {
    return systems.NamesFromJoliet() ? JolietIdentifierToName(identifier) : IsoIdentifierToName(identifier);
}

const uint8_t* XaFieldOf(const IsoRecord& record) {
    const std::span<const uint8_t> su = record.systemUse;
    if (su.size() < kXaFieldSize || su[kXaSignatureAt] != 'X' || su[kXaSignatureAt + 1] != 'A') return nullptr;
    return su.data();
}

bool ParseIsoRecord(std::span<const uint8_t> bytes, IsoRecord& out) {
    if (bytes.size() < kIsoRecordMinSize) return false;
    const uint8_t length = bytes[kIsoRecordLengthAt];
    if (length < kIsoRecordMinSize || length > bytes.size()) return false;
    const uint8_t idLength = bytes[kIsoRecordNameLengthAt];
    if (idLength == 0 || kIsoRecordHeaderSize + idLength > length) return false;

    // Reached only once every length has passed, so a failed parse leaves out untouched.
    out = IsoRecord{};
    out.length = length;
    out.extAttrLength = bytes[kIsoRecordExtAttrAt];
    out.extent = ReadBoth32(&bytes[kIsoRecordExtentAt]);
    out.dataLength = ReadBoth32(&bytes[kIsoRecordDataLengthAt]);
    for (size_t i = 0; i < out.recorded.size(); ++i) out.recorded[i] = bytes[kIsoRecordDateAt + i];
    out.flags = bytes[kIsoRecordFlagsAt];
    out.bytes = bytes.first(length);
    out.identifier = bytes.subspan(kIsoRecordNameAt, idLength);
    size_t suStart = IsoRecordSize(idLength);
    // A record may end right after its identifier, without the padding byte; the clamp then gives
    // an empty system use area instead of a subspan past the end.
    if (suStart > length) suStart = length;
    out.systemUse = out.bytes.subspan(suStart);
    return true;
}

IsoRecordWalker::Step IsoRecordWalker::Next(IsoRecord& out) {
    while (offset_ < extent_.size()) {
        // With 2048-byte sectors, offset 2100 gives (1 + 1) * 2048 = 4096.
        const size_t sectorEnd = (offset_ / sectorSize_ + 1) * static_cast<size_t>(sectorSize_);
        const uint8_t length = extent_[offset_];
        if (length == 0) {
            offset_ = sectorEnd;
            continue;
        }
        const size_t end = offset_ + length;
        if (end > sectorEnd || end > extent_.size()) {
            // Moving to the end makes the next call return End, so a caller that goes on after Bad
            // still stops.
            offset_ = extent_.size();
            return Step::Bad;
        }
        const auto record = extent_.subspan(offset_, length);
        // Advanced before parsing, so a Short record is stepped over and the next call starts at
        // the one after it.
        offset_ = end;
        return ParseIsoRecord(record, out) ? Step::Record : Step::Short;
    }
    return Step::End;
}

IsoDate IsoRecordDateToUtc(const std::array<uint8_t, 7>& recorded) {
    IsoDate date{recorded[0], recorded[1], recorded[2], recorded[3], recorded[4], recorded[5]};
    // The byte is signed: 0xEC is -20 quarter hours, or five hours behind GMT, so the subtraction
    // below adds five hours.
    const int8_t gmtOffset = static_cast<int8_t>(recorded[6]);
    if (gmtOffset == 0 || gmtOffset < -48 || gmtOffset > 52) return date;
    int64_t recordedSeconds;
    if (!DateBytesToUnixTime(date.data(), &recordedSeconds)) return date;
    IsoDate utc;
    if (!UnixTimeToDateBytes(recordedSeconds - int64_t(gmtOffset) * 15 * 60, utc.data())) return date;
    return utc;
}

std::string IsoIdentifierToName(std::span<const uint8_t> identifier) {
    if (identifier.size() == 1 && identifier[0] == 0) return ".";
    if (identifier.size() == 1 && identifier[0] == 1) return "..";
    std::string name(identifier.begin(), identifier.end());
    // "README.;1" becomes "README." here and then "README"; "A.B." has an earlier dot and keeps
    // its last one.
    const size_t semicolon = name.find(';');
    if (semicolon != std::string::npos) name.resize(semicolon);
    // "README." is how ISO 9660 stores a name without extension.
    if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1) name.pop_back();
    return name;
}

std::string JolietIdentifierToName(std::span<const uint8_t> identifier) {
    if (identifier.size() == 1 && identifier[0] == 0) return ".";
    if (identifier.size() == 1 && identifier[0] == 1) return "..";
    size_t units = identifier.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        // Both bytes of a unit must be zero, since ASCII letters have a zero high byte: 00 41 00
        // 00 gives one unit, "A".
        if (identifier[2 * i] == 0 && identifier[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    std::string name = platform::Utf16BeBytesToUtf8(identifier.data(), units * 2);
    const size_t semicolon = name.find(';');
    if (semicolon != std::string::npos) name.resize(semicolon);
    return name;
}

std::string NameToJolietIdentifier(const std::string& name) {
    return platform::Utf8ToUtf16BeBytes(name);
}

}  // namespace volumefs
