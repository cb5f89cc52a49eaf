/*
 * Keeps commands and creation steps registered before a window exists and hands them to each new
 * one, the steps after the commands.
 */
#include "marlow/app/command_table.h"

#include <vector>

namespace {

std::map<int, std::function<void(TfmMain&)>>& Commands() {
    // Built on first use, so a registration made during static initialization finds it ready.
    static std::map<int, std::function<void(TfmMain&)>> commands;
    return commands;
}

std::vector<TMainStep>& Steps() {
    static std::vector<TMainStep> steps;
    return steps;
}

}  // namespace

bool TCommandTable::Execute(int number) const {
    const auto it = handlers_.find(number);
    if (it == handlers_.end() || !it->second) return false;
    it->second();
    return true;
}

void RegisterMainCommand(int number, std::function<void(TfmMain&)> handler) {
    Commands()[number] = std::move(handler);
}

void RegisterMainCreationStep(TMainStep step) { Steps().push_back(std::move(step)); }

void ApplyMainRegistrations(TfmMain& window, TCommandTable& table) {
    // The closure copies the handler but only refers to the window, which must outlive the table's
    // use.
    for (const auto& [number, handler] : Commands())
        table.Set(number, [&window, handler = handler] { handler(window); });
    for (const TMainStep& step : Steps()) step(window);
}
