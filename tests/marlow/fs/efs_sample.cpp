/*
 * Builds a binary $EFS value in memory and turns bytes into hex text. MadeUpEfs reserves an
 * 80-byte header, lets AppendKeyList add the users' list and then the recovery list at the end,
 * and writes the total size and both list offsets into the header last, once they are known.
 * Positions are kept as offsets rather than pointers because the vector grows, and may move, with
 * each entry. Numbers and text are stored low byte first.
 */
#include "tests/marlow/fs/efs_sample.h"

#include <cstring>
#include <string_view>

namespace efssample {

namespace {

struct KeyHolder {
    std::vector<uint32_t> subAuthorities;
    std::u16string user;
    // One byte, repeated to fill the 20-byte thumbprint.
    uint8_t thumbprint;
    std::u16string container;  // GUID text without braces
};

// Writes no terminator: the caller leaves zeroed room after the text.
void PutText(std::vector<uint8_t>& b, size_t at, std::u16string_view t) {
    for (size_t i = 0; i < t.size(); ++i) b[at + 2 * i] = t[i] & 0xFF, b[at + 2 * i + 1] = t[i] >> 8;
}

// One key list (count, then one entry per holder) appended at the end.
size_t AppendKeyList(std::vector<uint8_t>& efs, const std::vector<KeyHolder>& holders) {
    const size_t list = efs.size();
    efs.resize(list + 4);
    Put32(efs, list, static_cast<uint32_t>(holders.size()));
    for (const KeyHolder& h : holders) {
        const size_t entry = efs.size();
        // The SID's 28 bytes are 8 plus five sub-authorities of 4, so a holder may have at most
        // five. The container's 74 bytes are 36 characters and a terminator, two bytes each. A
        // three-letter user name takes 8 bytes, which makes its entry 190 + 8 + 16 = 214 bytes.
        const size_t cred = entry + 20, sid = cred + 28, thumb = sid + 28, print = thumb + 20, container = print + 20,
                     user = container + 74, key = user + 2 * (h.user.size() + 1), end = key + 16;
        // The zero fill supplies the text terminators and the fields not set below.
        efs.resize(end, 0);
        Put32(efs, entry, static_cast<uint32_t>(end - entry));
        Put32(efs, entry + 4, static_cast<uint32_t>(cred - entry));
        Put32(efs, entry + 8, 16);
        Put32(efs, entry + 12, static_cast<uint32_t>(key - entry));
        // Offsets are relative to the structure that holds them: to the entry for the credential
        // and key, to the credential for the SID and thumbprint header, and to that header for the
        // print, container and user name.
        Put32(efs, cred + 4, static_cast<uint32_t>(sid - cred));
        Put32(efs, cred + 8, 3);
        Put32(efs, cred + 16, static_cast<uint32_t>(thumb - cred));
        efs[sid] = 1;
        efs[sid + 1] = static_cast<uint8_t>(h.subAuthorities.size());
        efs[sid + 7] = 5;
        for (size_t i = 0; i < h.subAuthorities.size(); ++i) Put32(efs, sid + 8 + 4 * i, h.subAuthorities[i]);
        Put32(efs, thumb, static_cast<uint32_t>(print - thumb));
        Put32(efs, thumb + 4, 20);
        Put32(efs, thumb + 8, static_cast<uint32_t>(container - thumb));
        Put32(efs, thumb + 16, static_cast<uint32_t>(user - thumb));
        std::memset(efs.data() + print, h.thumbprint, 20);
        PutText(efs, container, h.container);
        PutText(efs, user, h.user);
        std::memset(efs.data() + key, 0xEE, 16);
    }
    return list;
}

}  // namespace

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Overwrites four bytes in place; the vector must already reach at + 4.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> MadeUpEfs() {
    std::vector<uint8_t> efs(80, 0);
    const size_t ddf = AppendKeyList(efs, {{{21, 1111, 2222, 3333, 1001}, u"Alice Example", 0xA1,
                                           u"12345678-9abc-def0-1122-334455667788"},
                                          {{21, 1111, 2222, 3333, 1002}, u"Bob", 0xB2,
                                           u"00000000-0000-0000-0000-000000000001"}});
    // The first list starts at 80 and takes 4 + 234 + 214 bytes, so this one starts at 532.
    const size_t drf = AppendKeyList(efs, {{{32, 544}, u"Recovery Agent", 0xC3, u"not a guid"}});
    Put32(efs, 0, static_cast<uint32_t>(efs.size()));
    Put32(efs, 64, static_cast<uint32_t>(ddf));
    Put32(efs, 68, static_cast<uint32_t>(drf));
    return efs;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out = "0x";
    // High half first: 0xA1 becomes "a1".
    for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

}  // namespace efssample
