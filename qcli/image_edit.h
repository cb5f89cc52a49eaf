// The folder and file commands of qcli: they act on the direct children of
// the working folder (wildcards are matched against child names only), print
// one line per node they touch and record failures in the run's error state.
#pragma once

#include <string>

class QuarnellControl;
class QuarnellNodeTree;

// -f: the folder at path, always taken from the root; null when a name is
// missing or names something that is not a folder.
QuarnellNodeTree* FindImageFolder(QuarnellControl& control, const std::string& path);

// -h+ / -h-: sets or clears the hidden flag of the matching children.
void HideNodes(const std::string& pattern, QuarnellNodeTree* folder, bool hide);

// -d: removes the matching children (folders with their subtree).
void DeleteNodes(const std::string& pattern, QuarnellNodeTree* folder);

// -c: makes each missing folder of a relative path below folder.
void CreateFolderPath(const std::string& path, QuarnellNodeTree* folder);

// -x: extracts the matching children (all for an empty pattern) into the
// host folder target, stopping at the first failure.
void ExtractNodes(const std::string& target, const std::string& pattern, QuarnellNodeTree* folder);

// -a: adds a host file or folder, or every entry of a host folder whose name
// matches the wildcard in the path's last component. imagePath names the
// opened image file (empty for a new image): it is never added to itself,
// since saving rewrites it while its copy would be read.
void AddHostFiles(const std::string& path, QuarnellNodeTree* folder, const std::string& imagePath = "");
