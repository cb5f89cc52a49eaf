// emudisc: looks at and drives one emulated drive outside the device layer.
//   emudisc DRIVE info              the recorded disc: blank, appendable or
//                                   complete, then a line per session and track
//   emudisc DRIVE dump iso FILE     user data of written blocks from block 0
//   emudisc DRIVE dump cue FILE.cue raw frames into FILE.bin and a cue sheet
//   emudisc DRIVE run SCRIPT        one command a line: the CDB in hex, then
//                                   optionally "out LENGTH FILE[@OFFSET]" or
//                                   "in LENGTH"; prints "ok" or "sense K ASC
//                                   ASCQ" per command, and the data read in hex
// DRIVE is one description in the syntax of QUARNELL_EMULATED_DRIVES.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "optical/cdc_sense.h"
#include "optical/emulated/drive_spec.h"
#include "optical/emulated/emulated_drive.h"

namespace {

// Counted in bytes before a comment is cut off, so a long comment counts as well.
constexpr size_t kMaxScriptLine = 4096;

// Wrong arguments end with 2, which keeps them apart from the 1 of a disc, file or script that
// fails.
int Usage() {
    fprintf(stderr,
            "usage: emudisc DRIVE info | dump iso FILE | dump cue FILE.cue | run SCRIPT\n");
    return 2;
}

// Appends to bytes, so the caller passes an empty vector. Blanks are dropped wherever they stand,
// so "2800" and "28 00" are the same. The limit on the length matters to RunScript, which copies
// the result into the fixed CDB field without checking again.
bool ParseHex(const std::string& text, std::vector<uint8_t>& bytes) {
    std::string digits;
    for (char ch : text)
        if (ch != ' ' && ch != '\t') digits += ch;
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() / 2 > kCdcMaxCdbLength) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        // sscanf alone would take a sign or a single digit, reading "+5" as 5; the test of both
        // characters refuses that.
        if (sscanf(digits.substr(i, 2).c_str(), "%2x", &value) != 1 ||
            !isxdigit(static_cast<unsigned char>(digits[i])) || !isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

bool ParseLength(const std::string& text, uint32_t& value) {
    // At most nine digits keep the number below 2^32, so stoul can't throw and the cast loses
    // nothing.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = static_cast<uint32_t>(std::stoul(text));
    return value <= emulated::kEmulatedMaxTransfer;
}

bool ReadPart(const std::string& spec, uint32_t length, std::vector<uint8_t>& data) {
    std::string path = spec;
    uint64_t offset = 0;
    const size_t at = spec.rfind('@');
    if (at != std::string::npos) {
        const std::string number = spec.substr(at + 1);
        if (number.empty() || number.size() > 15 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        offset = std::stoull(number);
        path = spec.substr(0, at);
    }
    std::ifstream in(path, std::ios::binary);
    // This also catches a file that did not open, since seeking on a failed stream fails. An
    // offset behind the end may pass here and is caught by the count of bytes read below.
    if (!in.seekg(static_cast<std::streamoff>(offset))) return false;
    data.assign(length, 0);
    in.read(reinterpret_cast<char*>(data.data()), length);
    return static_cast<uint32_t>(in.gcount()) == length;
}

// Commands run as they are read, so those before a malformed line have already changed the drive
// when the function returns 1. Sense data or a refusal is a result to print, not an error: the
// script goes on and still ends with 0.
int RunScript(emulated::EmulatedDrive& drive, const std::string& script) {
    std::ifstream in(script);
    if (!in) {
        fprintf(stderr, "emudisc: cannot read %s\n", script.c_str());
        return 1;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in a message is the line in the file.
        ++number;
        if (line.size() > kMaxScriptLine) {
            fprintf(stderr, "emudisc: line %d is too long\n", number);
            return 1;
        }
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string cdbText = line, direction, lengthText, file;
        // The words are looked for with a blank on each side; the hex digits of a CDB can't
        // contain them. What stands before the word is the CDB, what follows is the length and,
        // for "out", the file.
        for (const char* word : {" out ", " in "}) {
            const size_t p = line.find(word);
            if (p == std::string::npos) continue;
            cdbText = line.substr(0, p);
            std::istringstream rest(line.substr(p + strlen(word)));
            direction = word[1] == 'o' ? "out" : "in";
            rest >> lengthText >> file;
        }
        std::vector<uint8_t> cdb, data;
        uint32_t length = 0;
        // The order of the tests matters: ReadPart needs the length that ParseLength has just set.
        if (!ParseHex(cdbText, cdb) || (!direction.empty() && !ParseLength(lengthText, length)) ||
            (direction == "out" && (file.empty() || !ReadPart(file, length, data)))) {
            fprintf(stderr, "emudisc: bad command on line %d\n", number);
            return 1;
        }
        if (direction == "in") data.assign(length, 0);
        _CDC_REQUEST request{};
        uint8_t sense[kCdcSenseLength] = {};
        request.size = kCdcRequestSize;
        request.timeout = kCdcTimeoutSeconds;
        // A command with neither word goes out as "in" with no buffer and length 0.
        request.direction = direction == "out" ? kCdcDirectionOut : kCdcDirectionIn;
        request.data = data.empty() ? nullptr : data.data();
        request.dataLength = static_cast<uint32_t>(data.size());
        request.senseLength = kCdcSenseLength;
        request.sense = sense;
        request.cdbLength = static_cast<uint32_t>(cdb.size());
        std::memcpy(request.cdb, cdb.data(), cdb.size());
        // False means the command was not carried out at all, so there is no sense to decode.
        if (!drive.Execute(&request)) {
            printf("refused\n");
            continue;
        }
        if (const CdcSense decoded = CdcDecodeSense(sense, sizeof(sense)); decoded.Failed()) {
            printf("sense %x %02x %02x\n", decoded.key, decoded.asc, decoded.ascq);
            continue;
        }
        printf("ok\n");
        if (direction != "in") continue;
        // Sixteen bytes a row, the last one shorter if need be: 36 bytes print as 16, 16 and 4.
        for (size_t i = 0; i < data.size(); i += 16) {
            for (size_t j = i; j < i + 16 && j < data.size(); ++j) printf(j == i ? "%02x" : " %02x", data[j]);
            printf("\n");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::vector<emulated::DriveSpec> specs = emulated::ParseDriveList(argv[1]);
    // An empty list or several descriptions are a usage error, as the tool works on exactly one
    // drive.
    if (specs.size() != 1) return Usage();
    emulated::EmulatedDrive drive(specs[0]);
    // A bad description or disc does not stop the constructor; it is kept as text and has to be
    // asked for before the drive is used.
    if (!drive.LoadError().empty()) {
        fprintf(stderr, "emudisc: %s\n", drive.LoadError().c_str());
        return 1;
    }
    const std::string verb = argv[2];
    std::string error;
    if (verb == "info" && argc == 3) {
        const std::string text = drive.DescribeRecordedDisc();
        if (text.empty()) {
            fprintf(stderr, "emudisc: the drive is no recorder\n");
            return 1;
        }
        fputs(text.c_str(), stdout);
        return 0;
    }
    if (verb == "dump" && argc == 5 && (std::strcmp(argv[3], "iso") == 0 || std::strcmp(argv[3], "cue") == 0)) {
        const bool ok = std::strcmp(argv[3], "iso") == 0 ? drive.DumpIso(argv[4], error) : drive.DumpCue(argv[4], error);
        if (!ok) fprintf(stderr, "emudisc: %s\n", error.c_str());
        return ok ? 0 : 1;
    }
    if (verb == "run" && argc == 4) return RunScript(drive, argv[3]);
    return Usage();
}
