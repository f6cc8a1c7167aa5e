// Equation files and the texts they carry: any bytes as a file; every entry
// read is checked as an equation and parsed as a duration (the texts reach
// the expression engine, nothing else). An accepted file survives a rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/signals/equationfile.h"
#include "components/eqparser/eqengine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static eqparser::Engine engine;
    const auto entries = QxParseEquationFile(bytes);
    if (!entries) {
        // The bytes as one text as well.
        std::int32_t length = 0;
        (void)engine.check(bytes.substr(0, 8192));
        (void)engine.parseDuration(bytes.substr(0, 8192), 0, length);
        return 0;
    }
    for (const QxEquationEntry& e : *entries) {
        (void)engine.check(e.equation);
        std::int32_t length = -1;
        if (engine.parseDuration(e.duration, 0, length) && (length < 0 || length > 16'777'216))
            std::abort();
    }
    const auto again = QxParseEquationFile(QxFormatEquationFile(*entries));
    if (!again)
        std::abort();
    return 0;
}
