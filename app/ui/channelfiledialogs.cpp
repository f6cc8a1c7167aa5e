/*
 * Serves file requests for signals through the platform's plain file dialog and turns its answers
 * back into result structures. Text changes between std::string and QString at this border, and a
 * cancelled file dialog comes back as an empty optional. What kind of file is being saved follows
 * from the ending of the path. For long operations it hands out a wait dialog built on
 * QProgressDialog, which the caller feeds with percentages and polls for cancellation.
 */
#include "app/ui/channelfiledialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <algorithm>

#include "app/model/system.h"
#include "platform/ui/widgetservices.h"

namespace {

class ProgressWait final : public IQxWaitDialog {
public:
    ProgressWait(QWidget* parent, const QString& caption, const QString& text)
        : m_dialog(new QProgressDialog(text, QStringLiteral("Cancel"), 0, 100, parent))
    {
        // close() now also deletes the dialog, so m_dialog is a QPointer that turns null by itself
        // when the user or the parent ends the dialog first.
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        m_dialog->setWindowTitle(caption);
        m_dialog->setMinimumDuration(0);
        // Reaching 100 percent would otherwise reset and hide the dialog; it has to stay up until
        // CloseDialog.
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->setValue(0);
        m_dialog->show();
    }
    ~ProgressWait() override { CloseDialog(); }

    void SetPercent(std::int32_t percent) override
    {
        if (m_dialog)
            m_dialog->setValue(std::clamp(percent, 0, 100));
    }
    bool PumpMessages() override
    {
        // Events run first, so a click on Cancel handled in this call is already reported by the
        // next line. A dialog that has gone counts as cancelled too.
        QCoreApplication::processEvents();
        return m_dialog && !m_dialog->wasCanceled();
    }
    void CloseDialog() override
    {
        if (m_dialog)
            m_dialog->close();
        // Deletion after close() is deferred, so the pointer is cleared by hand. A second call,
        // such as the destructor's after an explicit close, then does nothing.
        m_dialog = nullptr;
    }

private:
    QPointer<QProgressDialog> m_dialog;
};

}  // namespace

std::int32_t QxChannelFileDialogsStandIn::FileTypeOf(const std::string& path)
{
    // suffix() takes what follows the last dot: "a.asc.sig" is a signal file, "A.ASC" an ASCII
    // file. A path without an ending falls through to the signal type.
    const QString suffix = QFileInfo(QString::fromStdString(path)).suffix().toLower();
    if (suffix == QLatin1String("asc"))
        return kQxSaveAscii;
    if (suffix == QLatin1String("wfp"))
        return kQxSaveParameters;
    return kQxSaveSignal;
}

std::optional<QxSigOpenResult> QxChannelFileDialogsStandIn::OpenSignalFiles(const QxSigOpenRequest& request)
{
    qx::ui::FileDialogRequest r;
    r.parent = m_parent;
    r.title = QString::fromStdString(request.title);
    r.folder = QString::fromStdString(request.folder);
    r.filter = QString::fromStdString(request.filter);
    r.defaultExtension = QStringLiteral("sig");
    r.mustExist = true;
    r.multiSelect = true;
    const QStringList files = qx::ui::dialogService().openFiles(r);
    if (files.isEmpty())
        return std::nullopt;
    QxSigOpenResult result;
    // The first file sets the folder. C:/a/x.sig and C:/b/y.sig give the folder C:/a and the names
    // x.sig and C:/b/y.sig.
    const QString folder = QFileInfo(files.front()).absolutePath();
    result.folder = folder.toStdString();
    for (const QString& f : files) {
        const QFileInfo info(f);
        // A file of another folder keeps its whole path.
        result.names.push_back(info.absolutePath() == folder ? info.fileName().toStdString()
                                                             : info.absoluteFilePath().toStdString());
    }
    return result;
}

std::optional<QxSigSaveResult> QxChannelFileDialogsStandIn::SaveSignalFile(const QxSigSaveRequest& request)
{
    qx::ui::FileDialogRequest r;
    r.parent = m_parent;
    r.title = QString::fromStdString(request.title);
    r.folder = QString::fromStdString(request.folder);
    QStringList filters;
    for (const QxSaveFilterEntry& f : request.filters)
        filters << QString::fromStdString(f.name);
    // The preselected filter first: the plain dialog starts on the first one.
    const int selected = request.filterIndex - 1;
    // filterIndex counts from 1: 3 with the filters A, B, C, D gives selected 2 and the order C,
    // A, B, D. Index 1 needs no move, and one out of range leaves the order alone.
    if (selected > 0 && selected < filters.size())
        filters.move(selected, 0);
    r.filter = filters.join(QStringLiteral(";;"));
    r.defaultExtension = QStringLiteral("sig");
    r.overwritePrompt = request.overwritePrompt;
    r.mustExist = false;
    const QString path = qx::ui::dialogService().saveFile(r);
    if (path.isEmpty())
        return std::nullopt;
    QxSigSaveResult result;
    result.path = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdString();
    // The dialog returns just a path, so the type is read from its ending and not from the filter
    // the user picked.
    result.fileType = FileTypeOf(result.path);
    result.target = QxSaveTarget::One;
    result.channel = request.system ? request.system->GetSelectedChannel() : nullptr;
    return result;
}

std::optional<QxPartialLoadSelection> QxChannelFileDialogsStandIn::PartialLoad(const std::string&, std::int32_t,
                                                                               std::int32_t, std::int32_t)
{
    return std::nullopt;  // no partial load without its dialog
}

std::unique_ptr<IQxWaitDialog> QxChannelFileDialogsStandIn::OpenWaitDialog(const std::string& caption,
                                                                           const std::string& text)
{
    // The caller owns the wait dialog; destroying it closes the window.
    return std::make_unique<ProgressWait>(m_parent, QString::fromStdString(caption), QString::fromStdString(text));
}
