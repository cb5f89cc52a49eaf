// -cd: the CD/DVD drives of the machine, recorders in red.
#include <cstdio>

#include "document/optical_drives.h"
#include "qcli/console.h"
#include "qcli/later_commands.h"

// Numbers the drives from 1 in scan order, the numbering SelectDrive takes as well. The colour is
// reset after each drive so that a recorder's red does not run into the next line.
void ListDrives() {
    const OpticalDriveScan scan;
    printf("The following is all of the present CD/DVD drivers.\n");
    printf("\n");
    int n = 0;
    for (const OpticalDrive& drive : scan.Drives()) {
        if (DriveIsRecordable(drive.handle)) SetConsoleColour(kColourError);
        printf("[%d] %s\n", ++n, drive.name.c_str());
        SetConsoleColour(kColourNormal);
    }
    printf("\n");
    printf("* Red is CD/DVD recordable driver.\n");
    printf("\n");
}
