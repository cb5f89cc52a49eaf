// Hooks between the harness's main and its helpers.
#pragma once

#include <string>

namespace testsupport {

// name with every character but letters, digits, '_', '-' and '.' made '_'.
std::string SafeFileName(std::string name);

void StartModalWatch();
void EndModalWatch();
void StopModalWatch();

}  // namespace testsupport
