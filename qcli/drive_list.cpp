// -cd: the CD/DVD drives of the machine, recorders in red.
#include <cstdio>

#include "common/array.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_device.h"
#include "qcli/console.h"
#include "qcli/later_commands.h"

void ListDrives() {
    CdcScanDevices();
    _Array<_CDC_CDROM_INFO> drives;
    CdcGetDeviceList(drives);
    printf("The following is all of the present CD/DVD drivers.\n");
    printf("\n");
    for (int n = 0; n < drives.Count(); ++n) {
        _CDC_CAPABILITIES capabilities{};
        if (CdcGetCapabilities(drives[n].handle, capabilities) &&
            (capabilities.writesCdR || capabilities.writesCdRw))
            SetConsoleColour(kColourError);
        printf("[%d] %s\n", n + 1, drives[n].name);
        SetConsoleColour(kColourNormal);
    }
    printf("\n");
    printf("* Red is CD/DVD recordable driver.\n");
    printf("\n");
    CdcReleaseDevices();
}
