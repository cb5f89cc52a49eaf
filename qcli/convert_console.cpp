// -conv at the console: the conversion runs as a job on qcli's thread; its
// "Converting:" line shows a percentage printed again only when it grows,
// and every failed attempt prints its text.
#include <cstdio>
#include <cstring>
#include <string>

#include "document/convert_job.h"
#include "document/open_notices.h"
#include "qcli/console.h"
#include "qcli/later_commands.h"
#include "qcli/password_prompt.h"
#include "qcli/run_state.h"

namespace {

class ConsoleConvertListener : public ConvertListener {
public:
    ConsoleConvertListener(std::string source, std::string target)
        : source_(std::move(source)), target_(std::move(target)) {}
    void Started() override {
        line_.Begin("Converting: ");
        last_ = 0;
        if (!StdoutIsTerminal()) line_.Report(0);  // a terminal shows the 0% already
    }
    bool Step(uint64_t done, uint64_t total) override {
        const uint32_t percent = PercentOf(done, total);
        if (total != 0 && percent <= last_) return true;
        last_ = percent;
        line_.Report(percent);
        return true;
    }
    void Failed(EngineErrorCode code, bool started, int reason, const std::string& link) override {
        if (started) line_.BeginEnd();
        // The link refused, else the name the user gave.
        if (code == kErrTargetLink || code == kErrSpareBinInTheWay)
            printf("'%s': ", (link.empty() ? target_ : link).c_str());
        printf("%s", EngineErrorText(code).Data());
        // The system's own reason says what to do about it (permissions); a
        // source the user may not read is no broken image.
        if (reason != 0) printf(" (%s)", std::strerror(reason));
        else if (code == kErrNotImageFile)
            if (const int unreadable = UnreadableImageReason(source_)) printf(" (%s)", std::strerror(unreadable));
        printf("\n");
        if (started) fflush(stdout);
    }
    void Finished(ConvertFinish how) override {
        line_.BeginEnd();
        printf("%s", how == ConvertFinish::SheetCopied ? " Ok\n" : " Ok \n");
        fflush(stdout);
    }

private:
    std::string source_;
    std::string target_;
    ProgressLine line_;
    uint32_t last_ = 0;
};

}  // namespace

bool ConvertImage(RunOutcome& outcome, const std::string& source, const std::string& target,
                  const std::string& format) {
    ConsolePrompts prompts;
    ConsoleConvertListener listener(source, target);
    ConvertJob job(source, target, format, &prompts, &listener);
    if (job.Run() == 0) return true;
    outcome.Fail();
    return false;
}
