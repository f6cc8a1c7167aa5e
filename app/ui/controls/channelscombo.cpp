/*
 * Maps combo box entries to trigger sources and back through each entry's item data. Reading
 * decodes the data with FromItemData; searching encodes the wanted source with ToItemData and
 * compares in that form, so both must keep to one encoding.
 */
#include "app/ui/controls/channelscombo.h"

#include <QPainter>
#include <QSignalBlocker>

#include "app/model/channel.h"
#include "app/ui/controls/combobox.h"

QxChannelsComboBox::QxChannelsComboBox(QWidget* parent) : QComboBox(parent) {}

std::optional<QxTriggerSource> QxChannelsComboBox::SourceAt(int index) const
{
    // Also covers CurrentSource without a selection, where currentIndex() is -1.
    if (index < 0 || index >= count())
        return std::nullopt;
    return QxTriggerSource::FromItemData(QxComboBoxSink::ItemData(this, index));
}

std::optional<QxTriggerSource> QxChannelsComboBox::CurrentSource() const { return SourceAt(currentIndex()); }

int QxChannelsComboBox::FindSource(const QxTriggerSource& source) const
{
    return QxComboBoxSink::FindItemData(this, source.ToItemData());
}

bool QxChannelsComboBox::SelectSource(const QxTriggerSource& source)
{
    const int at = FindSource(source);
    if (at < 0)
        return false;
    // Handlers of currentIndexChanged do not run, so a caller that relies on them has to do that
    // work itself.
    const QSignalBlocker quiet(this);
    setCurrentIndex(at);
    return true;
}

QString QxChannelsComboBox::DrawText(int index) const
{
    const std::optional<QxTriggerSource> s = SourceAt(index);
    if (!s)
        return {};
    switch (s->kind) {
        case QxTriggerSource::Kind::External:
            return QStringLiteral("External");
        case QxTriggerSource::Kind::Disabled:
            return QStringLiteral("Disable");
        case QxTriggerSource::Kind::Channel:
            // A channel source without a channel draws as empty text.
            return s->channel ? QString::fromStdString(s->channel->GetDisplayName(false)) : QString();
    }
    return {};
}

void QxChannelsComboBox::DrawItem(QPainter& painter, const QRect& rect, int index) const
{
    // Font and pen are the caller's; the painter is used as it comes.
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, DrawText(index));
}
