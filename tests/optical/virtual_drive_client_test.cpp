// The virtual-drive client against a fake service in the test process: the
// records it sends byte for byte, what it makes of the answers, and that
// every call fails cleanly when no service can be reached.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "common/byte_order.h"
#include "optical/qvd_protocol.h"
#include "optical/qvd_socket.h"
#include "optical/virtual_drive.h"
#include "platform/registry.h"
#include "tests/support/fixtures.h"
#include "tests/support/qvd_runtime.h"

namespace {

struct Seen {
    QvdRequestKind kind;
    std::vector<uint8_t> input;
};

// Answers each request with what the test's handler says and keeps it.
class FakeService {
public:
    using Handler = std::function<QvdAnswer(const QvdRequest&, const std::vector<uint8_t>&)>;

    // The socket is bound and listening before the constructor returns, so a test may connect
    // right after creating the fake. The handler runs on the service thread, and whatever it
    // captures by reference must outlive this object.
    FakeService(const std::string& path, Handler handler) : handler_(std::move(handler)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the zeroed field, which keeps the path terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        thread_ = std::thread([this] { Run(); });
    }
    // The thread polls and accepts on the listener, so it has to be joined before the socket is
    // closed.
    ~FakeService() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    // Returns a copy made under the lock, since the service thread may append while the test looks
    // at the list.
    std::vector<Seen> Requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }

private:
    // Serves one connection at a time. The 20 ms timeout makes the loop look at stop_ again even
    // when nobody connects, otherwise the destructor's join would wait forever.
    void Run() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0) continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0) Serve(fd);
            close(fd);
        }
    }
    // Handles one request per connection: the header, then as many input bytes as the header
    // states. If either can't be read, nothing is recorded or answered and Run closes the
    // connection.
    void Serve(int fd) {
        uint8_t header[kQvdRequestHeader];
        QvdRequest request;
        if (!QvdReadAll(fd, header, sizeof(header)) || !ParseQvdRequestHeader(header, request)) return;
        std::vector<uint8_t> input(request.inputLength);
        if (!input.empty() && !QvdReadAll(fd, input.data(), input.size())) return;
        const QvdAnswer answer = handler_(request, input);
        {
            // The request is recorded before the answer goes out, so once a client call has its
            // answer, Requests() is sure to include it. The lock is not held while the handler
            // runs or the answer is sent.
            std::lock_guard<std::mutex> hold(lock_);
            seen_.push_back({request.kind, input});
        }
        // An answer is the status and the output length, four bytes each with the low byte first,
        // followed by the output itself.
        std::vector<uint8_t> out(kQvdAnswerHeader + answer.output.size());
        PutLe32(out.data(), static_cast<uint32_t>(answer.status));
        PutLe32(out.data() + 4, static_cast<uint32_t>(answer.output.size()));
        std::copy(answer.output.begin(), answer.output.end(), out.begin() + kQvdAnswerHeader);
        QvdSendAll(fd, out);
    }

    Handler handler_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    // Started in the constructor's body, when lock_ and seen_ already exist, and joined before
    // they are destroyed.
    std::thread thread_;
    std::mutex lock_;
    std::vector<Seen> seen_;
};

// Builds a list answer: the word 7, the stated count, then the ids from byte 8 on. The count is
// passed separately so that a test can state more ids than the answer holds. An empty list still
// takes 12 bytes, and a long one is cut at kQvdListBytes.
QvdAnswer ListOf(std::vector<uint32_t> ids, uint32_t statedCount) {
    QvdAnswer answer;
    answer.output.resize(std::clamp<size_t>(8 + 4 * ids.size(), 12, kQvdListBytes));
    PutLe32(answer.output.data(), 7);
    PutLe32(answer.output.data() + 4, statedCount);
    // Stops at the last id that fits whole. In 1024 bytes, id 253 ends at 8 + 4 * 253 + 4 = 1024,
    // and the next would run over.
    for (size_t i = 0; i < ids.size() && 8 + 4 * i + 4 <= answer.output.size(); ++i) PutLe32(answer.output.data() + 8 + 4 * i, ids[i]);
    return answer;
}

class VirtualDriveClient : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUARNELL_CONFIG_DIR", (scratch_.path() / "config").c_str(), 1);
        // Nothing may start a real service from here.
        setenv("QUARNELL_QVDD", "/nonexistent/qvdd", 1);
    }
    void TearDown() override {
        VirtualDriveClose();
        unsetenv("QUARNELL_QVDD");
    }
    std::string SocketPath() { return runtime_.Socket(); }

    testsupport::ScratchDir scratch_;
    testsupport::QvdRuntime runtime_;
};

