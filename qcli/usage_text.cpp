// The usage text, printed when qcli is started without an image.
#include "qcli/usage_text.h"

// One string per option, each with its own newline, so whoever prints them must not add another.
// The -x entry has a second newline inside it and fills two screen lines, its continuation
// indented by 21 spaces to meet the description column. Nothing ties this text to the option
// table: an option added or changed there has to be edited here by hand. In C++ a const array at
// namespace scope is private to its file unless an earlier declaration says extern, so the header
// has to stay included above.
const char* const kUsageCommandLines[] = {
    "  -f  dir            Set the working directory in ImageFile, Default: \\ (Root)\n",
    "  -a  file/folder    Add files/folders into ImageFile\n",
    "  -x  dir [wildcard] Extracting files and folders with subfolder from\n                     ImageFile to directory\n",
    "  -c  foldername     create new folder\n",
    "  -d  wildcard       Delete the files/folders\n",
    "  -l  VolumeLabel    Set volume label into image file\n",
    "  -aj                Create Joliet Volume\n",
    "  -rj                Remove Joliet Volume\n",
    "  -au                Create UDF Volume\n",
    "  -au+               Create UDF Volume only\n",
    "  -ru                Remove UDF Volume\n",
    "  -ar                Create Rock Ridge Volume\n",
    "  -rr                Remove Rock Ridge Volume\n",
    "  -ah                Create Apple HFS\n",
    "  -rh                Remove Apple HFS\n",
    "  -ah+               Create Apple HFS+\n",
    "  -rh+               Remove Apple HFS+\n",
    "  -ab BootFile       Make bootable iso file\n",
    "  -rb                Remove bootable information from ISO file\n",
    "  -l1                -l1 = ISO Level 1(DOS: Max. of 11 = 8+3 chars)\n",
    "  -l2                -l2 = ISO Level 2(Windows/Unix: Max. of 31 chars)\n",
    "  -l3                -l3 = ISO 9660:1999 v2 (Max. of 207)\n",
    "  -k1                Convert all letters in FileName to uppercase\n",
    "  -k2                Keep the original FileName\n",
    "  -k3                Convert all letters in FileName to lowercase\n",
    "  -cd                List all of the present CD/DVD driver\n",
    "  -py                Yes for all queries.\n",
    "  -pn                No for all queries.\n",
    "  -b  [CDID]         Burn CD/DVD by the specified CD/DVD-R/RW driver\n",
    "  -e  [CDID]         Erase CD-RW/DVD-RW\n",
    "  -be [CDID]         If necessary, Erase CD-RW/DVD-RW before burning\n",
    "  -i  [CDID]         Make ISO image from CD/DVD-ROM\n",
    "  -h+ wildcard       Hide files and folders\n",
    "  -h- wildcard       Unhide files and folders\n",
    "  -conv [fmt] SrcFile Converting CD/DVD image\n",
};
// Worked out by the compiler, so adding or removing a string needs no second edit. It counts
// strings, not screen lines: the 35 entries print as 36 lines because of the one with a newline
// inside. The division has to stand where the whole array is visible, since sizeof cannot measure
// an array declared without its bound.
const int kUsageCommandLineCount = sizeof(kUsageCommandLines) / sizeof(kUsageCommandLines[0]);

// Kept apart from the list above, with a count of its own, so the virtual drive options can be
// printed as a separate group. Here a description that runs on takes a second string instead of an
// inner newline, as -mnt does. The two strings belong together and must stay next to each other in
// this order.
const char* const kUsageVirtualDriveLines[] = {
    "  -mnt   [id] File   Mount CD/DVD image to the virtual CD/DVD-ROM which is \n",
    "                     specficied by id.\n",
    "  -umnt  [id] File   Unmount the virtual CD/DVD-ROM which is specficied by id.\n",
    "  -sdrv  Number      Set number of virtual drives. 0 to disable.\n",
    "  -vlist             List all virtual drives. \n",
};
// Gives 5 for the four options, because -mnt takes two strings. A loop over this count prints
// lines and cannot use the index as an option number.
const int kUsageVirtualDriveLineCount = sizeof(kUsageVirtualDriveLines) / sizeof(kUsageVirtualDriveLines[0]);

