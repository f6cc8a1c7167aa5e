#pragma once
// The program's builder of detected systems: one QxCard per card system,
// owned here for the program's life and listed in the application's
// detected cards, from which each new system document takes its card.
#include <memory>
#include <vector>

#include "app/model/detection.h"

class QxAppContext;
class QxCard;
class QxGenCard;

class QxCardSystemBuilder final : public IQxSystemBuilder {
public:
    // `context` is handed to the cards it builds (their controls' abort
    // window and beep); it outlives the builder.
    explicit QxCardSystemBuilder(const QxAppContext* context = nullptr);
    // Deletes the cards (each with its slaves, channels and control) and
    // empties the application's list.
    ~QxCardSystemBuilder() override;

    bool BuildCard(std::int32_t& firstBoard, std::int32_t slaves, const QxCommandLineInfo& info,
                   bool& hadControl) override;
    bool BuildGenCard(std::int32_t firstBoard, std::int32_t slaves, const QxCommandLineInfo& info,
                      bool& outOfMemory) override;
    std::size_t CardCount() const override { return m_cards.size(); }
    std::size_t GenCardCount() const override { return m_genCards.size(); }
    std::vector<std::string> Names() const override;
    void SetNames(const std::vector<std::string>& names) override;
    std::vector<QxMemoryCard> MemoryCards() const override;
    void FinishInit() override;

    const std::vector<std::unique_ptr<QxCard>>& Cards() const { return m_cards; }
    const std::vector<std::unique_ptr<QxGenCard>>& GenCards() const { return m_genCards; }
    // Deletes every card now (they must be detached from their systems),
    // then the generator cards, releasing the generator driver when it was
    // loaded. With `freeCards` false the cards' threads are stopped but the
    // cards are left to the end of the program (a consumer that was handed
    // over to its worker may still read their data).
    void DeleteCards(bool freeCards = true);
    // Tells every master card's control that the buffer size changed.
    void BufferSizeChanged() override;

private:
    const QxAppContext* m_context;
    std::vector<std::unique_ptr<QxCard>> m_cards;
    std::vector<std::unique_ptr<QxGenCard>> m_genCards;
};
