// Stands in for a program's launcher (the object that opens URLs and files
// and starts programs) and records each request instead of acting on it.
// Interface is the program's launcher class with the virtual members
// OpenUrl(const QUrl&), OpenFile(const QString&), OpenFileWatched(const
// QString&, std::function<void()>), OpenUrlWatched(const QUrl&,
// std::function<void()>) and StartProgram(const QString&, const
// QStringList&).
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

namespace testsupport {

struct Launch {
    enum class Kind { kUrl, kFile, kProgram };
    Kind kind;
    QString target;  // the URL, the file or the program
    QStringList arguments;
};

template <class Interface>
class LaunchRecorder : public Interface {
public:
    bool OpenUrl(const QUrl& url) override { return Record({Launch::Kind::kUrl, url.toString(), {}}); }
    bool OpenFile(const QString& path) override { return Record({Launch::Kind::kFile, path, {}}); }
    // A watched open that failed tells its caller at once.
    void OpenFileWatched(const QString& path, std::function<void()> failed) override {
        if (!Record({Launch::Kind::kFile, path, {}}) && failed) failed();
    }
    void OpenUrlWatched(const QUrl& url, std::function<void()> failed) override {
        if (!Record({Launch::Kind::kUrl, url.toString(), {}}) && failed) failed();
    }
    bool StartProgram(const QString& program, const QStringList& arguments) override {
        return Record({Launch::Kind::kProgram, program, arguments});
    }

    const std::vector<Launch>& launches() const { return launches_; }
    // What the recorded requests answer (as if the desktop failed when false).
    void SetAnswer(bool answer) { answer_ = answer; }

private:
    bool Record(Launch launch) {
        launches_.push_back(std::move(launch));
        return answer_;
    }

    std::vector<Launch> launches_;
    bool answer_ = true;
};

}  // namespace testsupport