TEST_F(VirtualDriveClient, EveryCallFailsWithoutTheService) {
    EXPECT_EQ(VirtualDriveInitialize(), 0);
    EXPECT_NE(VirtualDriveProblem().find("missing"), std::string::npos) << VirtualDriveProblem();
    _Array<unsigned int> drives;
    // The list and the count start with values of their own, so the checks below can show that a
    // failed call leaves them untouched.
    drives.Append(9);
    uint32_t count = 2;
    uint8_t info[64] = {64};
    EXPECT_EQ(VirtualDriveList(drives), 0);
    EXPECT_EQ(drives.Count(), 1);
    EXPECT_FALSE(VirtualDriveSetCount(count));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(VirtualDriveQuery(1, info));
    EXPECT_FALSE(VirtualDriveSetInfo(info));
    EXPECT_FALSE(VirtualDriveMount(1, "/tmp/x.iso"));
    EXPECT_EQ(VirtualDriveMountWithPassword(1, "/tmp/x.uif", "pw"), 0);
    EXPECT_FALSE(VirtualDriveUnmount(1));
    EXPECT_EQ(VirtualDriveUnmountAll(), 0);
    // Missing options read as set.
    EXPECT_EQ(VirtualDriveGetAutoVerify(), 1);
    EXPECT_EQ(VirtualDriveGetAutoMount(), 1);
}

TEST_F(VirtualDriveClient, MountRecordsAreSentByteForByte) {
    REQUIRE_TOOL("xorriso");
    // A default answer counts as success for the client, so the results of the mounts below depend
    // on the client's own checks.
    FakeService fake(SocketPath(), [](const QvdRequest&, const std::vector<uint8_t>&) { return QvdAnswer{}; });
    ASSERT_EQ(VirtualDriveInitialize(), 1);

    std::filesystem::create_directories(scratch_ / "src");
    testsupport::WriteTextFile(scratch_ / "src/a.txt", "data");
    const std::string iso = (scratch_ / "a.iso").string();
    ASSERT_EQ(testsupport::RunCommand("xorriso -as mkisofs -quiet -o " + testsupport::ShellQuote(iso) + " " +
                                      testsupport::ShellQuote((scratch_ / "src").string()) + " 2>/dev/null")
                  .status,
              0);
    EXPECT_TRUE(VirtualDriveMount(2, iso.c_str()));
    // The test creates no such file. Unlike the plain mount, a mount with a password sends its
    // record without needing an image that opens here.
    EXPECT_EQ(VirtualDriveMountWithPassword(3, "/img/a.uif", "secret"), 1);
    EXPECT_EQ(VirtualDriveMountWithPassword(4, "/img/a.uif", ""), 1);
    // A file that no reader opens is refused before anything is sent.
    testsupport::WriteTextFile(scratch_ / "junk.iso", "not an image");
    EXPECT_FALSE(VirtualDriveMount(2, (scratch_ / "junk.iso").c_str()));

    const auto seen = fake.Requests();
    ASSERT_EQ(seen.size(), 3u);
    // Nine bytes precede the path: size, id and one zero byte. The tail holds the path's
    // terminator, the password with its terminator if there is one, and three zeros. For drive 3
    // that is 9 + 10 + 11 = 30 bytes. No password and an empty one differ by a single zero byte, 4
    // against 5.
    struct Case {
        uint32_t id, size;
        std::string tail;  // the bytes after the path
    } cases[] = {
        {2, static_cast<uint32_t>(iso.size() + 13), std::string(4, '\0')},
        {3, 10 + 6 + 14, std::string("\0secret\0\0\0\0", 11)},
        {4, 10 + 14, std::string(5, '\0')},
    };
    for (size_t i = 0; i < seen.size(); ++i) {
        const auto& r = seen[i].input;
        EXPECT_EQ(seen[i].kind, QvdRequestKind::Mount);
        ASSERT_EQ(r.size(), cases[i].size) << i;
        EXPECT_EQ(ReadLe32(r.data()), cases[i].size);
        EXPECT_EQ(ReadLe32(r.data() + 4), cases[i].id);
        EXPECT_EQ(r[8], 0);
        EXPECT_EQ(std::string(r.end() - static_cast<long>(cases[i].tail.size()), r.end()), cases[i].tail) << i;
        QvdMount mount;
        int reason = 0;
        EXPECT_TRUE(ParseMountRecord(r, mount, reason)) << i;
        // The empty password of drive 4 must still be reported as a password, while the plain
        // mount has none.
        EXPECT_EQ(mount.hasPassword, i > 0);
    }
}

TEST_F(VirtualDriveClient, UnmountAllTriesEveryDrive) {
    // The handler reads this list by reference. Changing it between calls is fine, because the
    // handler has finished with it before the client gets its answer.
    std::vector<uint32_t> listed = {5, 6, 7};
    FakeService fake(SocketPath(), [&](const QvdRequest& r, const std::vector<uint8_t>& in) {
        if (r.kind == QvdRequestKind::List) return ListOf(listed, static_cast<uint32_t>(listed.size()));
        // Only drive 6 refuses, in the middle of the list, so the request for 7 shows that a
        // failure doesn't end the loop.
        return QvdAnswer{ReadLe32(in.data()) == 6 ? 6 : 0, {}};
    });
    ASSERT_EQ(VirtualDriveInitialize(), 1);
    EXPECT_EQ(VirtualDriveUnmountAll(), 0);
    std::vector<uint32_t> unmounted;
    for (const Seen& s : fake.Requests())
        if (s.kind == QvdRequestKind::Unmount) unmounted.push_back(ReadLe32(s.input.data()));
    EXPECT_EQ(unmounted, listed);
    // The status belongs to the last request, the successful one for drive 7, although the call as
    // a whole returned 0 because of drive 6.
    EXPECT_EQ(VirtualDriveLastStatus(), 0);

    listed.clear();
    // With no drives listed there is nothing to fail, and that counts as success.
    EXPECT_EQ(VirtualDriveUnmountAll(), 1);
}

