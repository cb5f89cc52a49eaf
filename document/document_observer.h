// What a view of an image document is told: every change to its nodes, its
// properties and its modified flag, so a list or tree model follows the
// document without polling it. Nodes are named by their image path ("\" for
// the root, "\folder\file" below it). Notifications arrive on the thread that
// made the change (a job's worker thread for a save), after the change.
#pragma once

#include <string>

class DocumentObserver {
public:
    virtual ~DocumentObserver() = default;
    // A node appeared; a folder's own children are not told one by one.
    virtual void NodeAdded(const std::string& path) { (void)path; }
    // A node went away, with everything under it.
    virtual void NodeRemoved(const std::string& path) { (void)path; }
    // A node's flags, size or content changed (hidden, replaced by an add).
    virtual void NodeChanged(const std::string& path) { (void)path; }
    // Volume texts, file-system switches, name rules or boot settings.
    virtual void PropertiesChanged() {}
    virtual void ModifiedChanged(bool modified) { (void)modified; }
    // The whole tree was replaced (opened, closed, new, reopened after a save).
    virtual void DocumentReset() {}
};
