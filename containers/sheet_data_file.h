// The data file a CUE sheet's FILE line names, found as the sheets of other
// writers expect: the name quoted or bare, with '/' or '\' between folders,
// an absolute or drive path whose file lies beside the sheet, and names that
// differ from the file on disk only in the case of their letters. The file
// is only ever taken from the sheet's folder or a folder below it.
#pragma once

#include <string>
#include <string_view>

enum class SheetFileLookup {
    kFound,
    kMalformed,  // no name, or a quote that is never closed
    kMissing,    // no such file in the sheet's folder tree
    kOutside,    // the name leads out of the sheet's folder, and no file of its name lies beside the sheet
};

// The name after FILE at `position`: in double or single quotes, taken as it
// stands (a backslash is a folder separator, not an escape), or bare up to
// the blank before the file type. False for a missing name or an unclosed
// quote.
bool ReadSheetFileName(std::string_view line, int& position, std::string& name);

// Looks the name up below the sheet's folder: the relative path itself, then
// its last component beside the sheet. Each component matches exactly, else
// the one entry of its folder that differs only in ASCII case.
SheetFileLookup FindSheetDataFile(const std::string& sheetPath, std::string_view name, std::string& out);

// Both steps for the rest of a FILE line.
SheetFileLookup ReadSheetDataFile(const std::string& sheetPath, std::string_view line, int& position,
                                  std::string& out);