TEST_F(VirtualDriveClient, AnswersAreTakenAsTheServiceGivesThem) {
    std::vector<uint32_t> many(300);
    for (uint32_t i = 0; i < many.size(); ++i) many[i] = 100 + i;
    FakeService fake(SocketPath(), [&](const QvdRequest& r, const std::vector<uint8_t>& in) {
        QvdAnswer a;
        // The answer claims 1000 drives, but 300 ids would need 1208 bytes and are cut to 1024.
        // The client has to go by the bytes it received and not by the stated count.
        if (r.kind == QvdRequestKind::List) return ListOf(many, 1000);
        // The service may grant fewer drives than asked for: 40 becomes 15, and the client must
        // hand that figure back through its argument.
        if (r.kind == QvdRequestKind::SetCount) a.output = {static_cast<uint8_t>(in[0] > 15 ? 15 : in[0]), 0, 0, 0};
        if (r.kind == QvdRequestKind::Query) {
            a.output.assign(40, 0);
            a.output[kDriveInfoLetter] = 'G';
        }
        return a;
    });
    ASSERT_EQ(VirtualDriveInitialize(), 1);
    _Array<unsigned int> drives;
    uint32_t first = 0;
    ASSERT_EQ(VirtualDriveList(drives, &first), 1);
    EXPECT_EQ(first, 7u);
    ASSERT_EQ(drives.Count(), 254);  // all a 1024-byte answer holds
    EXPECT_EQ(drives[253], 353u);

    uint32_t count = 40;
    EXPECT_TRUE(VirtualDriveSetCount(count));
    EXPECT_EQ(count, 15u);
    uint8_t info[kQvdDriveInfoBytes] = {};
    // The caller states the size of its buffer in the first four bytes before asking.
    PutLe32(info, sizeof(info));
    EXPECT_TRUE(VirtualDriveQuery(3, info));
    EXPECT_EQ(info[kDriveInfoLetter], 'G');
    // Count 0 ends the service, and with it the client's connection.
    count = 0;
    EXPECT_TRUE(VirtualDriveSetCount(count));
    // The fake is still listening at this point, so the failing list shows that the client itself
    // dropped the connection and doesn't make a new one on its own.
    EXPECT_EQ(VirtualDriveAvailable.load(), 0);
    EXPECT_FALSE(VirtualDriveList(drives));
}

TEST_F(VirtualDriveClient, OptionsLiveInTheUserSettings) {
    // Reads the stored number directly, past the getters. A key that can't be opened gives 99,
    // which no option stores.
    const auto read = [](const char* key, const char* name) {
        platform::RegKey k;
        uint32_t value = 99;
        if (platform::OpenRegistryKey(key, k) == platform::kRegSuccess) platform::QueryRegistryDword(k, name, value);
        return value;
    };
    EXPECT_EQ(VirtualDriveSetAutoVerify(0), platform::kRegSuccess);
    EXPECT_EQ(VirtualDriveGetAutoVerify(), 0);
    EXPECT_EQ(VirtualDriveSetAutoVerify(7), platform::kRegSuccess);  // anything but 1 stores 0
    // The stored number is the option's own value, whatever the name suggests: setting 0 stores 0,
    // and the getter returns 0.
    EXPECT_EQ(read("SOFTWARE\\CorvinDisc", "Disable_AutoVerify"), 0u);
    EXPECT_EQ(VirtualDriveSetAutoVerify(1), platform::kRegSuccess);
    EXPECT_EQ(VirtualDriveGetAutoVerify(), 1);
    // Before the first initialisation the manager's key holds the mount
    // option; afterwards the service's. The first part runs in a fresh
    // process, since initialising earlier in this one is for good.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test program again for this statement instead of forking a
    // process that earlier tests may have initialised. Only the exit code comes back, so both
    // checks are folded into it.
    EXPECT_EXIT(
        {
            const bool ok = VirtualDriveSetAutoMount(0) == platform::kRegSuccess &&
                            read("SOFTWARE\\CorvinDisc", "Disable_AutoMount") == 0u;
            // exit skips the fixture's clean-up in this process.
            std::filesystem::remove_all(runtime_.path());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The result is ignored: with no service running the attempt fails, yet it is enough to switch
    // the mount option to the service's key. Nothing is stored there so far, so the option reads
    // as 1.
    VirtualDriveInitialize();
    EXPECT_EQ(VirtualDriveGetAutoMount(), 1);
    EXPECT_EQ(VirtualDriveSetAutoMount(0), platform::kRegSuccess);
    EXPECT_EQ(read("SYSTEM\\CurrentControlSet\\Services\\qvdbus\\parameters", "Disable_AutoMount"), 0u);
    EXPECT_EQ(VirtualDriveGetAutoMount(), 0);
}

}  // namespace
