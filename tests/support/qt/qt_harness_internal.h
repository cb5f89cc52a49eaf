// Hooks between the harness's main and its helpers.
#pragma once

namespace testsupport {

void StartModalWatch();
void EndModalWatch();
void StopModalWatch();

}  // namespace testsupport
