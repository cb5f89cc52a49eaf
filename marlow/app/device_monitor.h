// Arrival and removal of block devices, from a udev monitor read on the UI
// thread whenever its socket has something to say.
#pragma once

#include <functional>

class QSocketNotifier;
struct udev;
struct udev_monitor;

class TDeviceMonitor {
public:
    TDeviceMonitor();
    ~TDeviceMonitor();
    TDeviceMonitor(const TDeviceMonitor&) = delete;
    TDeviceMonitor& operator=(const TDeviceMonitor&) = delete;

    // Whether the monitor could be set up (no udev: no notices).
    bool Active() const { return notifier_ != nullptr; }
    // true for an arrival, false for a removal.
    std::function<void(bool arrived)> OnChange;

private:
    void Read();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};
