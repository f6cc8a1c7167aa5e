// libboardcap: the exported capability queries. The tables and rules live in
// the capability core (cardtables); this file adds the exported names and
// the few queries that look at the loaded driver modules.
#include "hardware/capabilities/boardcap.h"

#include <algorithm>
#include <cstring>

#include "hardware/capabilities/cardtables.h"
#include "platform/module/library.h"
#include "platform/module/moduleversion.h"

namespace {

// Used when neither module is loaded with the text entry.
constexpr const char* kFallbackName = "TarnCard";

// Looks the entry up in an already loaded module, never loading it. The
// reference taken for the look-up is dropped with the Library object.
qx::Library attachLoaded(const char* module)
{
    // An empty Library tests false, so callers need a single check for both a module that is not
    // loaded and one that could not be attached.
    if (!qx::isLoaded(module))
        return {};
    return qx::Library::attach(module);
}

}  // namespace

extern "C" {

// Asks Relay first, then Cardlink, and the first loaded one that has the entry decides the text.
// The result is the caller's own pointer in every case, so there is nothing to free.
char* CreateCardName(uint16_t type, uint32_t options, uint16_t version, char* text, int32_t length)
{
    // Without room for even the terminator nothing is written. Past this point length - 1 is a
    // valid index.
    if (!text || length <= 0)
        return text;
    // The entry takes a 16-bit length. A buffer of 40000 bytes is announced as 32767; a plain cast
    // would turn it into -25536.
    const int16_t len16 = static_cast<int16_t>(std::min<int32_t>(length, INT16_MAX));
    for (const char* module : {"Relay", "Cardlink"}) {
        qx::Library lib = attachLoaded(module);
        if (!lib)
            continue;
        // A loaded module without this entry is passed over, and the next one gets its turn.
        auto fn = lib.function<tarn_board_type_size_to_text_fn>("tarn_board_type_size_to_text");
        if (!fn)
            continue;
        uint16_t t = type;
        uint32_t o = options;
        uint16_t v = version;
        // If the entry writes nothing, the caller gets an empty string, not stale bytes and not
        // the fallback name.
        text[0] = '\0';
        fn(text, len16, 1, 0, &t, &o, &v, nullptr);
        // Ends the text inside the caller's buffer even if the entry filled it to the last byte.
        text[length - 1] = '\0';
        return text;
    }
    // Cuts the name to leave room for the terminator: length 5 gives "Tarn", length 1 an empty
    // string.
    const std::size_t n = std::min<std::size_t>(std::strlen(kFallbackName), static_cast<std::size_t>(length - 1));
    std::memcpy(text, kFallbackName, n);
    text[n] = '\0';
    return text;
}

int32_t GetDefaultPowerSetting(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::defaultPowerSetting(type, options, version);
}

int32_t MakeDefaultSettingsForCard(tarn_driver_info_type* record, int32_t master)
{
    // A missing record gives -1 here, while the other record queries answer 0.
    if (!record)
        return -1;
    return cardtables::makeDefaultSettings(*record, master != 0);
}

int32_t GetNumChannels(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::numChannels(type, options, version);
}

// Gives the same answer as GetNumChannels. Both spellings are exported names, so callers may be
// bound to either one.
int32_t GetNumCannels(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::numChannels(type, options, version);
}

void GetSkipLimits(uint16_t type, uint32_t options, uint16_t version, int32_t mode, int32_t* first, int32_t* second)
{
    // The core fills references, so it works on locals and either output pointer may be null. A
    // limit the core leaves alone comes out as 0.
    int32_t a = 0, b = 0;
    cardtables::skipLimits(type, options, version, mode, a, b);
    if (first)
        *first = a;
    if (second)
        *second = b;
}

int32_t GetCardModes(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::cardModes(type, options, version);
}

uint16_t SetCardModeOptions(uint16_t type, uint32_t options, uint16_t version, uint16_t* mode)
{
    // Stands in for the mode word when the caller passes none, so the return value is still
    // computed. Otherwise the core works on the caller's word directly.
    uint16_t scratch = 0;
    return cardtables::modeOptions(type, options, version, mode ? *mode : scratch);
}

// Unlike SetCardModeOptions, this one computes the mode bits from a zero word and then merges them
// into the caller's.
uint16_t SetCardModeOptionsEx(const tarn_driver_info_type* record, uint16_t* mode)
{
    if (!record)
        return 0;
    uint16_t word = 0;
    const uint16_t type = cardtables::modeOptions(record->board_type, record->options, record->version, word);
    // Bits already set stay set: 0x0001 merged with a computed 0x0010 gives 0x0011. A caller who
    // wants only the new bits must clear the word first.
    if (mode)
        *mode |= word;
    return type;
}

int32_t GetMaxPreMulRec(const tarn_driver_info_type* record) { return record ? cardtables::maxPreMulRec(*record) : 0; }

int32_t GetCardTriggerChannelSource(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::triggerChannelSource(type, options, version);
}

int32_t GetCardTriggerNum(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::triggerNum(type, options, version);
}

// The last argument is ignored but remains part of the exported signature, as in
// UseTransferBuffer.
int32_t GetEnablePreTrig(uint16_t type, uint32_t options, uint16_t version, int32_t)
{
    return cardtables::enablePreTrig(type, options, version);
}

int32_t GetTrigCaps(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::trigCaps(type, options, version);
}

int32_t GetExtTrigCaps(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::extTrigCaps(type, options, version);
}

int32_t CheckExtRateLimit(uint16_t type, uint32_t options, uint16_t version, double* rate)
{
    // Without a rate there is nothing to check, and the answer is 0 whatever the card.
    if (!rate)
        return 0;
    return cardtables::checkExtRateLimit(type, options, version, *rate);
}

int32_t GetDataRange(const tarn_driver_info_type* record, int32_t channel)
{
    return record ? cardtables::dataRange(*record, channel) : 0;
}

uint32_t GetImpedCoupling(const tarn_driver_info_type* record, int32_t channel)
{
    return record ? cardtables::impedCoupling(*record, channel) : 0;
}

uint32_t GetTrigConfig(const tarn_driver_info_type* record) { return record ? cardtables::trigConfig(*record) : 0; }

int32_t IsSampleRateChangeNullInput(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::sampleRateChangeNullInput(type, options, version);
}

int32_t IsBufferDemuxed(uint16_t type, uint32_t options, uint16_t version, int32_t mode)
{
    return cardtables::bufferDemuxed(type, options, version, mode);
}

int32_t UseTransferBuffer(uint16_t type, uint32_t options, uint16_t version, int32_t)
{
    return cardtables::useTransferBuffer(type, options, version);
}

int32_t AcqCountAvailable(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::acqCountAvailable(type, options, version);
}

int32_t IsDiffInputAvailable(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::diffInputAvailable(type, options, version);
}

int32_t IsNullInputAvailable(uint16_t type, uint32_t options, uint16_t version)
{
    return cardtables::nullInputAvailable(type, options, version);
}

// The answer depends on the moment as well as the card: it is 0 until Cardlink is loaded in this
// process, so a result kept from earlier can be out of date.
int32_t IsRealTimeAvailable(uint16_t type, uint32_t, uint16_t)
{
    // Mapped first, so the comparison below sees the effective type and not the number the caller
    // passed.
    type = cardtables::effectiveType(type);
    if (type != 2 && type != 14)
        return 0;
    qx::Library lib = attachLoaded("Cardlink");
    // The entry is only looked up, never called.
    return (lib && lib.symbol("tarn_rt_mode")) ? 1 : 0;
}

int32_t GetCardSRTable(int32_t mode, uint16_t type, uint32_t options, uint16_t version, void* rows, int32_t size)
{
    return cardtables::cardSampleRateRows(mode, type, options, version, rows, size);
}

int32_t GetCardRangeTable(uint16_t type, uint32_t options, uint16_t version, void* rows, int32_t size)
{
    return cardtables::cardRangeRows(type, options, version, rows, size);
}

// Whether a driver module can be used. Only modules of the program's own
// library directory are considered, by module name; the module is loaded
// (if it is not already) and released again, leaving its load count as it
// was. No file is ever opened for writing.
int32_t IsDllUsed(const char* moduleFileName)
{
    if (!moduleFileName)
        return boardcap::kModuleNotFound;
    // The Library object holds the load only until this function returns, so a result of
    // kModuleFree does not keep the module in memory for the caller.
    qx::Library lib = qx::Library::load(moduleFileName);
    if (lib)
        return boardcap::kModuleFree;
    // Only a failed initialisation is told apart; every other load error is reported as module not
    // found.
    switch (lib.error()) {
        case qx::Library::Error::InitFailed:
            return 1114;  // initialisation failed
        default:
            return boardcap::kModuleNotFound;
    }
}

int32_t GetMaxGroupNum(const tarn_driver_info_type* record) { return record ? cardtables::maxGroupNum(*record) : 0; }

int32_t GetGroupSize(const tarn_driver_info_type* record, int32_t count)
{
    return record ? cardtables::groupSize(*record, count) : 0;
}

int32_t GetMinDepth(const tarn_driver_info_type* record) { return record ? cardtables::minDepth(*record) : 0; }

// When the core has no parameters for the description, both outputs keep what the caller had in
// them, so callers should set them beforehand. Either pointer may be null.
void GetTmbParams(const tmb_board_info_type* description, double* period, int32_t* bits)
{
    double p = 0;
    int32_t b = 0;
    if (!cardtables::tmbParams(description, p, b))
        return;
    if (period)
        *period = p;
    if (bits)
        *bits = b;
}

// A null record counts as not digital.
int32_t IsDigital(const tarn_driver_info_type* record) { return record ? cardtables::isDigital(*record) : 0; }

}  // extern "C"

// The library's version.
QX_DEFINE_SUITE_FILE_VERSION()
