/*
 * Turns the text that describes the emulated drives into a list of DriveSpec records.
 * ParseDriveList splits the text twice, first into drives and then into fields, and only then
 * removes the escapes; the first field names the disc and each later one goes through ApplyOption.
 * A mistake does not stop the parse: it is noted in the record's error text, and once the fields
 * are read that record loses its disc and its recorder role but keeps its place in the list.
 */
#include "optical/emulated/drive_spec.h"

namespace emulated {
namespace {

// Measured before Unescape, so the backslashes count as well.
constexpr size_t kMaxFieldLength = 4096;

// Splits on separator outside backslash escapes, removing the escapes.
std::vector<std::string> Split(std::string_view text, char separator) {
    // Starting with one part makes empty text yield one empty part, and n separators n + 1 parts.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            // The backslash stays in the part, because a description is split again at commas and
            // that pass must still see what was escaped. a\,b comes through both splits whole, and
            // Unescape then makes it a,b.
            parts.back() += '\\';
            parts.back() += text[++i];
        } else if (text[i] == separator) {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to protect and is kept as itself.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

bool ParseBlock(std::string_view text, uint32_t* value) {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range check
    // can wait until after the loop.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// One or two hex digits.
bool ParseOpcode(std::string_view text, uint8_t* value) {
    if (text.empty() || text.size() > 2) return false;
    uint32_t v = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        v = v * 16 + static_cast<uint32_t>(digit);
    }
    *value = static_cast<uint8_t>(v);
    return true;
}

bool ParseRange(std::string_view text, std::pair<uint32_t, uint32_t>* range) {
    const size_t dash = text.find('-');
    if (!ParseBlock(text.substr(0, dash), &range->first)) return false;
    // A single block is a range of one: 20 gives 20 to 20, 20-25 gives both ends, and 25-20 is
    // refused.
    range->second = range->first;
    if (dash == std::string_view::npos) return true;
    return ParseBlock(text.substr(dash + 1), &range->second) && range->second >= range->first;
}

void ApplyOption(const std::string& option, DriveSpec& spec) {
    const size_t equals = option.find('=');
    const std::string key = option.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : option.substr(equals + 1);
    // These two names are matched before ParseMediaName is asked, and they leave spec.recorder
    // alone; a name that ParseMediaName accepts makes the drive a recorder.
    if (option == "media=cd") {
        spec.media = MediaChoice::Cd;
    } else if (option == "media=dvd") {
        spec.media = MediaChoice::Dvd;
    } else if (key == "media" && ParseMediaName(value, spec.recordable)) {
        spec.recorder = true;
    } else if (option == "final") {
        spec.finalSession = true;
    } else if (option == "opcfail") {
        spec.opcFail = true;
    } else if (key == "capacity" || key == "writeerror" || key == "underrun" || key == "longwrite" ||
               key == "swapat" || key == "slowread") {
        uint32_t number = 0;
        // A capacity of 0 is refused because 0 in the record means that no capacity was given.
        if (!ParseBlock(value, &number) || (key == "capacity" && number == 0) ||
            (key == "longwrite" && number > kMaxLongWrites) || (key == "slowread" && number > kMaxSlowReadMs)) {
            spec.error = "bad number in " + option;
        } else if (key == "slowread") {
            spec.slowReadMs = number;
        } else if (key == "capacity") {
            spec.capacity = number;
        } else if (key == "writeerror") {
            spec.writeErrorAt = number;
        } else if (key == "underrun") {
            spec.underrunAt = number;
        } else if (key == "swapat") {
            spec.swapAt = number;
        } else {
            spec.longWrites = number;
        }
    } else if (key == "fail") {
        uint8_t opcode = 0;
        if (ParseOpcode(value, &opcode)) spec.failOpcode = opcode;
        else spec.error = "bad opcode in " + option;
    } else if ((key == "store" || key == "log") && !value.empty()) {
        (key == "store" ? spec.store : spec.log) = value;
    } else if (key == "holdread" && !value.empty()) {
        spec.holdRead = value;
    } else if (option == "notready") {
        spec.notReady = true;
    } else if (option == "nocdread") {
        spec.noCdRead = true;
    } else if (option == "unitattention") {
        spec.unitAttention = true;
    } else if (key == "unreadable" && equals != std::string::npos) {
        std::pair<uint32_t, uint32_t> range;
        if (!ParseRange(value, &range) || spec.unreadable.size() >= kMaxUnreadableRanges)
            spec.error = "bad unreadable range: " + value;
        else
            spec.unreadable.push_back(range);
    } else if (key == "vendor" && equals != std::string::npos) {
        spec.vendor = value.substr(0, 8);
    } else if (key == "product" && equals != std::string::npos) {
        spec.product = value.substr(0, 16);
    } else if (key == "revision" && equals != std::string::npos) {
        spec.revision = value.substr(0, 4);
    } else {
        // There is one error text per drive, so a later mistake replaces an earlier one.
        spec.error = "unknown option: " + option;
    }
}

}  // namespace

std::vector<DriveSpec> ParseDriveList(std::string_view value) {
    std::vector<DriveSpec> drives;
    // Split would turn the empty value into one empty description, and so into a drive without a
    // disc.
    if (value.empty()) return drives;
    for (const std::string& description : Split(value, ';')) {
        if (drives.size() >= kMaxEmulatedDrives) break;
        DriveSpec spec;
        const std::vector<std::string> fields = Split(description, ',');
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].size() > kMaxFieldLength) {
                spec.error = "description field too long";
                continue;
            }
            const std::string field = Unescape(fields[i]);
            if (i == 0)
                spec.disc = field;
            else
                ApplyOption(field, spec);
        }
        // The block options are optionals, so writeerror=0 counts as given, while longwrite=0 is
        // the same as leaving it out.
        const bool recorderOnly = spec.finalSession || spec.capacity != 0 || !spec.store.empty() ||
                                  spec.writeErrorAt || spec.underrunAt || spec.opcFail || spec.longWrites != 0 ||
                                  spec.failOpcode || spec.swapAt;
        if (spec.error.empty() && recorderOnly && !spec.recorder)
            spec.error = "recorder options need media=cd-r, cd-rw, dvd-r, dvd-rw, dvd+r, dvd+rw, dvd-r-dl or dvd+r-dl";
        // This comes after the recorder check, since that check may itself set the error.
        if (!spec.error.empty()) {
            spec.disc.clear();
            spec.recorder = false;
        }
        drives.push_back(std::move(spec));
    }
    return drives;
}

}  // namespace emulated
