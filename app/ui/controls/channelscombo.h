#pragma once
// QxChannelsComboBox: the combo box of the lists that offer channels, with
// the entries "External" and "Disable" beside them where a trigger source
// is chosen. Each entry's data is the tagged source (a channel, the
// external input or "disabled", QxTriggerSource::ToItemData), put there by
// the owner through the combo adapter (QxComboBoxSink) with the owner's
// texts; a list made sorted keeps its entries in text order, so an entry is
// found by its data, never by its position.
//
// The owner-draw operations exist for a list made owner-drawn: the text an
// entry draws ("External", "Disable" or the channel's display name without
// decoration), its height (12 pixels) and the order of two entries (none:
// -1). The program's dialogs make these lists plain drop-down lists, which
// show the owners' texts.
#include <QComboBox>
#include <QRect>
#include <QString>
#include <optional>

#include "app/model/trigger.h"

class QPainter;

class QxChannelsComboBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 12;

    explicit QxChannelsComboBox(QWidget* parent = nullptr);

    // The source of an entry; none for an index out of range.
    std::optional<QxTriggerSource> SourceAt(int index) const;
    // The source of the selected entry; none without a selection.
    std::optional<QxTriggerSource> CurrentSource() const;
    // The entry whose data is the source; -1 when none.
    int FindSource(const QxTriggerSource& source) const;
    // Selects that entry, silently; false (the selection unchanged) when
    // there is none.
    bool SelectSource(const QxTriggerSource& source);

    // --- Owner-draw operations
    // The text an entry draws; empty for an index out of range.
    QString DrawText(int index) const;
    // Draws the entry's text into the rectangle: one line, vertically
    // centred, no background.
    void DrawItem(QPainter& painter, const QRect& rect, int index) const;
    static int MeasureItem() { return kItemHeight; }
    static int CompareItem(int, int) { return -1; }
};
