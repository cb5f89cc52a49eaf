// One request on a builder's stack with its sense buffer: what every command
// builder of the device layer fills, runs and reads back.
#pragma once

#include <cstdint>

#include "optical/cdc_device.h"
#include "optical/cdc_sense.h"

namespace cdcinternal {

class Command {
public:
    _CDC_REQUEST request{};
    uint8_t sense[kCdcSenseLength] = {};

    Command(uint8_t opcode, uint32_t cdbLength, uint32_t direction, void* data, uint32_t dataLength, bool wantSense) {
        request.size = kCdcRequestSize;
        request.timeout = kCdcTimeoutSeconds;
        request.direction = direction;
        request.data = data;
        request.dataLength = dataLength;
        if (wantSense) {
            request.senseLength = kCdcSenseLength;
            request.sense = sense;
        }
        request.cdbLength = cdbLength;
        request.cdb[0] = opcode;
    }
    // The request points at this object's own sense buffer.
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    uint8_t* cdb() { return request.cdb; }
    bool Run(_CDC_HANDLE1* drive) { return CdcExecute(drive, &request); }
    uint32_t Status() const { return request.status & ~kCdcStatusFlagBits; }
    bool StatusGood() const { return Status() == kCdcStatusSuccess || Status() == kCdcStatusDataOverrun; }
    CdcSense Sense() const { return CdcDecodeSense(sense, kCdcSenseLength); }
    bool SenseClear() const { return !Sense().Failed(); }
};

// A command without data whose outcome is in the sense data.
inline bool RunSimple(_CDC_HANDLE1* drive, Command& command) { return command.Run(drive) && command.SenseClear(); }

}  // namespace cdcinternal
