#pragma once
// The dialogs of Load Channel and Save Channel as plain file dialogs (the
// dialog service's), until the signal-file dialogs with their options
// exist: the save dialog's other choices stay at their defaults (the whole
// record, the header option on, no split, the system's selected channel, the
// file type from the chosen name's extension), a file too large for the
// memory limit is not loaded in part.
#include <memory>

#include "app/model/channelfiledialogsink.h"

class QWidget;

class QxChannelFileDialogsStandIn : public IQxChannelFileDialogs {
public:
    // `parent`: the dialogs' owner window (null: the active window).
    explicit QxChannelFileDialogsStandIn(QWidget* parent = nullptr) : m_parent(parent) {}

    std::optional<QxSigOpenResult> OpenSignalFiles(const QxSigOpenRequest& request) override;
    std::optional<QxSigSaveResult> SaveSignalFile(const QxSigSaveRequest& request) override;
    std::optional<QxPartialLoadSelection> PartialLoad(const std::string& path, std::int32_t records,
                                                      std::int32_t preSamples, std::int32_t postSamples) override;

    // The file type of a chosen name: ".asc" text, ".wfp" waveform
    // parameters, anything else a signal file (case-insensitive).
    static std::int32_t FileTypeOf(const std::string& path);

private:
    QWidget* m_parent;
};
