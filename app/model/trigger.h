#pragma once
// QxTrigger: one trigger engine of a card. It forwards to its card, which
// edits the driver record under the locked edit; it keeps the source value
// and the depths before the last change of at least one depth step (the
// decimation check returns to them when the user declines a mode switch).
//
// A trigger source is a channel, the external input or "disabled"
// (QxTriggerSource); in the driver record the codes are 1 and 2 (channel 1
// or 2 of the engine's card), 4 external, 5 none.
#include <cstdint>
#include <string>

#include "app/core/qxobject.h"

// Trigger codes of the card's trigger queries and edits, as the pages use
// them (the card maps them to the driver's).
namespace QxTriggerCode {
inline constexpr std::int32_t kRising = 1;
inline constexpr std::int32_t kFalling = 2;
inline constexpr std::int32_t kLevelZero = 128;
inline constexpr std::int32_t kLevelMax = 255;
inline constexpr std::int32_t kRange5V = 1;
inline constexpr std::int32_t kRange1V = 3;
inline constexpr std::int32_t kCouplingDc = 1;
inline constexpr std::int32_t kCouplingAc = 2;
inline constexpr std::int32_t kBandwidthFull = 0;
inline constexpr std::int32_t kHighReject = 32;
inline constexpr std::int32_t kLowReject = 64;
// Capability bits: GetTrigCaps and GetExtTrigCaps.
inline constexpr std::int32_t kCapSensitivity = 0x1;
inline constexpr std::int32_t kCapHighReject = 0x2;
inline constexpr std::int32_t kCapLowReject = 0x4;
inline constexpr std::int32_t kExtCapLevel = 0x1;
inline constexpr std::int32_t kExtCapSlope = 0x2;
inline constexpr std::int32_t kExtCapCoupling = 0x4;
inline constexpr std::int32_t kExtCapRange = 0x8;
}  // namespace QxTriggerCode

class QxCard;
class QxChannel;
class IQxComboSink;
class IQxTriggerSourcePage;

struct QxTriggerSource {
    enum class Kind : std::int32_t { External = 0, Disabled = 1, Channel = 2 };
    Kind kind = Kind::Disabled;
    QxChannel* channel = nullptr;  // Kind::Channel only

    static QxTriggerSource External() { return {Kind::External, nullptr}; }
    static QxTriggerSource Disabled() { return {Kind::Disabled, nullptr}; }
    static QxTriggerSource Of(QxChannel* c) { return c ? QxTriggerSource{Kind::Channel, c} : Disabled(); }
    bool IsChannel() const { return kind == Kind::Channel; }
    friend bool operator==(const QxTriggerSource&, const QxTriggerSource&) = default;

    // Combo item data: 0 external, 1 disabled, else the channel's address.
    std::intptr_t ToItemData() const;
    static QxTriggerSource FromItemData(std::intptr_t data);
};

class QxTrigger : public QxObject {
public:
    static constexpr std::int32_t kInitialSavedDepth = 4096;

    QxTrigger(QxCard* card, QxTriggerSource source);
    ~QxTrigger() override;
    const char* GetClassName() const override { return "QxTrigger"; }

    QxCard* GetCard() const { return m_card; }
    QxTriggerSource GetSource() const { return m_source; }

    // The card's setters with this trigger. SetSource stores the value even
    // when the card refuses it, and returns the card's result.
    bool SetSource(QxTriggerSource source);
    bool SetSlope(std::int32_t slope);
    bool SetLevel(std::int32_t level);
    bool SetSensitivity(std::int32_t value);
    bool SetBandwidth(std::int32_t code);

    std::int32_t GetMaxDepth() const;
    std::int32_t GetPostTriggerDepth() const;
    std::int32_t GetPreTriggerDepth() const;
    // Depth changes that remember the depths before a change of at least
    // one depth step.
    bool SetPostTriggerDepth(std::int32_t depth);
    bool SetPreTriggerDepth(std::int32_t depth);

    std::string GetLevelText() const;
    std::string GetTimeoutText() const;
    std::int32_t GetCapturedLevel() const;
    QxTriggerSource GetCapturedSource() const;
    void OnMarkerClick() {}
    void FillSourceCombo(IQxComboSink& combo) const;
    // Depth texts: unit 0 samples, 1 percent of the maximum, 2 time.
    std::string GetPostTriggerText(std::int32_t unit) const;
    std::string GetPreTriggerText(std::int32_t unit) const;
    std::string GetMaxDepthText(std::int32_t unit) const;

    // The page that shows this trigger (set by the page; null: none).
    void SetSourcePage(IQxTriggerSourcePage* page) { m_sourcePage = page; }
    IQxTriggerSourcePage* GetSourcePage() const { return m_sourcePage; }

    std::int32_t GetSavedPreTriggerDepth() const { return m_savedPre; }
    std::int32_t GetSavedPostTriggerDepth() const { return m_savedPost; }
    void SetSavedDepths(std::int32_t pre, std::int32_t post)
    {
        m_savedPre = pre;
        m_savedPost = post;
    }

private:
    std::string DepthText(std::int64_t depth, std::int32_t unit) const;
    void AfterDepthChange();

    QxCard* m_card;
    QxTriggerSource m_source;
    IQxTriggerSourcePage* m_sourcePage = nullptr;
    std::int32_t m_savedPre = kInitialSavedDepth;
    std::int32_t m_savedPost = kInitialSavedDepth;
};
