#pragma once
// A restore report for tests: records progress lines and errors and
// answers errors from a script (2, "restore this default", when the script
// is empty; 3 and 4 throw as the error dialog does).
#include <deque>
#include <string>
#include <vector>

#include "app/core/restorecfg.h"
#include "app/core/settings.h"

namespace qxtest {

class RecordingRestoreReport final : public QxRestoreReportSink {
public:
    RecordingRestoreReport() : m_previous(QxRestoreReport::Sink()) { QxRestoreReport::SetSink(this); }
    ~RecordingRestoreReport() override { QxRestoreReport::SetSink(m_previous); }

    void ShowProgress(const std::string& line) override { progress.push_back(line); }
    std::int32_t ReportError(const std::string& text, QxCompositeSettingValue*) override
    {
        errors.push_back(text);
        std::int32_t a = RestoreThisDefault;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        if (a == QxRestoreCfgException::StopAndRestoreDefaults || a == QxRestoreCfgException::StopAndSelectAnother)
            throw QxRestoreCfgException(a);
        return a;
    }
    bool Saw(const std::string& line) const
    {
        for (const auto& p : progress)
            if (p == line)
                return true;
        return false;
    }

    std::vector<std::string> progress;
    std::vector<std::string> errors;
    std::deque<std::int32_t> answers;

private:
    QxRestoreReportSink* m_previous;
};

}  // namespace qxtest
