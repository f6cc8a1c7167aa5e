#pragma once
// The playback kind pages of the New dialog (AutoSave playback, SplitFile
// playback): a folder and a file prefix, the series found there with their
// record counts in a checked list (the search of playbacksearch.h), and one
// playback channel per checked line at OK. The SplitFile page asks before
// each series it loads.
//
// The prefix is literal text; one holding '*' or '/' is refused at Search
// and at OK with one message, nothing listed or made.
//
// User-interface thread only; the search runs with the wait cursor.
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "app/model/playbacksearch.h"
#include "app/ui/newdialog/newdialog.h"
#include "platform/ui/commonctrls.h"

class QxSystem;

namespace QxNewPlaybackIds {
inline constexpr int IDD = 108;
inline constexpr int kFolder = 1196;
inline constexpr int kBrowse = 1195;
inline constexpr int kPrefix = 1193;
inline constexpr int kSearch = 1213;
inline constexpr int kList = 1037;
}  // namespace QxNewPlaybackIds

// The text of the refused prefix.
inline constexpr const char* kQxPlaybackPrefixRefused = "The file prefix cannot contain * or /.";

class QxDialogNewChannelMultiFileAb : public QxNewKindPage {
    Q_OBJECT
public:
    QxDialogNewChannelMultiFileAb(bool splitFile, QWidget* parent);

    bool OnNewOK() override;
    // The search over the edits' folder and prefix.
    void FillSeriesList();
    const std::vector<QxSeriesLine>& Lines() const { return m_lines; }
    const std::string& Folder() const { return m_folder; }
    const std::string& Prefix() const { return m_prefix; }

protected:
    bool onInitDialog() override;
    bool onCommand(std::uint32_t id, int code) override;

private:
    bool TakeEdits();
    void ClearList();
    void MakeLine(QxSystem& system, const QxSeriesLine& line);
    // The three columns within the list's width.
    static void FitColumns(qx::ui::ListView& list);

    bool m_splitFile;
    std::string m_folder;
    std::string m_prefix;
    std::vector<QxSeriesLine> m_lines;
    bool m_filling = false;
};

class QxDialogNewChannelAutoSave final : public QxDialogNewChannelMultiFileAb {
    Q_OBJECT
public:
    explicit QxDialogNewChannelAutoSave(QWidget* parent) : QxDialogNewChannelMultiFileAb(false, parent) {}
};

class QxDialogNewChannelSplitFile final : public QxDialogNewChannelMultiFileAb {
    Q_OBJECT
public:
    explicit QxDialogNewChannelSplitFile(QWidget* parent) : QxDialogNewChannelMultiFileAb(true, parent) {}
};

// The page as a child of the kind list.
QxNewKindPage* QxMakeNewPlaybackPage(bool splitFile, QWidget* parent);
