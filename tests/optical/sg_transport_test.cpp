// The SG_IO transport up to the system call: request translation, the
// outcome of a completed header, sense handling, queue limits and the drives
// found in a sysfs tree. A fake system call stands in for the kernel.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>

#include "optical/cdc_commands.h"
#include "optical/sg_transport.h"
#include "tests/optical/optical_fixture.h"

namespace {

// The request keeps the caller's pointers, so data and sense must outlive it. The CDB is a
// ten-byte READ(10) for one block; tests change single fields afterwards to reach the other cases.
_CDC_REQUEST MakeRequest(uint32_t direction, void* data, uint32_t length, uint8_t* sense, uint32_t senseLength) {
    _CDC_REQUEST r{};
    r.size = kCdcRequestSize;
    r.timeout = kCdcTimeoutSeconds;
    r.direction = direction;
    r.data = data;
    r.dataLength = length;
    r.sense = sense;
    r.senseLength = senseLength;
    r.cdbLength = 10;
    r.cdb[0] = 0x28;
    r.cdb[8] = 1;
    r.cdb[9] = 0x5A;
    return r;
}

}  // namespace

TEST(SgTranslate, DirectionsLengthsTimeoutAndSense) {
    uint8_t data[4096];
    struct Case {
        const char* what;
        uint32_t direction;
        bool withData;
        uint32_t length;
        // The SG_DXFER constants used here are negative, which leaves zero free to mark a refusal.
        int expectedDirection;  // 0: refused
        uint32_t expectedLength;
    };
    // Data move only when there is both a buffer and a length; with either missing the header must
    // say "none" with length 0. The direction matters only when data move: 7 passes without data,
    // 2 is refused with them.
    const Case cases[] = {
        {"data in", kCdcDirectionIn, true, 4096, SG_DXFER_FROM_DEV, 4096},
        {"data out", kCdcDirectionOut, true, 2048, SG_DXFER_TO_DEV, 2048},
        {"length without a buffer", kCdcDirectionIn, false, 2048, SG_DXFER_NONE, 0},
        {"buffer without a length", kCdcDirectionOut, true, 0, SG_DXFER_NONE, 0},
        {"no data, any direction", 7, false, 0, SG_DXFER_NONE, 0},
        {"data with an unknown direction", 2, true, 2048, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t sense[18] = {};
        _CDC_REQUEST r = MakeRequest(c.direction, c.withData ? data : nullptr, c.length, sense, 18);
        uint8_t area[sgio::kSenseAreaLength];
        sg_io_hdr_t h;
        const bool ok = sgio::TranslateRequest(r, area, h);
        ASSERT_EQ(ok, c.expectedDirection != 0);
        if (!ok) continue;
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, c.expectedDirection);
        EXPECT_EQ(h.dxfer_len, c.expectedLength);
        // The pointer has to go together with the length: the row with a buffer but length 0
        // expects a null pointer.
        EXPECT_EQ(h.dxferp, c.expectedLength ? static_cast<void*>(data) : nullptr);
        EXPECT_EQ(h.cmd_len, 10);
        EXPECT_EQ(h.cmdp, r.cdb);
        // The request counts seconds and the SG_IO header milliseconds, so 7200 s must arrive as
        // 7,200,000.
        EXPECT_EQ(h.timeout, 7200u * 1000);
        EXPECT_EQ(h.sbp, area);
        EXPECT_EQ(h.mx_sb_len, 18);
    }

    // The sense area starts with the caller's bytes; CDB lengths out of range
    // are refused; a huge time-out is held at what the field takes.
    uint8_t callerSense[18];
    // Each byte carries its own index (0xA0, 0xA1, ...), so a shifted copy would show.
    for (int i = 0; i < 18; ++i) callerSense[i] = static_cast<uint8_t>(0xA0 + i);
    // Only 6 of the 18 bytes are offered. The area must therefore hold 0xA5 at index 5 and zero at
    // index 6, not the 0xA6 that lies behind the announced length.
    _CDC_REQUEST r = MakeRequest(kCdcDirectionIn, nullptr, 0, callerSense, 6);
    // This many seconds times 1000 does not fit the header's 32-bit field; the expected result is
    // the field's maximum, not a wrapped and much shorter time-out.
    r.timeout = 0xFFFFFFFF;
    uint8_t area[sgio::kSenseAreaLength];
    sg_io_hdr_t h;
    ASSERT_TRUE(sgio::TranslateRequest(r, area, h));
    EXPECT_EQ(area[5], 0xA5);
    EXPECT_EQ(area[6], 0);
    EXPECT_EQ(h.timeout, 0xFFFFFFFFu);
    r.cdbLength = 0;
    EXPECT_FALSE(sgio::TranslateRequest(r, area, h));
    r.cdbLength = 17;
    EXPECT_FALSE(sgio::TranslateRequest(r, area, h));
    r.cdbLength = 16;
    EXPECT_TRUE(sgio::TranslateRequest(r, area, h));
}

