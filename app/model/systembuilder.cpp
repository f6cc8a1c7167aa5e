/*
 * Constructs the card objects for detected systems, keeps those that report themselves valid, and
 * puts raw pointers to them in the application's lists. The vectors here own the cards, so a
 * pointer must leave the application's list before its card is destroyed. Naming, late
 * initialisation and buffer-size notices walk the same vectors, and teardown empties both vectors
 * and lists.
 */
#include "app/model/systembuilder.h"

#include <QtGlobal>
#include <algorithm>

#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/directcontrol.h"
#include "app/model/gencard.h"
#include "hardware/genctrl/wavelink.h"

QxCardSystemBuilder::QxCardSystemBuilder(const QxAppContext* context) : m_context(context) {}

QxCardSystemBuilder::~QxCardSystemBuilder() { DeleteCards(); }

bool QxCardSystemBuilder::BuildCard(std::int32_t& firstBoard, std::int32_t slaves, const QxCommandLineInfo& info,
                                    bool& hadControl)
{
    // Working on a copy leaves firstBoard unchanged when the card is invalid. On success it moves
    // past the master and its slaves: board 2 with one slave gives 4.
    std::int32_t board = firstBoard;
    auto card = std::make_unique<QxCard>(board, slaves, info, nullptr, m_context);
    if (!card->IsValid()) {
        // Written only on failure, and read before the return destroys the rejected card.
        hadControl = card->GetControl() != nullptr;
        return false;
    }
    firstBoard = board + slaves + 1;
    // The raw pointer is listed first because the move on the next line leaves card null.
    QxApp().detectedCards.push_back(card.get());
    m_cards.push_back(std::move(card));
    return true;
}

bool QxCardSystemBuilder::BuildGenCard(std::int32_t firstBoard, std::int32_t slaves, const QxCommandLineInfo& info,
                                       bool& outOfMemory)
{
    auto card = std::make_unique<QxGenCard>(firstBoard, slaves, info);
    if (!card->IsValid()) {
        outOfMemory = card->GetFailureCode() != 0;
        return false;
    }
    QxApp().detectedGenCards.push_back(card.get());
    m_genCards.push_back(std::move(card));
    return true;
}

// Generator names come first, then card names; SetNames relies on this same order.
std::vector<std::string> QxCardSystemBuilder::Names() const
{
    std::vector<std::string> names;
    for (const auto& g : m_genCards)
        names.push_back(g->GetName());
    for (const auto& c : m_cards)
        names.push_back(c->GetName());
    return names;
}

void QxCardSystemBuilder::SetNames(const std::vector<std::string>& names)
{
    const std::size_t gens = std::min(names.size(), m_genCards.size());
    for (std::size_t i = 0; i < gens; ++i)
        m_genCards[i]->SetName(names[i]);
    // With two generators, three cards and four names, names 2 and 3 go to cards 0 and 1, and the
    // last card keeps its name. Surplus names are ignored.
    for (std::size_t i = gens; i < names.size() && i - gens < m_cards.size(); ++i)
        m_cards[i - gens]->SetName(names[i]);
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

// Generator cards are freed whatever freeCards says. A repeated call, such as the destructor's
// after an explicit one, finds both vectors empty and does not release the driver again.
void QxCardSystemBuilder::DeleteCards(bool freeCards)
{
    auto& listed = QxApp().detectedCards;
    for (auto& c : m_cards) {
        listed.erase(std::remove(listed.begin(), listed.end(), c.get()), listed.end());
        // A thread stuck in a driver call would touch the card after it was
        // freed: such a card is left to the end of the program.
        if (!c->StopThreadsWithin(IDirectQuillscanControl::kThreadStopLimit)) {
            qWarning("%s: a thread of the card did not end; the card is not freed.", c->GetName().c_str());
            (void)c.release();
        } else if (!freeCards) {
            (void)c.release();
        }
    }
    // Destroys only the cards still owned; released entries are null by now.
    m_cards.clear();
    auto& gens = QxApp().detectedGenCards;
    for (auto& g : m_genCards)
        gens.erase(std::remove(gens.begin(), gens.end(), g.get()), gens.end());
    // The cursor counts into the list: a later start looks at it afresh.
    QxApp().generatorCursor = std::min<std::int32_t>(QxApp().generatorCursor, static_cast<std::int32_t>(gens.size()));
    // Noted before the clear, which must itself precede the driver's release so that no generator
    // card outlives the driver.
    const bool hadGenerators = !m_genCards.empty();
    m_genCards.clear();
    if (hadGenerators && QxApp().generatorDriverLoaded) {
        wavelink::release();
        QxApp().generatorDriverLoaded = false;
    }
}

void QxCardSystemBuilder::BufferSizeChanged()
{
    for (const auto& c : m_cards)
        if (IDirectQuillscanControl* control = c->GetControl())
            control->ConfChanged();
}
