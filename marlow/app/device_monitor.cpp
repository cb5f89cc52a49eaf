/*
 * Opens a udev monitor for whole disks and lets a socket notifier call Read from the event loop,
 * which turns the add and remove actions into OnChange calls. The notifier is made last, so it
 * exists only after every earlier step has succeeded.
 */
#include "marlow/app/device_monitor.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

TDeviceMonitor::TDeviceMonitor() {
    udev_ = udev_new();
    if (!udev_) return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
        return;
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { Read(); });
}

TDeviceMonitor::~TDeviceMonitor() {
    // The notifier goes first, because the monitor owns the descriptor it watches.
    delete notifier_;
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

void TDeviceMonitor::Read() {
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device) return;
    const char* action = udev_device_get_action(device);
    const bool added = action && std::strcmp(action, "add") == 0;
    const bool removed = action && std::strcmp(action, "remove") == 0;
    // The action text belongs to the device, so both comparisons come before this release.
    udev_device_unref(device);
    if ((added || removed) && OnChange) OnChange(added);
}