// MapOutcome answers two questions: its return value says whether the command was carried out, and
// the status says how it ended. A CHECK CONDITION counts as carried only when sense bytes came
// with it, since without them the caller could not learn the reason.
TEST(SgOutcome, StatusMapping) {
    struct Case {
        const char* what;
        unsigned char status;
        unsigned short host, driver;
        unsigned char senseWritten;
        int resid;
        bool carried;
        uint32_t requestStatus;
    };
    // Host and driver errors refuse the command even though the SCSI status is 0. Of the driver
    // status only the low four bits decide: 0x24 gives 4, an error, while 0x18 gives 8, the flag
    // for sense present, and is carried.
    const Case cases[] = {
        {"good", 0x00, 0, 0, 0, 0, true, kCdcStatusSuccess},
        {"good, fewer bytes than announced", 0x00, 0, 0, 0, 1000, true, kCdcStatusDataOverrun},
        {"condition met", 0x04, 0, 0, 0, 0, true, kCdcStatusSuccess},
        {"check condition with sense", 0x02, 0, 0x08, 18, 0, true, kCdcStatusError | kCdcStatusAutosenseValid},
        {"check condition without sense", 0x02, 0, 0x08, 0, 0, false, 0},
        {"busy", 0x08, 0, 0, 0, 0, false, 0},
        {"reservation conflict", 0x18, 0, 0, 0, 0, false, 0},
        {"host could not reach the device", 0x00, 0x01, 0, 0, 0, false, 0},
        {"host time-out", 0x00, 0x03, 0, 0, 0, false, 0},
        {"driver time-out", 0x00, 0, 0x06, 0, 0, false, 0},
        {"driver error with a suggestion", 0x00, 0, 0x24, 0, 0, false, 0},
        {"sense flag with a suggestion byte", 0x02, 0, 0x18, 18, 0, true, kCdcStatusError | kCdcStatusAutosenseValid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sg_io_hdr_t h{};
        h.status = c.status;
        h.host_status = c.host;
        h.driver_status = c.driver;
        h.sb_len_wr = c.senseWritten;
        h.resid = c.resid;
        // A non-zero filler, so that a status left unwritten cannot pass for a zero code.
        uint32_t status = 0xEE;
        EXPECT_EQ(sgio::MapOutcome(h, &status), c.carried);
        if (c.carried) {
            EXPECT_EQ(status, c.requestStatus);
        }
    }
}

// Descriptor sense has key, ASC and ASCQ in bytes 1, 2 and 3; fixed sense has them in bytes 2, 12
// and 13. Byte 7 becomes 10 because fixed format counts the bytes after the first eight: 18 - 8.
TEST(SgSense, DescriptorFormatBecomesFixedAndCopyIsBounded) {
    uint8_t sense[18] = {0x72, 0x05, 0x24, 0x01, 0, 0, 0, 8};
    sgio::NormaliseSense(sense, 18);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[7], 10);
    EXPECT_EQ(sense[12], 0x24);
    EXPECT_EQ(sense[13], 0x01);
    // Sense already in fixed format must come through unchanged, byte for byte.
    uint8_t fixed[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0};
    uint8_t copy[18];
    std::memcpy(copy, fixed, 18);
    sgio::NormaliseSense(fixed, 18);
    EXPECT_EQ(std::memcmp(copy, fixed, 18), 0);

    // Larger than the 18 bytes of kept sense and filled with a marker, so a copy that runs too far
    // lands inside the array and shows at index 18.
    uint8_t out[32];
    std::memset(out, 0xCC, sizeof(out));
    _CDC_REQUEST r{};
    r.sense = out;
    r.senseLength = 32;  // more than the transport keeps
    sgio::CopySenseBack(copy, r);
    EXPECT_EQ(out[2], 0x03);
    EXPECT_EQ(out[12], 0x11);
    EXPECT_EQ(out[18], 0xCC);
    // With a length of zero nothing may be written, even though the sense pointer is set.
    r.senseLength = 0;
    std::memset(out, 0xCC, sizeof(out));
    sgio::CopySenseBack(copy, r);
    EXPECT_EQ(out[0], 0xCC);
}

