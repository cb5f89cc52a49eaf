// An observer that writes down each notice a document sends, in order, as
// short texts the tests compare against.
#pragma once

#include <string>
#include <vector>

#include "document/image_document.h"

namespace documenttest {

class Recorder : public DocumentObserver {
public:
    std::vector<std::string> told;
    void NodeAdded(const std::string& path) override { told.push_back("added " + path); }
    void NodeRemoved(const std::string& path) override { told.push_back("removed " + path); }
    void NodeChanged(const std::string& path) override { told.push_back("changed " + path); }
    void PropertiesChanged() override { told.push_back("properties"); }
    void ModifiedChanged(bool modified) override { told.push_back(modified ? "modified" : "unmodified"); }
    void DocumentReset() override { told.push_back("reset"); }
};

}  // namespace documenttest
