#pragma once
// Playback channels: a numbered series of signal files (an AutoSave series,
// a split-file series) shown as one channel with many records. Record r of
// the channel is record r mod p of file r / p, p being the records of the
// file loaded first; stepping to a record of another file loads that file
// into the channel's file buffer.
//
//   QxChannel83DosFlat     type 6: 8.3 names in one folder, found by a mask
//                          with one '*' (AS*01.Sig); the series runs from
//                          number 0 to the first gap.
//   QxChannelLongNameTree  type 8: long names in numbered sub-folders
//                          Folder.00001, Folder.00002, ...; prefix, channel
//                          part and number format are taken from the files.
//
// Each kind reads its folder (the tree: each numbered sub-folder) once, at
// creation, and keeps per series number the name that exists, matched
// ignoring ASCII case (series written elsewhere end in ".Sig"); a step
// looks the name up there, without listing or probing anything. The series
// is counted once: files added later are not seen, a file gone since fails
// its load like a damaged one.
//
// A file that does not load leaves the channel on the record and the data
// it shows, and is reported once. File switches are serialised by the
// channel's AutoSave-state lock, then the load takes the buffer's exclusive
// lock. SetCurrentRecord (the record player, the record selector) tries that
// lock for a few milliseconds and answers false when it is busy; the sample
// accessors, which run inside readers' lock brackets, never wait for it.
// All records at once (-1) are shown by the flat kind only: the tree
// refuses them and shows one record at a time.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/model/channel.h"
#include "app/model/channelsettings.h"
#include "app/signals/seriesnames.h"

class QxSystem;

class QxChannelMultiFileAb : public QxChannel {
public:
    // The record count at most (files x records per file, clamped).
    static constexpr std::int64_t kMaxRecords = 2147483647;

    std::int32_t GetMinMax(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& min,
                           std::int32_t& max) override;
    std::int32_t GetMean(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& mean) override;
    std::int32_t GetSample(std::int32_t record, std::int32_t index, std::int32_t& code) override;
    std::int32_t GetAvailableRecordCount() override;
    bool HasOwnSampleAccess() const override { return true; }
    bool SetCurrentRecord(std::int32_t record) override;
    void SaveSettings(QxCompositeSettingValue& parent, std::int32_t index) override;

    // The name of file `fileIndex` (0-based) of the series, with its folder
    // when asked; empty when the series has no such file.
    virtual std::string GetRecordFileName(std::int64_t fileIndex, bool withFolder) = 0;
    // Reads and counts the series in `folder` (the flat kind by `pattern`).
    virtual std::int64_t CountFiles(const std::string& folder, const std::string& pattern) = 0;
    virtual void Locate() {}

    // Loads `path` into the buffer under the switch lock; on success it
    // becomes the channel's file and its folder the channel's folder.
    bool LoadRecordFile(const std::string& path);

    std::string GetFolder() const;
    std::int64_t GetFileCount() const { return m_fileCount.load(); }
    std::int32_t GetCurrentRecord() const { return m_currentRecord.load(); }
    std::int32_t GetRecordsPerFile() const { return m_recordsPerFile; }
    // Loads the channel made since its creation (tests and the benchmark).
    std::int64_t GetLoadCount() const { return m_loads.load(); }

    // The count of a flat series given as a folder and mask in one path
    // (".../AS*01.Sig"); 0 without such files.
    static std::int64_t CountNumberedFiles(const std::string& pathWithMask);

protected:
    // A channel on no file (a probe of a folder).
    explicit QxChannelMultiFileAb(IQxSystemSeam* system);
    // A file channel on `file` (all its records).
    QxChannelMultiFileAb(IQxSystemSeam* system, const std::string& file);

    // Runs `access` on record `record` of the series (its file loaded when
    // needed) with the record inside its file; E_FAIL when it cannot.
    template <class Access>
    std::int32_t OnRecord(std::int32_t record, Access access);
    // Loads the file of `fileIndex`; with `bounded` the exclusive lock is
    // tried for a few milliseconds, else not waited for at all.
    bool SwitchToFile(std::int64_t fileIndex, bool bounded);
    void ReportLoadFailure(const std::string& path);
    static std::string WithSeparator(std::string folder);

    std::string m_folder;  // ends with '/'; under the switch lock
    std::atomic<std::int64_t> m_fileCount{0};
    std::atomic<std::int32_t> m_currentRecord{0};
    std::int32_t m_recordsPerFile = 1;
    std::int32_t m_samplesPerFile = 0;
    std::atomic<std::int64_t> m_loads{0};
    std::set<std::string> m_reported;  // under the switch lock
};

// ---------------------------------------------------------------------------
class QxChannel83DosFlat final : public QxChannelMultiFileAb {
public:
    // A channel on `initialFile` (file 0 of the series; found ignoring
    // case), the series of `folder` by `mask`.
    QxChannel83DosFlat(IQxSystemSeam* system, const std::string& initialFile, const std::string& mask,
                       const std::string& folder);
    const char* GetClassName() const override { return "QxChannel83DosFlat"; }

    std::string GetRecordFileName(std::int64_t fileIndex, bool withFolder) override;
    std::int64_t CountFiles(const std::string& folder, const std::string& pattern) override;
    void SaveSettings(QxCompositeSettingValue& parent, std::int32_t index) override;
    const std::string& GetMask() const { return m_mask; }

    // A setup's composite: "InitialName", "Mask", "AsPath".
    static QxPlaybackRestoreResult CreateFromSettings(const QxCompositeSettingValue& c, QxSystem& system);

private:
    struct Scan {
        std::string initialPath;
        QxFlatSeries series;
    };
    static Scan ScanFolder(const std::string& initialFile, const std::string& mask, const std::string& folder);
    QxChannel83DosFlat(IQxSystemSeam* system, Scan scan, const std::string& mask, const std::string& folder);

    std::string m_mask;
    QxFlatSeries m_series;
};

// ---------------------------------------------------------------------------
class QxChannelLongNameTree final : public QxChannelMultiFileAb {
public:
    // A probe of `folder` (no file loaded), and a channel on `firstFile`.
    QxChannelLongNameTree(IQxSystemSeam* system, const std::string& folder);
    QxChannelLongNameTree(IQxSystemSeam* system, const std::string& folder, const std::string& firstFile);
    const char* GetClassName() const override { return "QxChannelLongNameTree"; }

    std::string GetRecordFileName(std::int64_t fileIndex, bool withFolder) override;
    std::int64_t CountFiles(const std::string& folder, const std::string& pattern) override;
    void Locate() override;
    void SaveSettings(QxCompositeSettingValue& parent, std::int32_t index) override;

    const std::string& GetPrefix() const { return m_form.prefix; }
    const std::string& GetChannelPart() const { return m_form.channelPart; }
    std::int32_t GetSubFolderCount() const { return m_subFolders; }

    // A setup's composite: "SplitPath", "Seperator".
    static QxPlaybackRestoreResult CreateFromSettings(const QxCompositeSettingValue& c, QxSystem& system);

private:
    void Init(const std::string& folder);

    std::string m_baseFolder;
    QxLongName m_form;
    std::int32_t m_subFolders = 0;
    std::int32_t m_lastHit = 1;
    // Series number (from 1) -> sub-folder (from 1) and the existing name.
    std::map<std::int64_t, std::pair<std::int32_t, std::string>> m_index;
};

// The channel of a playback kind's composite (AutoSave playback or
// multi-file playback), as the setup's channel restore makes it; any other
// type fails.
QxPlaybackRestoreResult QxRestorePlaybackChannel(std::int16_t type, QxSystem& system,
                                                 const QxCompositeSettingValue& composite);
