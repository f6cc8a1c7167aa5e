#include "app/model/systembuilder.h"

#include <QtGlobal>
#include <algorithm>

#include "app/model/application.h"
#include "app/model/card.h"
#include "app/model/directcontrol.h"

QxCardSystemBuilder::QxCardSystemBuilder() = default;

QxCardSystemBuilder::~QxCardSystemBuilder() { DeleteCards(); }

bool QxCardSystemBuilder::BuildCard(std::int32_t& firstBoard, std::int32_t slaves, const QxCommandLineInfo& info,
                                    bool& hadControl)
{
    std::int32_t board = firstBoard;
    auto card = std::make_unique<QxCard>(board, slaves, info);
    if (!card->IsValid()) {
        hadControl = card->GetControl() != nullptr;
        return false;
    }
    firstBoard = board + slaves + 1;
    QxApp().detectedCards.push_back(card.get());
    m_cards.push_back(std::move(card));
    return true;
}

std::vector<std::string> QxCardSystemBuilder::Names() const
{
    std::vector<std::string> names;
    for (const auto& c : m_cards)
        names.push_back(c->GetName());
    return names;
}

void QxCardSystemBuilder::SetNames(const std::vector<std::string>& names)
{
    for (std::size_t i = 0; i < names.size() && i < m_cards.size(); ++i)
        m_cards[i]->SetName(names[i]);
}

std::vector<QxMemoryCard> QxCardSystemBuilder::MemoryCards() const
{
    std::vector<QxMemoryCard> out;
    for (const auto& c : m_cards)
        out.push_back({static_cast<std::int64_t>(c->GetRecord().max_memory), c->GetTotalChannelCount()});
    return out;
}

void QxCardSystemBuilder::FinishInit()
{
    for (const auto& c : m_cards) {
        if (IDirectQuillscanControl* control = c->GetControl())
            control->FinishInit();
        for (const auto& s : c->GetSlaves())
            if (IDirectQuillscanControl* control = s->GetControl())
                control->FinishInit();
    }
}

void QxCardSystemBuilder::DeleteCards()
{
    auto& listed = QxApp().detectedCards;
    for (auto& c : m_cards) {
        listed.erase(std::remove(listed.begin(), listed.end(), c.get()), listed.end());
        // A thread stuck in a driver call would touch the card after it was
        // freed: such a card is left to the end of the program.
        if (!c->StopThreadsWithin(IDirectQuillscanControl::kThreadStopLimit)) {
            qWarning("%s: a thread of the card did not end; the card is not freed.", c->GetName().c_str());
            (void)c.release();
        }
    }
    m_cards.clear();
}

void QxCardSystemBuilder::BufferSizeChanged()
{
    for (const auto& c : m_cards)
        if (IDirectQuillscanControl* control = c->GetControl())
            control->ConfChanged();
}