namespace {

// The fake kernel: checks what arrives and answers as the test sets it up.
struct FakeKernel {
    int calls = 0;
    int lastFd = -1;
    // Any value but zero is returned at once as the result of the system call, before the status,
    // sense or data fields of the header are filled.
    int result = 0;
    unsigned char status = 0;
    uint8_t sense[18] = {};
    unsigned char senseWritten = 0;
    std::vector<uint8_t> reply;
    std::vector<std::vector<uint8_t>> queued;  // answers of the next calls, before reply
    uint8_t lastCdb[16] = {};
};
// Global because the replacement is a plain function pointer without a user argument; SetUp resets
// it for each test.
FakeKernel g_kernel;

int FakeIoctl(int fd, sg_io_hdr_t* h) {
    ++g_kernel.calls;
    g_kernel.lastFd = fd;
    // Copied before the result is looked at, so a call that is made to fail still records its
    // command.
    std::memcpy(g_kernel.lastCdb, h->cmdp, h->cmd_len);
    if (g_kernel.result != 0) return g_kernel.result;
    if (!g_kernel.queued.empty()) {
        // The queued answer replaces reply, so the last one stays in force for later calls once
        // the queue is empty.
        g_kernel.reply = g_kernel.queued.front();
        g_kernel.queued.erase(g_kernel.queued.begin());
    }
    // Never more than the transfer asked for; the rest is reported as residue. An 8-byte reply to
    // a 2048-byte read gives resid 2040.
    const size_t n = std::min<size_t>(g_kernel.reply.size(), h->dxfer_len);
    if (n) std::memcpy(h->dxferp, g_kernel.reply.data(), n);
    h->resid = static_cast<int>(h->dxfer_len - n);
    h->status = g_kernel.status;
    // Held to the room the header announces, so the copy below cannot run past the sense area.
    h->sb_len_wr = std::min<unsigned char>(g_kernel.senseWritten, h->mx_sb_len);
    std::memcpy(h->sbp, g_kernel.sense, h->sb_len_wr);
    h->driver_status = g_kernel.senseWritten ? 0x08 : 0;
    return 0;
}

class SgExecute : public ::testing::Test {
protected:
    void SetUp() override {
        g_kernel = FakeKernel{};
        previous_ = sgio::SetIoctlFunction(&FakeIoctl);
        // Builders need the layer started; the empty list keeps any real
        // drive of this machine out of the test.
        setenv("QUARNELL_EMULATED_DRIVES", "", 1);
        CdcInitialize();
    }
    void TearDown() override {
        // Shut down while the fake is still installed, so system calls made through it on the way
        // out do not reach a real drive.
        CdcShutdown();
        unsetenv("QUARNELL_EMULATED_DRIVES");
        sgio::SetIoctlFunction(previous_);
    }
    // A descriptor of its own, so that closing it with the handle harms nothing.
    int fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Must stay below fd_: members are initialised in the order of their declaration, and both the
    // handle value and the transport take the descriptor.
    _CDC_HANDLE1 drive_{kCdcTransportPassThrough, static_cast<uint32_t>(fd_),
                        std::make_unique<sgio::PassThroughTransport>(fd_)};
    sgio::IoctlFunction previous_ = nullptr;
};

}  // namespace

