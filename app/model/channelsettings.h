#pragma once
// The restore of a system's channel composites ("Channel %02d"): each kind
// is recreated (derived and file channels) or re-set (card inputs) from its
// keys. A derived channel listed before its source is kept pending under
// its own name and retried in later passes; the passes end when one
// restores nothing, and what is left is reported failed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QxChannel;
class QxCompositeSettingValue;
class QxSystem;
struct RangeTableRow;

// The rows of a range table ordered by span, largest first, and stably
// (rows of equal span keep their table order): a saved "Range" counts the
// rows with a larger span, and is read back as a position in this order.
std::vector<std::int32_t> QxRangeRowsBySpan(const std::vector<RangeTableRow>& table);

// The playback kinds (AutoSave playback, type 6, and multi-file playback,
// type 8) are made from their composites by their own classes
// (QxRestorePlaybackChannel in multifile.h). A restore answers a result code
// of QxChannelRestorePass: 1 with the new channel, which the restore then
// numbers and adds; 1 without one (the composite names no series: nothing
// to restore); 3 failed; 4 a key is missing. An answer of 3 or 4 gives the
// restore error "Could not restore Multi File channel".
struct QxPlaybackRestoreResult {
    std::int16_t result = 3;
    std::unique_ptr<QxChannel> channel;
};
using QxPlaybackChannelRestore = std::function<QxPlaybackRestoreResult(std::int16_t type, QxSystem& system,
                                                                       const QxCompositeSettingValue& composite)>;

class QxChannelRestorePass {
public:
    // Result codes of one composite.
    enum Result : std::int16_t { kRestored = 1, kDeferred = 2, kFailed = 3, kIncomplete = 4 };

    // `playback` makes the playback kinds' channels; empty: the program's
    // own (QxRestorePlaybackChannel).
    explicit QxChannelRestorePass(QxSystem& system, QxPlaybackChannelRestore playback = {});

    // Looks up "Channel %02d" of `index` in the system composite and
    // restores it as the first pass: a deferred composite becomes pending.
    std::int16_t RestoreFromSetup(std::int32_t index, QxCompositeSettingValue& systemComposite);
    // Restores one composite.
    std::int16_t RestoreSettings(QxCompositeSettingValue& composite, bool firstPass);
    // Retries the pending composites in passes while a pass restores at
    // least one; answers the names left, which count as failed.
    std::vector<std::string> RetryPending();

    void AddPendingChannelSettings(const std::string& name, QxCompositeSettingValue* composite);
    QxCompositeSettingValue* FindPendingChannelSettings(const std::string& name) const;
    std::size_t GetPendingCount() const { return m_pending.size(); }

private:
    std::int16_t RestoreCardChannel(QxCompositeSettingValue& c);
    std::int16_t RestoreSubChannel(QxCompositeSettingValue& c, bool firstPass, bool average);
    std::int16_t RestoreMathChannel(QxCompositeSettingValue& c, bool firstPass);
    std::int16_t RestoreFileChannel(QxCompositeSettingValue& c);
    std::int16_t RestoreZoomChannel(QxCompositeSettingValue& c);
    // A source that is not there: deferred in the first pass or while
    // something is pending under that name, else failed.
    std::int16_t Missing(const std::string& name, bool firstPass) const;

    QxSystem& m_system;
    const QxPlaybackChannelRestore m_playback;
    // The name of the composite's own channel ("Ch %02d" of its "Name")
    // of the channel just restored, for the colour and unit keys.
    class QxChannel* m_last = nullptr;
    std::map<std::string, QxCompositeSettingValue*> m_pending;
};