// Each example: its command line first, then the lines that explain it.
const UsageExample kUsageExamples[] = {
    {{"  qcli tools.iso -c tools -c \"back up\\quarnell\" -l \"TOOLS CD\"\n", "  1. Create tools folder in root directory\n", "  2. Create quarnell folder in \"back up\" folder\n", "  3. Set volume label to \"TOOLS CD\".\n", "  4. If tools.iso is not exist, then create tools.iso.\n", nullptr}},
    {{"  qcli tools.iso -f tools -a *.exe -a \"c:\\compiler tools\" \n", "  1. Add *.exe files into \\tools\n", "  2. Add \"c:\\compiler tools\" directory into \\tools\n", nullptr}},
    {{"  qcli tools.iso -f tools -x c:\\tools *.exe \n", "  1. Extracting \\tools\\*.exe (with subfolder) to c:\\tools\n", nullptr}},
    {{"  qcli tools.iso -d *.exe\n", "  1. Delete \\*.exe \n", nullptr}},
    {{"  qcli tools.iso -f \"back up\\quarnell\" -d *.exe\n", "  1. Delete \"\\back up\\quarnell\\*.exe\" \n", nullptr}},
    {{"  qcli tools.iso -d *\n", "  1. Empty tools.iso\n", nullptr}},
    {{"  qcli.exe tools.iso -cd\n", "  1. List all of the present CD/DVD driver\n", "     Please notes: qcli.exe ignores the \"tools.iso\" parameters.\n", nullptr}},
    {{"  qcli.exe tools.iso -e 2\n", "  1. Erase CD-RW/DVD-RW disc in the second DVD writer on the system.\n", nullptr}},
    {{"  qcli.exe tools.iso -b 2 -c tools -c \"back up\\quarnell\" -l \"TOOLS CD\"\n", "  1. If tools.iso doesn't exist, then create tools.iso.\n", "  2. Create \"tools\" folder into root directory of iso image file.\n", "  3. if \"back up\" folder doesn't exist, then create \"back up\" folder \n", "     into root directory of iso image file first. After that, qcli creates \n", "     \"quarnell\" folder into \"back up\" folder.\n", "  4. Set volume label of iso image file to \"TOOLS CD\".\n", "  5. Save tools.iso\n", "  6. Burn tools.iso onto CD or DVD by the second DVD writer on the system.\n", nullptr}},
    {{"  qcli tools.iso -be 2 -f tools -a *.exe -a \"c:\\compiler tools\"\n", "  1. If tools.iso doesn't exist, then create tools.iso.\n", "  2. Set \"\\tools\" folder to the current working folder.\n", "  3. Add \"*.exe\" files into \"\\tools\" folder \n", "  4. Add \"c:\\compile tools\" folder into \"\\tools\" folder.\n", "  5. Save tools.iso\n", "  6. Check disc in the second DVD writer on the system, if it is not blank,\n", "     qcli.exe will force to erase.\n", "  7. Burn tools.iso onto CD or DVD by the second DVD writer on the system.\n", nullptr}},
    {{"  qcli tools.iso -i 1 -a *.dat\n", "  1. Make ISO image(tools.iso) from the first CD/DVD-ROM.\n", "  2. Add *.dat into tools.iso.\n", "  3. Save tools.iso\n", nullptr}},
    {{"  qcli tools.iso -f tools -h+ *.sys\n", "  1. Hide *.sys in \\tools folder\n", nullptr}},
    {{"  qcli tools.iso -conv iso tools.mds\n", "  1. Convert tools.mds/tools.mdf to tools.iso with ISO format\n", nullptr}},
    {{"  qcli tools.nrg -conv nrg tools.iso\n", "  1. Convert tools.iso to tools.nrg with NRG format\n", nullptr}},
    {{"  qcli tools.cue -conv cue tools.iso\n", "  1. Convert tools.iso to tools.bin/tools.cue with cue/bin format\n", nullptr}},
    {{"  qcli NULL -vlist\n", "  1. List all of the present virtual CD/DVD driver\n", "     Please notes: qcli.exe ignores the \"NULL\" parameters.\n", nullptr}},
    {{"  qcli NULL -sdrv 3\n", "  1. Create 3 virtual drives.\n", "     Please notes: qcli.exe ignores the \"NULL\" parameters.\n", nullptr}},
    {{"  qcli NULL -sdrv 0\n", "  1. Disable virtual drives.\n", "     Please notes: qcli.exe ignores the \"NULL\" parameters.\n", nullptr}},
    {{"  qcli NULL -mnt j: \"c:\\backup\\1.uif\"\n", "  1. mount \"c:\\backup\\1.uif\" to virtual drive j: .\n", "     Please notes: qcli.exe ignores the \"NULL\" parameters.\n", nullptr}},
    {{"  qcli NULL -umnt j:\n", "  1. Unmount virtual drive j: .\n", "     Please notes: qcli.exe ignores the \"NULL\" parameters.\n", nullptr}},
};
// Counts whole examples, 20 of them, and not their lines. The lines within one example have no
// count: the nullptr at the end of each marks where to stop, so a new example must keep it. The
// longest ones, for -b and -be, have nine strings and the nullptr, so the array inside
// UsageExample needs room for at least ten pointers. Backslashes and quotes are escaped in the
// source, and "c:\\tools" prints with a single backslash.
const int kUsageExampleCount = sizeof(kUsageExamples) / sizeof(kUsageExamples[0]);
