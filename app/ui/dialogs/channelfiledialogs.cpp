/*
 * Answers signal-file open and save requests with the dialog service's plain dialogs, turning the
 * request's strings into a FileDialogRequest and the chosen paths back into a result struct. Both
 * dialogs are owned by m_parent and report an empty choice as nullopt. Saving also takes the file
 * type from the chosen name, through FileTypeOf. The partial-load question is declined without
 * asking.
 */
#include "app/ui/dialogs/channelfiledialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>

#include "app/model/system.h"
#include "platform/ui/widgetservices.h"

std::int32_t QxChannelFileDialogsStandIn::FileTypeOf(const std::string& path)
{
    // suffix() is the text after the last dot, so "run.asc.sig" counts as a signal file; lowering
    // the case lets "RUN.ASC" match.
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
    // The first file decides the folder of the result. With C:/a/x.sig and C:/b/y.sig the folder
    // is C:/a and the names are "x.sig" and "C:/b/y.sig".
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
    // filterIndex counts from 1: index 3 of the filters A, B, C, D gives selected = 2 and the
    // order C, A, B, D. Index 1, 0 or one past the end leaves the order alone.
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
    result.fileType = FileTypeOf(result.path);
    result.target = QxSaveTarget::One;
    // Without a system the channel is null, so the caller has to expect that.
    result.channel = request.system ? request.system->GetSelectedChannel() : nullptr;
    return result;
}

std::optional<QxPartialLoadSelection> QxChannelFileDialogsStandIn::PartialLoad(const std::string&, std::int32_t,
                                                                               std::int32_t, std::int32_t)
{
    return std::nullopt;  // no partial load without its dialog
}