// The steps build on each other: status and sense set in the fake stay in force until a later step
// changes them.
TEST_F(SgExecute, BuildersReachTheSystemCallAndReadItsAnswer) {
    // READ CAPACITY answers in big-endian order: the last block address in bytes 0-3 (0x1234), the
    // block length in bytes 4-7 (0x0800 = 2048).
    g_kernel.reply = {0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x08, 0x00};
    uint32_t last = 0, length = 0;
    ASSERT_TRUE(CdcReadCapacity(&drive_, last, length));
    EXPECT_EQ(g_kernel.lastFd, fd_);
    EXPECT_EQ(g_kernel.lastCdb[0], 0x25);
    EXPECT_EQ(last, 0x1234u);
    EXPECT_EQ(length, 2048u);

    // A CHECK CONDITION: the sense reaches the builder, which fails.
    g_kernel.reply.clear();
    g_kernel.status = 0x02;
    g_kernel.senseWritten = 18;
    g_kernel.sense[0] = 0x70;
    g_kernel.sense[2] = 0x02;
    g_kernel.sense[12] = 0x3A;
    // Starts as true, so the false below must come from the call. Sense key 2 with ASC 0x3A means
    // no medium: the command is carried, but the drive is not ready.
    bool ready = true;
    ASSERT_TRUE(CdcTestUnitReady(&drive_, ready));
    EXPECT_FALSE(ready);
    std::vector<uint8_t> block(2048);
    EXPECT_FALSE(CdcRead10(&drive_, 0, 1, block.data(), 2048));

    // A READ TOC that ends in CHECK CONDITION is a failed command, not an
    // empty table.
    uint8_t first = 1, lastTrack = 0;
    _Array<_CDC_TOC_DESC> toc(8);
    EXPECT_FALSE(CdcReadToc(&drive_, first, lastTrack, toc));
    EXPECT_EQ(CdcReadFullToc(&drive_, 1).Capacity(), 0);

    // The system call failing, or a CHECK CONDITION without sense.
    g_kernel.result = -1;
    EXPECT_FALSE(opticaltest::RunRaw(&drive_, {0, 0, 0, 0, 0, 0}, 0).carried);
    g_kernel.result = 0;
    // The status is still CHECK CONDITION from above, so taking the sense away is enough to make
    // the command count as not carried.
    g_kernel.senseWritten = 0;
    EXPECT_FALSE(opticaltest::RunRaw(&drive_, {0, 0, 0, 0, 0, 0}, 0).carried);
    // The empty CDB must be refused by the translation, which shows in the call counter standing
    // still.
    const int calls = g_kernel.calls;
    EXPECT_FALSE(opticaltest::RunRaw(&drive_, {}, 0).carried);  // refused before the call
    EXPECT_EQ(g_kernel.calls, calls);

    // Sense in descriptor format reaches the caller as fixed format.
    g_kernel.senseWritten = 8;
    std::memset(g_kernel.sense, 0, sizeof(g_kernel.sense));
    g_kernel.sense[0] = 0x72;
    g_kernel.sense[1] = 0x03;
    g_kernel.sense[2] = 0x11;
    const auto r = opticaltest::RunRaw(&drive_, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
    ASSERT_TRUE(r.carried);
    EXPECT_EQ(r.Key(), 3);
    EXPECT_EQ(r.Asc(), 0x11);
}

TEST_F(SgExecute, DrivesOfTheBlockClassAreOpenedAndNamedByInquiry) {
    testsupport::ScratchDir scratch;
    const auto cls = scratch / "class";
    const auto dev = scratch / "dev";
    std::filesystem::create_directories(dev);
    for (const char* name : {"sr0", "sr1", "sr2"}) {
        std::filesystem::create_directories(cls / name / "queue");
        // The third character is the drive's digit: sr0 gets 64 KB and the others 128, so a
        // mixed-up order would show in maxTransfer.
        testsupport::WriteTextFile(cls / name / "queue" / "max_sectors_kb", name[2] == '0' ? "64" : "128");
    }
    testsupport::WriteFileBytes(dev / "sr0", {});
    testsupport::WriteFileBytes(dev / "sr1", {});  // sr2 has no device node: left out
    const sgio::DeviceFolders previous = sgio::SetDeviceFolders({cls, dev});

    // A standard INQUIRY answer: byte 4 counts the bytes after itself (36 - 5 = 31), and from byte
    // 8 come vendor (8), product (16) and revision (4), padded with spaces.
    std::vector<uint8_t> inquiry(36, ' ');
    inquiry[0] = 5;
    inquiry[4] = 31;
    std::memcpy(inquiry.data() + 8, "VENDOR  PRODUCT NAME    1.00", 28);
    std::vector<uint8_t> tooShort = {5, 0x80, 5, 2, 3, 0, 0, 0};  // no room for the identification
    // Handed out in the order of the calls, so this relies on sr0 being asked before sr1 and on
    // one command for each drive.
    g_kernel.queued = {inquiry, tooShort};

    CdcReleaseDevices();  // the empty list of SetUp
    unsetenv("QUARNELL_EMULATED_DRIVES");
    CdcScanDevices();
    _Array<_CDC_CDROM_INFO> list(28);
    ASSERT_TRUE(CdcGetDeviceList(list));
    sgio::SetDeviceFolders(previous);
    ASSERT_EQ(list.Count(), 2);
    const std::string first = list[0].name, second = list[1].name;
    // rfind with position 0 tests for a prefix. The product keeps its padding, and the revision is
    // not part of the expected name.
    EXPECT_EQ(first.rfind("VENDOR  PRODUCT NAME     (" + (dev / "sr0").string().substr(0, 10), 0), 0u) << first;
    EXPECT_EQ(second.rfind("Unknown CD-ROM Driver (", 0), 0u) << second;
    EXPECT_EQ(list[0].maxTransfer, 64u * 1024);
    EXPECT_EQ(list[1].maxTransfer, 128u * 1024);
    EXPECT_EQ(g_kernel.lastCdb[0], 0x12);

    // Commands go to the drive's own descriptor; the last release closes it.
    const int fd = static_cast<int>(list[1].handle->handle);
    EXPECT_EQ(list[1].handle->kind, kCdcTransportPassThrough);
    bool ready = false;
    ASSERT_TRUE(CdcTestUnitReady(list[1].handle, ready));
    EXPECT_TRUE(ready);
    EXPECT_EQ(g_kernel.lastFd, fd);
    CdcReleaseDevices();
    // fcntl fails with -1 on a descriptor that is no longer open.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    ASSERT_TRUE(CdcGetDeviceList(list));
    EXPECT_EQ(list.Count(), 0);
}

TEST(SgQueue, MaximumTransferFromQueueLimits) {
    struct Case {
        uint64_t soft, hard, segments, page;
        uint32_t expected;
    };
    // Soft and hard limits are in KB, and zero means not given. The smallest limit wins: 64
    // segments of 4096 bytes make 256 KB, below the 512 of the queue. Segments alone do not count,
    // and the default applies. The largest values must end at 16384 KB instead of wrapping when
    // multiplied by 1024.
    const Case cases[] = {
        {512, 1024, 0, 4096, 512 * 1024},
        {1024, 120, 0, 4096, 120 * 1024},
        {0, 256, 0, 4096, 256 * 1024},
        {512, 512, 64, 4096, 64 * 4096},
        {512, 512, 1024, 4096, 512 * 1024},
        {0, 0, 128, 4096, kCdcDefaultMaxTransfer},
        {UINT64_MAX, UINT64_MAX, 0, 4096, 16384 * 1024},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sgio::MaxTransferFromQueue(c.soft, c.hard, c.segments, c.page), c.expected);
}

TEST(SgQueue, OpticalDrivesFromTheBlockClassInNumberOrder) {
    testsupport::ScratchDir scratch;
    const auto cls = scratch / "class-block";
    // An empty string leaves the limit's file out altogether, which is not the same as a file
    // without a number.
    auto add = [&](const std::string& name, const std::string& soft, const std::string& hard) {
        std::filesystem::create_directories(cls / name / "queue");
        if (!soft.empty()) testsupport::WriteTextFile(cls / name / "queue" / "max_sectors_kb", soft);
        if (!hard.empty()) testsupport::WriteTextFile(cls / name / "queue" / "max_hw_sectors_kb", hard);
    };
    // Added before sr2 on purpose of order: sorted as text sr10 would come first, by number it
    // comes second. Of its limits 128 and 512 the smaller is expected.
    add("sr10", "128\n", "512\n");
    add("sr2", "", "");
    add("sda", "1280\n", "32767\n");
    // Only "sr" followed by digits to the end counts, so sr1x and srx must be passed over, as is
    // the disk sda.
    add("sr1x", "64\n", "64\n");
    add("srx", "64\n", "64\n");
    const auto drives = sgio::FindOpticalDrives(cls, "/dev");
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].name, "sr2");
    EXPECT_EQ(drives[0].devicePath, "/dev/sr2");
    EXPECT_EQ(drives[0].maxTransfer, kCdcDefaultMaxTransfer);
    EXPECT_EQ(drives[1].name, "sr10");
    EXPECT_EQ(drives[1].maxTransfer, 128u * 1024);
    // A class folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(sgio::FindOpticalDrives(scratch / "missing", "/dev").empty());
}
