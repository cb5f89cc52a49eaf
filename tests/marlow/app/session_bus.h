// A private session bus for the test, with dbus-monitor writing what goes
// over it to a file; the process's session bus address points at it while
// the object lives.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/marlow/app/qt_helpers.h"
#include "tests/support/fixtures.h"

namespace marlowtest {

class MonitoredSessionBus {
public:
    // False (with a failure reported) when the bus did not come up.
    bool Start() {
        for (const char* tool : {"dbus-run-session", "dbus-monitor"})
            if (!testsupport::RequireTool(tool)) return false;
        bus_.start("dbus-run-session",
                   {"--", "sh", "-c",
                    "dbus-monitor --session >\"$1\" 2>&1 & m=$!; echo \"$DBUS_SESSION_BUS_ADDRESS\" >\"$0\"; "
                    "i=0; while [ ! -e \"$2\" ] && [ $i -lt 12000 ]; do sleep 0.05; i=$((i + 1)); done; kill $m",
                    QString::fromStdString(Path("bus-address")), QString::fromStdString(Path("monitor.log")),
                    QString::fromStdString(Path("stop"))});
        if (!bus_.waitForStarted(testsupport::kHungTestMs)) return false;
        if (!PumpUntil([&] { return Text("bus-address").rfind("unix:", 0) == 0; })) return false;
        if (!PumpUntil([&] { return Log().find("NameAcquired") != std::string::npos; })) return false;
        std::string address = Text("bus-address");
        address.erase(address.find_last_not_of('\n') + 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        return true;
    }
    ~MonitoredSessionBus() {
        if (bus_.state() == QProcess::NotRunning) return;
        testsupport::WriteTextFile(Path("stop"), "");
        EXPECT_TRUE(bus_.waitForFinished(testsupport::kHungTestMs));
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // What dbus-monitor has seen so far.
    std::string Log() const { return Text("monitor.log"); }

private:
    std::string Path(const char* name) const { return (dir_.path() / name).string(); }
    std::string Text(const char* name) const {
        std::ifstream in(Path(name));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    testsupport::ScratchDir dir_;
    QProcess bus_;
};

}  // namespace marlowtest
