/*
 * Turns RAID type and state codes into display text and works out from the member slots whether a
 * set can still be read. A slot with a null Storage counts as missing. For the mirrored layouts
 * the result depends on which slots are empty and not just on how many, since two losses can hit
 * the same data or different data.
 */
#include "marlow/storage/raid/raid_info.h"

namespace {

struct TTypeText {
    const char* Long;
    const char* Short;
};

constexpr TTypeText kTypeTexts[] = {
    {"Unknown (Use all)", ""}, {"Simple", "Simple"}, {"JBod (Span)", "Span"},
    {"Raid 0 (Stripe)", "Stripe"}, {"Raid 1 (Mirror)", "Mirror"}, {"Raid 1E", "Raid 1E"},
    {"Raid 4", "Raid4"}, {"Raid 5", "Raid5"}, {"Raid 6", "Raid6"},
    {"Raid 0+1 (Stripe Mirroring)", "Raid 0+1"}, {"Raid 1+0", "Raid 1+0"},
};

}  // namespace

std::string RaidTypeName(uint8_t code, bool longText) {
    // Codes repeat after 128, so 131 gives the text of 3, and a code past the table gives an empty
    // string.
    const size_t i = code % 128u;
    if (i >= std::size(kTypeTexts)) return {};
    return longText ? kTypeTexts[i].Long : kTypeTexts[i].Short;
}

std::string RaidStateName(uint8_t state) {
    switch (state) {
        case kRaidBroken: return "Broken";
        case kRaidRecoverable: return "Recoverable";
        case kRaidOk: return "Ok";
        default: return {};
    }
}

int32_t CountPresentMembers(const TRaidInfo& info) {
    int32_t n = 0;
    for (const TRaidMember& m : info.Members)
        if (m.Storage) ++n;
    return n;
}

uint8_t ComputeRaidState(const TRaidInfo& info) {
    const size_t n = info.Members.size();
    const auto missing = [&](size_t i) { return info.Members[i].Storage == nullptr; };
    const int32_t present = CountPresentMembers(info);
    if (info.Type == kRaid1E) {
        // Neighbours hold each other's copies, the last pairing with the first: of four members,
        // losing 0 and 2 is recoverable, losing 3 and 0 is not.
        for (size_t i = 0; i < n; ++i)
            if (missing(i) && missing((i + 1) % n)) return kRaidBroken;
        return static_cast<size_t>(present) == n ? kRaidOk : kRaidRecoverable;
    }
    if (info.Type == kRaid01) {
        uint8_t state = kRaidOk;
        const size_t half = n / 2;
        for (size_t i = 0; i < half; ++i) {
            // Mirror partners sit side by side in Intel sets (0-1, 2-3) and half the set apart in
            // the others (0-2, 1-3).
            const size_t a = info.Base == kBaseIntel ? 2 * i : i;
            const size_t b = info.Base == kBaseIntel ? 2 * i + 1 : half + i;
            if (missing(a) && missing(b)) return kRaidBroken;
            if (missing(a) || missing(b)) state = kRaidRecoverable;
        }
        return state;
    }
    if (static_cast<size_t>(present) == n && n > 0) return kRaidOk;
    // Any one member of a mirror holds the whole set.
    if (info.Type == kRaidMirror && present > 0) return kRaidRecoverable;
    if (static_cast<size_t>(present) + 1 == n && info.Type == kRaid5) return kRaidRecoverable;
    return kRaidBroken;
}
