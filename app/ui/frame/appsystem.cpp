#include "app/ui/frame/appsystem.h"

#include <algorithm>
#include <memory>

#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/systemsinks.h"
#include "app/signals/genbuffer.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/frame/application.h"
#include "app/ui/pages/cardpage.h"
#include "app/ui/pages/depthpage.h"
#include "hardware/include/tarncontrol.h"

bool QxAppSystem::GetSuperResState(SuperResState& out) const
{
    QxCard* card = GetCard();
    if (!card)
        return false;
    // The capture as the card takes it: native bits and the depths in the
    // card's own samples, which stay while the SuperRes factor changes (the
    // card's resolution and depths answer for the factor in use).
    const tarn_driver_info_type r = card->RefreshRecord();
    out.nativeBits = static_cast<std::int16_t>(r.sample_bits);
    IDirectQuillscanControl* control = card->GetControl();
    out.depth = std::int64_t{r.trigger_depth} + (control ? control->GetPreTriggerSmpl() : 0);
    out.factor = std::max<std::uint32_t>(card->GetSuperResPair().factor, 1);
    return true;
}

void QxAppSystem::SetCardSuperRes(bool on, std::uint32_t factor)
{
    if (QxCard* card = GetCard())
        card->SetSuperRes(on, factor);
}

void QxAppSystem::RefreshCardPage(bool toggled, bool bits)
{
    // The system's property bar registers itself as the card's setup pages.
    auto* bar = dynamic_cast<QxSystemPrprtBar*>(GetCardSetupPages());
    if (!bar)
        return;
    if (QxCardGeneralPrprtDlg* page = bar->CardPage()) {
        if (toggled)
            page->SetSuperResCheck(GetSuperRes());
        page->RefillRates();
        if (bits)
            page->UpdateSuperResBits();
    }
    if (QxTriggerDepthPrprtDlg* depth = bar->DepthPage())
        depth->RefreshDepths();
}

void QxAppSystem::SetSuperResRange(int extra)
{
    if (auto* bar = dynamic_cast<QxSystemPrprtBar*>(GetCardSetupPages()))
        if (QxCardGeneralPrprtDlg* page = bar->CardPage())
            page->SetSuperResRange(extra);
}

bool QxAppSystem::IsDecimationMode() const
{
    QxCard* card = GetCard();
    return card && card->GetDecimationMode();
}

bool QxAppSystem::IsContinuous() const
{
    IDirectQuillscanControl* control = GetControl();
    return control && control->GetContinuousMode() != 0;
}

void QxAppSystem::CheckDecimationMode(std::int32_t previousBufferSize)
{
    if (QxCard* card = GetCard())
        card->CheckDecimationMode(previousBufferSize);
}

bool QxAppSystem::AddDroppedFile(const QString& path, qx::ui::View* display)
{
    // A generator system plays what is dropped on it: the file becomes a
    // waveform (its first record, offset 0, full amplitude).
    if (GetGenCard() && !GetCard()) {
        QxGenWaveformInfo info;
        info.waveformType = kWaveformFile;
        info.waveformFile = path.toStdString();
        auto channel = std::make_unique<QxChannel>(this, std::make_unique<QxGenBuffer>(std::move(info)));
        if (channel->GetAvailableRecordCount() == 0 || !AddChannel(channel.get(), display, true))
            return false;
        channel.release();  // the system's now
        return true;
    }
    // The same load as Load Channel's, into the display the file was dropped on.
    return LoadChannelFile(path.toStdString(), display) == FileLoadResult::Added;
}
