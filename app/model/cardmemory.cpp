// The card control's card memory as the signal-file writers stream it: the
// driver calls of an undecimated or split save, all made while the save
// holds the process-wide driver-access mutex with this board selected.
#include "app/model/directcontrol.h"
#include "app/model/drivertable.h"

bool IDirectQuillscanControl::BeginDriverAccess()
{
    const TarnDriverTable& drv = QxDriver();
    if (!drv.tarn_select_board || !drv.tarn_calculate_addresses || !drv.tarn_transfer_buffer_2 ||
        !drv.tarn_transfer_buffer_3 || !drv.tarn_get_driver_info)
        return false;
    LockDriverAccess(true);
    drv.tarn_select_board(static_cast<std::int16_t>(m_board));
    return true;
}

void IDirectQuillscanControl::EndDriverAccess() { LockDriverAccess(false); }

bool IDirectQuillscanControl::ReadDriverRecord(tarn_driver_info_type* record)
{
    if (!record)
        return false;
    ReadDriverInfo(record, sizeof(tarn_driver_info_type));
    return true;
}

std::int16_t IDirectQuillscanControl::CalculateAddresses(std::int16_t channel, std::uint32_t mode, float periodNs,
                                                         std::uint32_t* trigger, std::uint32_t* start,
                                                         std::uint32_t* end)
{
    return QxDriver().tarn_calculate_addresses(channel, mode, periodNs, trigger, start, end);
}

std::int16_t* IDirectQuillscanControl::TransferBuffer2(std::uint32_t address, std::int16_t channel,
                                                       std::int16_t* buffer, std::uint32_t count)
{
    return QxDriver().tarn_transfer_buffer_2(address, channel, buffer, count);
}

std::int32_t IDirectQuillscanControl::TransferBuffer3(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                                      std::uint32_t count)
{
    return QxDriver().tarn_transfer_buffer_3(address, channel, buffer, count);
}
