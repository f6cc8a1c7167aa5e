/*
 * Reads the header or a record range of a parameter file and exports a range as text, telling most
 * failures in a message box and returning 0 or 1. ReadWfpFile takes the header first and checks
 * range and size against it before it loads records. ExportWfpText goes through it twice, for the
 * header and then for the records, and hands the result to writeExport.
 */
#include "viewer/wfpio.h"

#include <QFile>
#include <system_error>

#include "platform/ui/services.h"
#include "viewer/wfpreport.h"

namespace metrobrowse {

namespace {

std::filesystem::path toPath(const QString& name)
{
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

void show(const char* text) { qx::ui::messageBox(QString::fromUtf8(text)); }

// A file without records fails for every range: last must be at least first, which is at least 1,
// and so exceeds 0.
bool badRange(std::uint32_t first, std::uint32_t last, std::uint32_t records)
{
    return first < 1 || last < first || last > records;
}

// Expects a range that badRange has passed, as last below first would wrap round. A product that
// overflows 64 bits counts as too large. Under kListLimit, 1000 records of 5 measurements with 10
// parameters make 5000 rows of 12 columns: 60000 cells against 4194304.
bool withinLimit(const wfp::Header& h, std::uint32_t first, std::uint32_t last, const CellLimit& limit)
{
    std::uint64_t cells = 0;
    const std::uint64_t columns = std::uint64_t{h.parameters} + limit.extraColumns;
    return !__builtin_mul_overflow(std::uint64_t{last} - first + 1, std::uint64_t{h.valuesPerRecord}, &cells) &&
           !__builtin_mul_overflow(cells, columns, &cells) && cells <= limit.maxCells;
}

// The box of a failed read; false for a status that is no failure.
void report(const wfp::RangeResult& r)
{
    switch (r.status) {
        case wfp::RangeStatus::Ok:
            break;
        case wfp::RangeStatus::OpenFailed:
            ShowLastError(QString::fromUtf8(kMsgOpenFailed), r.sysError);
            break;
        case wfp::RangeStatus::ReadFailed:
            ShowLastError(QString::fromUtf8(kMsgReadFailed), r.sysError);
            break;
        case wfp::RangeStatus::ShortHeader:
            show(kMsgShortHeader);
            break;
        case wfp::RangeStatus::BadRange:
            show(kMsgBadRange);
            break;
        case wfp::RangeStatus::TooLarge:
            show(kMsgTooMany);
            break;
    }
}

}  // namespace

void ShowLastError(const QString& prefix, int error)
{
    const QString text = QString::fromStdString(std::generic_category().message(error));
    qx::ui::messageBox(prefix.endsWith(QLatin1Char('\n')) ? prefix + text : prefix + QLatin1Char(' ') + text);
}

int ReadWfpFile(const QString& fileName, wfp::Header* header, wfp::RecordRange* entries, std::uint32_t first,
                std::uint32_t last, const CellLimit& limit)
{
    if (!header)
        return 1;
    const std::filesystem::path path = toPath(fileName);
    wfp::Header h;
    wfp::RangeResult r = wfp::readHeader(path, h);
    if (!r.ok()) {
        report(r);
        return 1;
    }
    if (badRange(first, last, h.records)) {
        show(kMsgBadRange);
        return 1;
    }
    if (!withinLimit(h, first, last, limit)) {
        show(kMsgTooMany);
        return 1;
    }
    *header = h;
    // From here on *header is filled, and it stays so even if reading the records fails; the
    // earlier failures leave it untouched.
    if (!entries)
        return 0;
    r = wfp::readRecordRange(path, first, last, *entries);
    if (!r.ok()) {
        report(r);
        return 1;
    }
    *header = entries->header;
    return 0;
}

int ExportWfpText(const QString& fileName, std::uint32_t first, std::uint32_t last)
{
    const QByteArray inName = QFile::encodeName(fileName);
    const std::string outName = exportFileName(inName.toStdString());

    wfp::Header h;
    if (const int res = ReadWfpFile(fileName, &h, nullptr, 1, 1); res != 0)
        return res;
    // The second read checks this too, but there a wrong range would show two boxes, its own and
    // then kMsgExportReadFailed.
    if (badRange(first, last, h.records)) {
        show(kMsgBadRange);
        return 1;
    }
    wfp::RecordRange range;
    if (const int res = ReadWfpFile(fileName, &h, &range, first, last, kExportLimit); res != 0) {
        show(kMsgExportReadFailed);
        return res;
    }
    // A file that cannot be created or written ends the export without a
    // box of its own; the caller tells the failure.
    if (!writeExport(std::filesystem::path(outName), range, outName, inName.toStdString()))
        return 1;
    qx::ui::messageBox(QString::fromUtf8(kMsgSavedIn) + QFile::decodeName(QByteArray::fromStdString(outName)));
    return 0;
}

}  // namespace metrobrowse
