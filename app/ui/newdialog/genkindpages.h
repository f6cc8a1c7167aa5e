#pragma once
// The Generator tab's kind pages of the New dialog, from the page table's
// slots NewEquation, NewPredefined and NewStandard. Each fills a waveform
// description (QxGenWaveformInfo) and hands it to a new generator channel
// of the active system:
//
// QxDialogNewAwgFormula ("Equation", 5046): segments of a duration and an
//   equation each, edited in a grid through the equation parser's editors
//   (double-click a cell), loaded from and saved to equation files
//   (".egg"). OK checks every row first: a duration or equation the parser
//   refuses names its row, and the dialog stays open with nothing created.
// QxDialogNewAwgPredefined ("Predefined", 5047): a signal file chosen with
//   its preview, played as the waveform.
// QxDialogNewAwgStandard ("Standard", 5048): a sine, square or triangle of
//   a number of samples, with its duty.
// All three: amplitude and offset in percent of full scale.
//
// Numeric edits are checked when they lose the focus: text without a
// number is refused (one beep, the previous value shown), numbers outside
// the edit's range become the nearest bound (the edit keeps the focus).
// OK reads them again and clamps once more.
//
// A new channel that holds no record (an empty or refused waveform), or
// that the system refuses, is deleted and "Cannot load channel." shown.
//
// User-interface thread only.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/signals/genwaveform.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/ui/pages/pagetable.h"

class CMSFlexGrid;
class QxChannel;
class QxPreview;
class QxSystem;
struct IEquationParser;

namespace QxNewAwgFormulaIds {
inline constexpr int IDD = 5046;
inline constexpr int kGrid = 1393;
inline constexpr int kAmplitude = 1396;
inline constexpr int kAmplitudeSpin = 1410;
inline constexpr int kOffset = 1411;
inline constexpr int kOffsetSpin = 1412;
inline constexpr int kLoad = 1394;
inline constexpr int kSave = 43075;
}  // namespace QxNewAwgFormulaIds

namespace QxNewAwgPredefinedIds {
inline constexpr int IDD = 5047;
inline constexpr int kPreview = 5051;
inline constexpr int kPath = 1418;
inline constexpr int kAmplitude = 1413;
inline constexpr int kAmplitudeSpin = 1414;
inline constexpr int kOffset = 1415;
inline constexpr int kOffsetSpin = 1416;
inline constexpr int kSelect = 1388;
}  // namespace QxNewAwgPredefinedIds

namespace QxNewAwgStandardIds {
inline constexpr int IDD = 5048;
inline constexpr int kShape = 1391;
inline constexpr int kDuty = 1392;
inline constexpr int kDutySpin = 1397;
inline constexpr int kSamples = 1393;
inline constexpr int kSamplesSpin = 1398;
inline constexpr int kAmplitude = 1394;
inline constexpr int kAmplitudeSpin = 1399;
inline constexpr int kOffset = 1395;
inline constexpr int kOffsetSpin = 1120;
}  // namespace QxNewAwgStandardIds

// Makes the generator channel of a description (null: none could be
// made); the default builds the channel over its generator buffer. Tests
// install their own. Returns the previous maker.
using QxGenChannelMaker = std::function<QxChannel*(QxSystem* system, QxGenWaveformInfo info)>;
QxGenChannelMaker QxSetGenChannelMaker(QxGenChannelMaker maker);

// What the three pages share: the numeric edits' checks and the road of a
// new channel.
class QxGenKindPage : public QxNewKindPage {
    Q_OBJECT
public:
    static constexpr std::int64_t kMaxPercent = 100;
    static constexpr std::int64_t kMaxOffsetPercent = 200;
    static constexpr std::int64_t kMinSamples = 2;
    static constexpr std::int64_t kMaxSamples = 1'000'000;

    // The page table's refresh: nothing to do.
    void Refresh() {}

    bool onCommand(std::uint32_t id, int code) override;

protected:
    QxGenKindPage(const qx::ui::DialogTemplate* t, QWidget* parent);

    // A numeric edit with its range and the value it shows.
    void AddNumber(int id, std::int64_t lo, std::int64_t hi, std::int64_t value);
    // The edit's value as OK reads it: its number (the shown value when it
    // holds none) brought into its range.
    std::int64_t Number(int id) const;
    // The focus-out check of a numeric edit.
    void CheckNumber(int id);
    // The active system and its scope display; none: OK does nothing.
    QxSystem* ActiveSystem() const;
    // Makes the channel, adds it to the system (as a trace of the active
    // display) and refreshes the system's property bar; false (the channel
    // deleted, 33056 shown) when it holds no record or is refused.
    bool AddGeneratorChannel(QxSystem& system, QxGenWaveformInfo info);

private:
    struct NumberEdit {
        std::int64_t lo, hi, value;
    };
    std::map<int, NumberEdit> m_numbers;
};

class QxDialogNewAwgFormula final : public QxGenKindPage {
    Q_OBJECT
public:
    // The equation file's first line.
    static constexpr const char* kHeader = "; Equation for Quillscan Generator";

    explicit QxDialogNewAwgFormula(QWidget* parent = nullptr);
    ~QxDialogNewAwgFormula() override;

    bool OnNewOK() override;
    CMSFlexGrid* Grid() const;
    bool HasParser() const { return m_parser != nullptr; }
    // The segments of the grid's rows as OK builds them; none (the user
    // told why) when a row is refused.
    std::optional<std::vector<QxEquationSegment>> BuildSegments();

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;

private:
    void OnGridDblClick();
    void OnLoad();
    void OnSave();
    // A cell's text without its one leading blank.
    QString CellText(int row, int col) const;
    void SetCell(int row, int col, const QString& text);
    // Appends a row and numbers it.
    void AddNumberedRow();
    void ResetGrid();

    IEquationParser* m_parser = nullptr;
    bool m_noParserShown = false;
};

class QxDialogNewAwgPredefined final : public QxGenKindPage {
    Q_OBJECT
public:
    explicit QxDialogNewAwgPredefined(QWidget* parent = nullptr);

    bool OnNewOK() override;
    const QString& FileName() const { return m_file; }
    QxPreview* Preview() const { return m_preview; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;

private:
    void OnSelectFile();

    QString m_file;  // empty: none chosen
    QxPreview* m_preview = nullptr;
};

class QxDialogNewAwgStandard final : public QxGenKindPage {
    Q_OBJECT
public:
    explicit QxDialogNewAwgStandard(QWidget* parent = nullptr);

    bool OnNewOK() override;

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;

private:
    void OnSamplesDelta(int delta);
};

// Registers the three pages through `add` (the caller keeps the
// registrations).
void QxRegisterGeneratorKindPages(const std::function<void(QxPageSlot, QxPageFactory)>& add);
