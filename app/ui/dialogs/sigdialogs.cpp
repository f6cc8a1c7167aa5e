/*
 * Asks the user which signal files to open or save, with what options, and which part of a file to
 * load within a size limit. QxSignalFileDialogs is the way in: each method fills a dialog from its
 * request, runs it modally and turns what the dialog holds into a result, or into nullopt on
 * cancel. The open and save dialogs embed a Qt file browser next to controls built from a
 * template, and the browser's accepted and rejected signals end them. Their handlers keep members
 * in step with the controls, and setup order matters because later steps overwrite the defaults of
 * earlier ones.
 */
#include "app/ui/dialogs/sigdialogs.h"

#include "app/display/scopedisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <array>
#include <filesystem>

#include "app/core/helpers.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/signals/sigsave.h"
#include "platform/ui/appfont.h"

#include "app/res/images.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/dialogs/waitdialog.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/com/object.h"
#include "platform/file/regularfile.h"
#include "platform/ui/controls.h"
#include "platform/ui/ids.h"
#include "platform/ui/widgetservices.h"

#include <unistd.h>

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxPartialLoadIds;

namespace {

// The four limits of a partial load: a row each of label, edit, spin and
// the file's own value (read-only).
struct LimitRow {
    const char* label;
    int edit, spin, file;
};
constexpr LimitRow kLimitRows[] = {
    {"Start sample:", Id::kStart, Id::kStartSpin, Id::kFileStart},
    {"End sample:", Id::kEnd, Id::kEndSpin, Id::kFileEnd},
    {"First record:", Id::kFirstRecord, Id::kFirstRecordSpin, Id::kFileFirstRecord},
    {"Number of records:", Id::kRecords, Id::kRecordsSpin, Id::kFileRecords},
};

constexpr auto limitControls()
{
    // One heading plus four controls for each row, built at compile time. Row i starts at index 1
    // + 4 * i, so row 2 fills entries 9 to 12 at y = 18 + 32 = 50. Another entry in kLimitRows
    // enlarges the array by itself, but the controls placed below the rows have fixed positions.
    std::array<qx::ui::ControlDef, 1 + 4 * std::size(kLimitRows)> out{};
    out[0] = {qx::ui::IDC_STATIC, Ctl::Label, "File", 86, 7, 40, 8, 0};
    for (std::size_t i = 0; i < std::size(kLimitRows); ++i) {
        const LimitRow& r = kLimitRows[i];
        const auto y = static_cast<std::int16_t>(18 + 16 * i);
        out[1 + 4 * i] = {qx::ui::IDC_STATIC, Ctl::Label, r.label, 7, static_cast<std::int16_t>(y + 2), 70, 8, 0};
        out[2 + 4 * i] = {r.edit, Ctl::Edit, "", 86, y, 50, 12, 0};
        out[3 + 4 * i] = {r.spin, Ctl::Spin, "", 136, y, 10, 12, 0};
        out[4 + 4 * i] = {r.file, Ctl::Edit, "", 152, y, 50, 12, F::ReadOnly};
    }
    return out;
}

constexpr qx::ui::ControlDef kPartialLoadOtherControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Currently selected size:", 7, 86, 90, 8, 0},
    {Id::kSelectedSize, Ctl::Label, "", 100, 86, 100, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Maximum allowed size:", 7, 98, 90, 8, 0},
    {Id::kMaximumSize, Ctl::Label, "", 100, 98, 100, 8, 0},
    {qx::ui::IDOK, Ctl::DefPushButton, "OK", 216, 7, 50, 14, 0},
    {qx::ui::IDCANCEL, Ctl::PushButton, "Cancel", 216, 24, 50, 14, 0},
};
constexpr auto kPartialLoadControls = qx::ui::joinControls(limitControls(), std::to_array(kPartialLoadOtherControls));
constexpr qx::ui::DialogTemplate kPartialLoadTemplate{Id::IDD, "Partial file load", 273, 114, kPartialLoadControls};

}  // namespace

QString QxFormatSampleCount(std::int64_t count)
{
    // Units are powers of 1024 and the shift drops the remainder: 1023 stays "1023 Samples", 1536
    // becomes "1 k Samples" and 1048575 becomes "1023 k Samples". Negative counts are printed
    // without a unit.
    const char* unit = "";
    std::int64_t v = count;
    if (count >= (std::int64_t(1) << 30)) {
        v = count >> 30;
        unit = " G";
    } else if (count >= (std::int64_t(1) << 20)) {
        v = count >> 20;
        unit = " M";
    } else if (count >= (std::int64_t(1) << 10)) {
        v = count >> 10;
        unit = " k";
    }
    return QString::number(v) + QString::fromLatin1(unit) + QStringLiteral(" Samples");
}

// ---------------------------------------------------------------------------
QxPartialLoadDlg::QxPartialLoadDlg(std::int32_t records, std::int32_t pre, std::int32_t post, std::int64_t limit,
                                   QWidget* parent)
    : qx::ui::Dialog(&kPartialLoadTemplate, parent),
      m_fileRecords(std::max(records, 1)),
      m_filePre(std::max(pre, 0)),
      m_filePost(std::max(post, 1)),
      m_limit(limit)
{}

bool QxPartialLoadDlg::onInitDialog()
{
    // Positions count from the border between the pre and post samples, and the end is exclusive.
    // A file with 100 pre and 900 post samples gives start -100 and end 900, which is 1000
    // samples.
    m_start = -std::int64_t(m_filePre);
    m_end = m_filePost;
    m_first = 1;
    m_records = m_fileRecords;
    qx::ui::setItemInt(this, Id::kFileStart, -std::int64_t(m_filePre));
    qx::ui::setItemInt(this, Id::kFileEnd, m_filePost);
    qx::ui::setItemInt(this, Id::kFileFirstRecord, 1);
    qx::ui::setItemInt(this, Id::kFileRecords, m_fileRecords);
    // With a single record there is nothing to choose, so both record fields and their spins are
    // disabled.
    const bool several = m_fileRecords > 1;
    qx::ui::enableItems(this, {Id::kFirstRecord, Id::kRecords, Id::kFirstRecordSpin, Id::kRecordsSpin}, several);
    qx::ui::setItemText(this, Id::kMaximumSize, QxFormatSampleCount(m_limit));
    // Widened to 64 bits before the sum and the product, since either can exceed 32 bits.
    qx::ui::setItemText(this, Id::kSelectedSize,
                        QxFormatSampleCount((std::int64_t(m_filePost) + m_filePre) * m_fileRecords));
    // The fields have to be filled first, because Validate reads them back. It also gives OK its
    // first enable state.
    WriteFields();
    Validate();
    return true;
}

void QxPartialLoadDlg::ReadFields()
{
    // A field that does not hold a number leaves its member at the last value, which the next
    // WriteFields puts back on the screen.
    m_start = qx::ui::itemInt(this, Id::kStart).value_or(m_start);
    m_end = qx::ui::itemInt(this, Id::kEnd).value_or(m_end);
    m_first = qx::ui::itemInt(this, Id::kFirstRecord).value_or(m_first);
    m_records = qx::ui::itemInt(this, Id::kRecords).value_or(m_records);
}

void QxPartialLoadDlg::WriteFields()
{
    qx::ui::setItemInt(this, Id::kStart, m_start);
    qx::ui::setItemInt(this, Id::kEnd, m_end);
    qx::ui::setItemInt(this, Id::kFirstRecord, m_first);
    qx::ui::setItemInt(this, Id::kRecords, m_records);
}

// Brings the four values into range, shows the corrected numbers and the resulting size, and
// enables OK to match. The constructor guarantees at least one record, one post sample and no
// negative pre count, so none of the ranges below is empty.
bool QxPartialLoadDlg::Validate()
{
    ReadFields();
    // The order matters, since each end limit depends on the start already corrected. With 100 pre
    // and 900 post samples, a typed start of 950 becomes 899, and a typed end of 200 then becomes
    // 900, leaving one sample.
    m_start = std::clamp<std::int64_t>(m_start, -std::int64_t(m_filePre), std::int64_t(m_filePost) - 1);
    m_end = std::clamp<std::int64_t>(m_end, m_start + 1, m_filePost);
    m_first = std::clamp<std::int64_t>(m_first, 1, m_fileRecords);
    // Depends on the corrected first record: of 10 records starting at 8, at most 10 - 8 + 1 = 3
    // can be taken.
    m_records = std::clamp<std::int64_t>(m_records, 1, m_fileRecords - m_first + 1);
    WriteFields();
    const std::int64_t size = (m_end - m_start) * m_records;
    qx::ui::setItemText(this, Id::kSelectedSize, QxFormatSampleCount(size));
    // A selection that is too large is not cut down; OK stays disabled until the user reduces it.
    const bool fits = size <= m_limit;
    qx::ui::enableItem(this, qx::ui::IDOK, fits);
    return fits;
}

QxPartialLoadDlg::Selection QxPartialLoadDlg::GetSelection() const
{
    // Validate has kept the values within the file's 32-bit limits, so the casts lose nothing. A
    // start behind the border gives a negative pre count: start 50 and end 200 become pre -50 and
    // post 200, still 150 samples as pre + post.
    Selection s;
    s.firstRecord = static_cast<std::int32_t>(m_first);
    s.records = static_cast<std::int32_t>(m_records);
    s.pre = static_cast<std::int32_t>(-m_start);
    s.post = static_cast<std::int32_t>(m_end);
    return s;
}

bool QxPartialLoadDlg::onCommand(std::uint32_t id, int code)
{
    if (code == qx::ui::UDN_DELTAPOS)
        if (const auto* spin = notifyData<qx::ui::NotifyUpDown>())
            return OnSpin(static_cast<int>(id), spin->delta);
    // Checked when the focus leaves a field and not at each key, which would rewrite a number
    // while it is half typed.
    if (code == qx::ui::EN_KILLFOCUS &&
        (id == Id::kStart || id == Id::kEnd || id == Id::kFirstRecord || id == Id::kRecords)) {
        Validate();
        return true;
    }
    return qx::ui::Dialog::onCommand(id, code);
}

bool QxPartialLoadDlg::OnSpin(int id, int delta)
{
    // Picks up a number that was typed but not yet validated, so the step starts from what the
    // user sees.
    ReadFields();
    switch (id) {
        // The delta is subtracted, so a negative one raises the value: -1 moves a start of -100 to
        // -99.
        case Id::kStartSpin:
            m_start -= delta;
            break;
        case Id::kEndSpin:
            m_end -= delta;
            break;
        case Id::kFirstRecordSpin:
            m_first -= delta;
            break;
        case Id::kRecordsSpin:
            m_records -= delta;
            break;
        default:
            return false;
    }
    // The stepped value has to be in its field before Validate, which reads the fields again and
    // would otherwise lose the step.
    WriteFields();
    Validate();
    setNotifyResult(1);  // the fields move, not the spin
    return true;
}

void QxPartialLoadDlg::onOK()
{
    // Validated once more because OK can be triggered from the keyboard while an edit still has
    // the focus. When the selection does not fit, the dialog stays open.
    if (Validate())
        endDialog(qx::ui::IDOK);
}

// ---------------------------------------------------------------------------
QxPreview::QxPreview(QWidget* parent) : QWidget(parent) {}

void QxPreview::Clear(QPainter* painter, const QRect& rect)
{
    // The members are reset even without a painter, so a failed preview never shows the values of
    // the file before it.
    m_valid = false;
    m_tooLarge = false;
    m_samples = m_records = m_bits = m_type = 0;
    m_comment.clear();
    // The inset of one pixel leaves the border of the rectangle unpainted.
    if (painter)
        painter->fillRect(rect.adjusted(1, 1, -1, -1), palette().color(QPalette::Button));
}

// Reads the file named in m_fileName and, given a painter, draws it; with a null painter only the
// values for the labels are taken. Nothing is kept between calls except those values, so each
// repaint reads the file again. On false the values are cleared and the background is painted if
// there is a painter.
bool QxPreview::DrawPreview(QPainter* given, const QRect& givenRect)
{
    const QRect client = givenRect.isValid() ? givenRect : rect();
    Clear(given, client);
    // The name can be a pattern such as "*.sig" from the file-name field, which names no single
    // file.
    if (!m_show || m_fileName.empty() || m_fileName.find('*') != std::string::npos)
        return false;
    qx::OpenStatus status{};
    std::uint64_t bytes = 0;
    // Opened only to learn that it is a regular file and how large it is. The descriptor is closed
    // at once, as the buffer below loads the file by name.
    const int fd = qx::openRegularFile(m_fileName, &status, &bytes);
    if (fd < 0)
        return false;
    ::close(fd);
    // Above this size only the header is read, and a notice takes the place of the curve.
    const bool tooLarge = bytes > kMaxPreviewBytes;
    const QRect area = client.adjusted(2, 2, -2, -2);

    qx::ComPtr<ITarnBuffer> buffer;
    if (FAILED(
            CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, buffer.putVoid())))
        return false;
    const qx::Bstr name = qx::Bstr::fromUtf8(m_fileName);
    if (!tooLarge) {
        if (FAILED(buffer->Load(name.get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff)))
            return false;
        // Start at zero because the results of the getters are not checked.
        LONG type = 0, size = 0, records = 0, bits = 0;
        BSTR comment = nullptr;
        buffer->get_Type(&type);
        buffer->get_Size(&size);
        buffer->get_Records(&records);
        buffer->get_SampleBits(&bits);
        // The caller owns the returned string; attach hands it to the wrapper, which frees it.
        if (SUCCEEDED(buffer->get_Comment(&comment)) && comment)
            m_comment = qx::Bstr::attach(comment).utf8();
        // Set only after a successful load; the text getters leave their values empty while it is
        // false.
        m_valid = true;
        m_type = type;
        m_samples = size;
        m_records = records;
        m_bits = bits;
        buffer->put_Color(0x00FFFF);
        if (given) {
            given->fillRect(area, Qt::black);
            buffer->Draw(given, area.x(), area.y(), area.width(), area.height(), 1);
        }
        return true;
    }
    BufferDesc desc;
    if (FAILED(buffer->GetBufferDescFromHeader(name.get(), &desc)))
        return false;
    m_valid = true;
    m_tooLarge = true;
    m_samples = desc.Size;
    m_records = desc.Records;
    m_bits = desc.SampleBits;
    // The header path takes no type from the description, so GetFormatText falls back to the
    // number of bits.
    m_type = 0;
    m_comment = desc.Comment.utf8();
    if (given) {
        given->fillRect(area, Qt::black);
        QFont bold = font();
        bold.setBold(true);
        given->setFont(bold);
        given->setPen(QColor(255, 255, 0));
        given->setBackgroundMode(Qt::TransparentMode);
        // Keeps the notice in the middle eight tenths of the width: an area 200 pixels wide gives
        // a box 160 wide, starting 20 from its left edge.
        const QRect box(area.x() + area.width() / 10, area.y(), area.width() * 8 / 10, area.height());
        given->drawText(box, Qt::AlignCenter | Qt::TextWordWrap, qxres::loadString(IDS_PREVIEW_TOO_LARGE));
    }
    return true;
}

void QxPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawPreview(&painter, rect());
}

std::string QxPreview::GetSamplesText() const
{
    // The tabs separate caption and value for TabColumnPainter, which skips any number of them.
    // Without a valid preview the caption stands alone.
    return "Number of Samples:\t\t" + (m_valid ? std::to_string(m_samples) : std::string());
}

std::string QxPreview::GetRecordsText() const
{
    return "Number of Records:\t\t" + (m_valid ? std::to_string(m_records) : std::string());
}

std::string QxPreview::GetFormatText() const
{
    std::string value;
    if (m_valid) {
        if (m_type == 61440)
            value = "Float";
        else if (m_type == 61696)
            value = "Double";
        else
            value = std::to_string(m_bits) + " bit";
    }
    return "Sample Format:\t\t\t" + value;
}

std::string QxPreview::GetBytesText() const
{
    std::string value;
    if (m_valid) {
        const int b = (m_bits + 7) / 8;
        value = std::to_string(b == 2 ? 2 : b == 4 ? 4 : 1);
    }
    return "Bytes per Sample:\t\t" + value;
}

// ---------------------------------------------------------------------------
namespace {

namespace S = QxSaveSignalIds;
namespace O = QxSigOpenIds;

constexpr qx::ui::ControlDef kSaveControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Channel:", 7, 4, 40, 8, 0},
    {S::kChannel, Ctl::ComboDropList, "", 50, 2, 110, 80, 0},
    {S::kVisibleOnly, Ctl::CheckBox, "Save visible portion of the channel", 170, 3, 150, 10, 0},
    {S::kDataFormat, Ctl::ComboDropList, "", 50, 18, 110, 80, 0},
    {S::kTimeColumn, Ctl::CheckBox, "Time Column", 170, 18, 70, 10, 0},
    {S::kSplitRecords, Ctl::CheckBox, "Split MulRec", 245, 18, 70, 10, 0},
    {S::kUndecimated, Ctl::CheckBox, "Save undecimated data", 170, 32, 100, 10, 0},
    {S::kParameterFile, Ctl::CheckBox, "Save wfp file", 50, 32, 100, 10, 0},
    {S::kSplit, Ctl::IconButton, "", 280, 30, 16, 14, 0},
    {S::kSplitLabel, Ctl::Label, "Split File Save", 298, 33, 60, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Comment:", 7, 50, 40, 8, 0},
    {S::kComment, Ctl::Edit, "", 50, 48, 310, 12, 0},
    {S::kNote, Ctl::Label, "", 7, 64, 353, 8, 0},
};
// It has no title because the controls become a panel inside the dialog and not a window.
constexpr qx::ui::DialogTemplate kSaveTemplate{S::IDD, nullptr, 365, 76, kSaveControls};

constexpr qx::ui::ControlDef kOpenControls[] = {
    {O::kShowPreview, Ctl::CheckBox, "Show Preview", 7, 2, 70, 10, 0},
    {O::kData, Ctl::Label, "Data:", 7, 16, 150, 8, 0},
    {O::kDepth, Ctl::Label, "Depth:", 7, 26, 150, 8, 0},
    {O::kRecords, Ctl::Label, "Records:", 7, 36, 150, 8, 0},
    {O::kBytes, Ctl::Label, "Bytes:", 7, 46, 150, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Comment:", 7, 58, 40, 8, 0},
    {O::kComment, Ctl::Edit, "", 50, 56, 110, 12, F::ReadOnly},
};
constexpr qx::ui::DialogTemplate kOpenTemplate{O::IDD, nullptr, 170, 72, kOpenControls};

// The file browser part of an explorer-style dialog: a file dialog of the
// toolkit's own (never the desktop's), embedded as a child. A start folder
// that is missing gives way to its nearest existing parent; the file-name
// field may hold a pattern.
QFileDialog* MakeBrowser(QWidget* parent, const QString& title, const QString& folder)
{
    auto* files = new qx::ui::FileDialog(parent, title, qx::ui::existingFolder(folder));
    // A native dialog is a window of the desktop and cannot be embedded, so Qt's own widgets are
    // required.
    files->setOption(QFileDialog::DontUseNativeDialog, true);
    // The browser accepts the name of an existing file without asking.
    files->setOption(QFileDialog::DontConfirmOverwrite, true);
    files->setOption(QFileDialog::ReadOnly, false);
    // Takes away the window type, so that the dialog lies in the layout as an ordinary child.
    files->setWindowFlags(Qt::Widget);
    files->setSizeGripEnabled(false);
    return files;
}

// Paints a label whose text is "caption<tabs>value" with the value at the
// label's tab column (kTabColumnProperty), each part on one line, so that
// the values of neighbouring labels stand in one column whatever the
// widths of their captions.
class TabColumnPainter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* label = qobject_cast<QLabel*>(watched);
        // Other events, and objects that are not labels, go on to their normal handling.
        if (!label || e->type() != QEvent::Paint)
            return false;
        QPainter p(label);
        const QRect r = label->contentsRect();
        const QString text = label->text();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
        QStyle* style = label->style();
        // Drawn through the style with the label's palette and enabled state, so a disabled label
        // still looks disabled.
        const auto draw = [&](const QRect& at, const QString& part) {
            style->drawItemText(&p, at, flags, label->palette(), label->isEnabled(), part, label->foregroundRole());
        };
        // A text without a tab is drawn whole, as a caption.
        draw(r, text.left(tab < 0 ? text.size() : tab));
        if (tab >= 0) {
            const int column = label->property(qx::ui::kTabColumnProperty).toInt();
            qsizetype value = tab;
            while (value < text.size() && text[value] == QLatin1Char('\t'))
                ++value;
            draw(r.adjusted(column, 0, 0, 0), text.mid(value));
        }
        // True ends the event here; otherwise the label would paint its own text over this.
        return true;
    }
};

// The labels `ids` below `parent` show their values at one column: a space
// wider than the widest caption (the text up to its first tab).
void AlignTabColumns(QWidget* parent, std::initializer_list<int> ids)
{
    std::vector<QLabel*> labels;
    int column = 0;
    // Ids without a label are skipped. The column is the largest need of all labels found, so it
    // is stored in them only after this loop.
    for (int id : ids)
        if (auto* label = qx::ui::item<QLabel>(parent, id)) {
            const QFontMetrics fm(label->font());
            const QString caption = label->text().section(QLatin1Char('\t'), 0, 0);
            column = std::max(column, fm.horizontalAdvance(caption) + fm.averageCharWidth() * 2);
            labels.push_back(label);
        }
    // One filter serves all the labels and is deleted with its parent.
    auto* painter = new TabColumnPainter(parent);
    for (QLabel* label : labels) {
        label->setWordWrap(false);
        label->setProperty(qx::ui::kTabColumnProperty, column);
        label->installEventFilter(painter);
    }
}

// The options panel of an explorer-style dialog, built from its template.
QWidget* MakePanel(QWidget* parent, const qx::ui::DialogTemplate& t)
{
    auto* panel = new QWidget(parent);
    qx::ui::buildControls(panel, t.controls);
    // The template gives its size in dialog units, so the minimum in pixels follows the dialog
    // font.
    panel->setMinimumSize(qx::ui::dialogUnitsToPixelsX(t.w), qx::ui::dialogUnitsToPixelsY(t.h));
    return panel;
}

// The data of the current entry: positive for a channel, where it holds the pointer, -1 for all
// channels, and 0 for none. A missing list or selection also gives 0.
std::intptr_t SelectedData(const QWidget* parent, int id)
{
    auto* combo = qx::ui::item<QComboBox>(parent, id);
    if (!combo || combo->currentIndex() < 0)
        return 0;
    return static_cast<std::intptr_t>(combo->currentData().toLongLong());
}

std::string CutComment(std::string text)
{
    if (text.size() > 255)
        text.resize(255);
    return text;
}

}  // namespace

// Wraps the system in callbacks, so the dialog itself needs no access to it. They hold the plain
// pointer, so the system has to outlive the model; a null system leaves the channel list unfilled.
QxSaveDialogModel QxSaveDialogModel::FromSystem(QxSystem* system, bool zoomDisplayActive)
{
    QxSaveDialogModel m;
    m.fillChannels = [system](IQxComboSink& combo, bool addAll) {
        if (system)
            system->FillChannelCombo(combo, addAll, false, false, true, false);
    };
    // "None" (0) and "All" (-1) both map to null, so the callbacks below answer 0, false or an
    // empty comment for them.
    const auto channel = [](std::intptr_t data) { return data > 0 ? reinterpret_cast<QxChannel*>(data) : nullptr; };
    m.recordCount = [channel](std::intptr_t c) { return channel(c) ? channel(c)->GetRecordCount() : 0; };
    m.isDecimatedCardChannel = [channel](std::intptr_t c) {
        return channel(c) && channel(c)->IsDecimatedCardChannel();
    };
    m.bufferComment = [channel](std::intptr_t c) {
        return channel(c) ? channel(c)->GetBufferComment() : std::string();
    };
    m.hasMasterCard = system && system->GetCard();
    m.zoomDisplayActive = zoomDisplayActive;
    return m;
}

QxSaveSignalDlg::QxSaveSignalDlg(QxSaveDialogModel model, const QString& title, const QStringList& filters,
                                 int filterIndex, const QString& folder, const QString& fileName, QWidget* parent)
    : qx::ui::Dialog(nullptr, parent),
      m_model(std::move(model)),
      m_filters(filters),
      m_title(title),
      m_folder(folder),
      m_fileName(fileName),
      m_type(std::clamp(filterIndex, 1, std::max<int>(1, int(filters.size()))))
{
    setWindowTitle(title);
}

// Fills the channel list again and then selects the former channel if it is still there. If it is
// gone, as "All" is after a fill without it, the selection stays as the fill left it, so m_channel
// has to be read again by the caller.
void QxSaveSignalDlg::FillChannels(bool addAll)
{
    auto* combo = qx::ui::item<QComboBox>(this, S::kChannel);
    if (!combo || !m_model.fillChannels)
        return;
    QxComboBoxSink sink(combo);
    const std::intptr_t keep = m_channel;
    m_model.fillChannels(sink, addAll);
    if (keep) {
        const int at = combo->findData(QVariant::fromValue<qlonglong>(keep));
        if (at >= 0) {
            // Selecting the old channel is not a user's change; without the blocker it could run
            // OnChannelSelected and overwrite the comment and options.
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(at);
        }
    }
}

bool QxSaveSignalDlg::onInitDialog()
{
    std::error_code ec;
    // Remembered so that done() can return the process to this folder, whatever happens while the
    // dialog is open.
    m_startFolder = std::filesystem::current_path(ec);
    m_files = MakeBrowser(this, m_title, m_folder);
    m_files->setAcceptMode(QFileDialog::AcceptSave);
    m_files->setFileMode(QFileDialog::AnyFile);
    m_files->setNameFilters(m_filters);
    // Types count from 1 and list positions from 0. The check is needed because the constructor
    // settles on type 1 even when the filter list is empty.
    if (m_type >= 1 && m_type <= m_filters.size())
        m_files->selectNameFilter(m_filters[m_type - 1]);
    if (!m_fileName.isEmpty())
        m_files->selectFile(m_fileName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_files, 1);
    layout->addWidget(MakePanel(this, kSaveTemplate));
    // A filter that is not in the list gives -1 + 1 = 0, which OnTypeChange ignores.
    connect(m_files, &QFileDialog::filterSelected, this,
            [this](const QString& filter) { OnTypeChange(int(m_filters.indexOf(filter)) + 1); });
    // The path is stored before the dialog ends. It is empty if nothing is selected, and
    // SaveSignalFile treats that as a cancel.
    connect(m_files, &QFileDialog::accepted, this, [this] {
        m_path = m_files->selectedFiles().value(0);
        endDialog(qx::ui::IDOK);
    });
    connect(m_files, &QFileDialog::rejected, this, [this] { endDialog(qx::ui::IDCANCEL); });

    auto* format = qx::ui::item<QComboBox>(this, S::kDataFormat);
    // The string ids have to be consecutive and in the order of the formats, since the list
    // position itself is the data format that the caller receives.
    for (std::uint32_t id = IDS_VALUE_MODE_VOLTS; id <= IDS_VALUE_MODE_CORRECTED_HEX; ++id)
        format->addItem(QString::fromUtf8(qxres::loadString(id)));
    format->setCurrentIndex(0);
    qx::ui::showItem(this, S::kDataFormat, false);
    qx::ui::showItem(this, S::kTimeColumn, false);
    qx::ui::setItemCheck(this, S::kTimeColumn, 1);
    qx::ui::setItemCheck(this, S::kSplitRecords, 0);
    qx::ui::setItemCheck(this, S::kVisibleOnly, 0);
    qx::ui::setItemCheck(this, S::kUndecimated, 1);
    // The flag, not the hidden check box, is what lasts: UndecimatedOffered tests it after each
    // later change of channel or type.
    if (m_model.zoomDisplayActive) {
        m_forbidUndecimated = true;
        qx::ui::setItemCheck(this, S::kUndecimated, 0);
        qx::ui::showItem(this, S::kUndecimated, false);
    }
    qx::ui::item<QLineEdit>(this, S::kComment)->setMaxLength(255);
    qx::ui::setItemText(this, S::kNote, m_note);
    qx::ui::showItem(this, S::kNote, !m_note.isEmpty());
    // An earlier showing's channel (or "All") is kept by the list's filling.
    if (m_choices)
        m_channel = m_choices->channel;
    // Precedes OnChannelSelected, which takes the channel from the filled list.
    FillChannels(true);
    OnChannelSelected();
    if (auto* split = qx::ui::item<QAbstractButton>(this, S::kSplit)) {
        split->setIcon(QIcon(QPixmap::fromImage(qxres::icon(IDI_SPLIT_FILE_SAVE))));
        // Leaves a margin of two pixels on each side, and shrinks the icon when the button is
        // smaller than 20 pixels.
        split->setIconSize(QSize(16, 16).boundedTo(split->size() - QSize(4, 4)));
    }
    if (!m_model.hasMasterCard)
        qx::ui::showItems(this, {S::kSplit, S::kSplitLabel}, false);
    // Runs after OnChannelSelected because it shows the comment remembered there, and it offers
    // the undecimated option according to the type.
    OnTypeChange(m_type);
    // After the steps above, which set the defaults of the channel and type.
    if (m_choices)
        ApplyChoices(*m_choices);
    return true;
}

// Brings back the options of an earlier showing. Each member is set together with its control, and
// an option that the present channel or type does not offer is dropped.
void QxSaveSignalDlg::ApplyChoices(const Choices& c)
{
    auto* format = qx::ui::item<QComboBox>(this, S::kDataFormat);
    // A stored format beyond the end of the list becomes the last one, a negative one the first.
    m_dataFormat = std::clamp(c.dataFormat, 0, std::max(0, format->count() - 1));
    {
        const QSignalBlocker quiet(format);
        format->setCurrentIndex(m_dataFormat);
    }
    m_timeColumn = c.timeColumn;
    qx::ui::setItemCheck(this, S::kTimeColumn, m_timeColumn ? 1 : 0);
    // Type 1 offers neither the second file nor a comment, so both stay untouched for it.
    if (m_type != 1) {
        // As "Save wfp file" / "Save sig file" sets the two options.
        qx::ui::setItemCheck(this, S::kParameterFile, c.otherFile ? 1 : 0);
        // For type 2 the check alone decides whether the parameter file is added. For type 3 the
        // parameter file is written in any case, and a clear check means it is the only one.
        m_withWfp = c.otherFile || m_type != 2;
        m_wfpOnly = !c.otherFile && m_type != 2;
        m_rememberedComment = CutComment(c.comment);
        m_comment = m_rememberedComment;
        qx::ui::setItemText(this, S::kComment, QString::fromStdString(m_comment));
    }
    // The three options that exclude each other, each where offered, with
    // the enable states their checks give.
    m_undecimated = c.undecimated && UndecimatedOffered();
    qx::ui::setItemCheck(this, S::kUndecimated, m_undecimated ? 1 : 0);
    m_splitRecords = c.splitRecords && SplitOffered();
    qx::ui::setItemCheck(this, S::kSplitRecords, m_splitRecords ? 1 : 0);
    // Split records need a single channel, so "All" leaves the list and the selection is read
    // again, as it may have moved.
    if (m_splitRecords) {
        FillChannels(false);
        m_channel = SelectedData(this, S::kChannel);
    }
    // The visible portion gives way to the other two, which may be on together. Its enable state
    // and theirs follow the same rule as in onCommand.
    m_visibleOnly = c.visibleOnly && !m_undecimated && !m_splitRecords;
    qx::ui::setItemCheck(this, S::kVisibleOnly, m_visibleOnly ? 1 : 0);
    qx::ui::enableItem(this, S::kVisibleOnly, !m_undecimated && !m_splitRecords);
    qx::ui::enableItems(this, {S::kSplitRecords, S::kUndecimated}, !m_visibleOnly);
}

void QxSaveSignalDlg::OnTypeChange(int type)
{
    if (type < 1)
        return;
    // Stored before the controls change, because the handler of the comment field tests it: with
    // type 1 already set, the word "None" below does not reach m_comment.
    m_type = type;
    if (type == 1) {
        qx::ui::showItems(this, {S::kTimeColumn, S::kDataFormat}, true);
        qx::ui::showItem(this, S::kParameterFile, false);
        qx::ui::enableItem(this, S::kComment, false);
        qx::ui::setItemText(this, S::kComment, QStringLiteral("None"));
        qx::ui::enableItem(this, S::kSplit, false);
    } else {
        qx::ui::showItems(this, {S::kTimeColumn, S::kDataFormat}, false);
        qx::ui::enableItem(this, S::kComment, true);
        qx::ui::setItemText(this, S::kComment, QString::fromStdString(m_rememberedComment));
        qx::ui::enableItem(this, S::kSplit, true);
        qx::ui::showItem(this, S::kParameterFile, true);
        // The check box changes its meaning with the type: for type 3 it offers the signal file
        // next to the parameter file and starts checked, otherwise it offers the parameter file
        // and starts clear.
        const bool wfp = type == 3;
        qx::ui::setItemText(this, S::kParameterFile,
                            QString::fromUtf8(qxres::loadString(wfp ? IDS_SAVE_SIG_FILE : IDS_SAVE_WFP_FILE)));
        qx::ui::setItemCheck(this, S::kParameterFile, wfp ? 1 : 0);
        m_withWfp = wfp;
        m_wfpOnly = wfp;
    }
    // Whether undecimated data can be saved depends on the type, so the option is worked out
    // again.
    UndecimatedStep();
}

void QxSaveSignalDlg::OnChannelSelected()
{
    m_channel = SelectedData(this, S::kChannel);
    const bool single = m_channel > 0;
    if (m_type == 2) {
        qx::ui::enableItem(this, S::kComment, true);
        // A newly selected channel replaces the text in the field with the comment of its buffer.
        // "All" and none have no comment of their own and empty it.
        m_rememberedComment = single && m_model.bufferComment ? m_model.bufferComment(m_channel) : std::string();
        qx::ui::setItemText(this, S::kComment, QString::fromStdString(m_rememberedComment));
    } else {
        qx::ui::enableItem(this, S::kComment, false);
    }
    qx::ui::showItem(this, S::kSplitRecords, SplitOffered());
    UndecimatedStep();
}

bool QxSaveSignalDlg::SplitOffered() const
{
    const std::int32_t records = m_channel > 0 && m_model.recordCount ? m_model.recordCount(m_channel) : 0;
    // Offered for 2 to 15999 records; with one record there is nothing to split.
    return records > 1 && records < 16000;
}

bool QxSaveSignalDlg::UndecimatedOffered() const
{
    return m_type == 2 && m_channel > 0 && m_model.isDecimatedCardChannel &&
           m_model.isDecimatedCardChannel(m_channel) && !m_forbidUndecimated;
}

// Run after each change of channel or type. Where the option is offered it is also switched on, so
// a check the user cleared comes back with the next such change.
void QxSaveSignalDlg::UndecimatedStep()
{
    const bool offered = UndecimatedOffered();
    qx::ui::showItem(this, S::kUndecimated, offered);
    qx::ui::setItemCheck(this, S::kUndecimated, offered ? 1 : 0);
    m_undecimated = offered;
    // Undecimated data and the visible portion exclude each other. When the option is off, the
    // visible portion is still blocked while records are split.
    if (m_undecimated) {
        m_visibleOnly = false;
        qx::ui::setItemCheck(this, S::kVisibleOnly, 0);
        qx::ui::enableItem(this, S::kVisibleOnly, false);
    } else {
        qx::ui::enableItem(this, S::kVisibleOnly, !m_splitRecords);
    }
}

bool QxSaveSignalDlg::onCommand(std::uint32_t id, int code)
{
    switch (id) {
        case S::kChannel:
            if (code == qx::ui::CBN_SELCHANGE)
                OnChannelSelected();
            return true;
        case S::kVisibleOnly:
            // Switching this on clears the two options it excludes and disables them until it is
            // switched off again.
            m_visibleOnly = qx::ui::itemCheck(this, S::kVisibleOnly) == 1;
            if (m_visibleOnly) {
                m_splitRecords = false;
                m_undecimated = false;
                qx::ui::setItemCheck(this, S::kSplitRecords, 0);
                qx::ui::setItemCheck(this, S::kUndecimated, 0);
            }
            qx::ui::enableItems(this, {S::kSplitRecords, S::kUndecimated}, !m_visibleOnly);
            return true;
        case S::kUndecimated:
            m_undecimated = qx::ui::itemCheck(this, S::kUndecimated) == 1;
            if (m_undecimated) {
                m_visibleOnly = false;
                qx::ui::setItemCheck(this, S::kVisibleOnly, 0);
            }
            // Either of the two other options is enough to block the visible portion, so both are
            // tested here and in the split case below.
            qx::ui::enableItem(this, S::kVisibleOnly, !m_undecimated && !m_splitRecords);
            return true;
        case S::kSplitRecords:
            m_splitRecords = qx::ui::itemCheck(this, S::kSplitRecords) == 1;
            if (m_splitRecords) {
                m_visibleOnly = false;
                qx::ui::setItemCheck(this, S::kVisibleOnly, 0);
            }
            qx::ui::enableItem(this, S::kVisibleOnly, !m_splitRecords && !m_undecimated);
            // "All" is offered only while records are not split. The channel is read again because
            // a former "All" cannot be found in the shorter list.
            FillChannels(!m_splitRecords);
            m_channel = SelectedData(this, S::kChannel);
            return true;
        case S::kParameterFile:
            if (qx::ui::itemCheck(this, S::kParameterFile) == 1) {
                m_withWfp = true;
                m_wfpOnly = false;
            } else {
                // Cleared, type 2 saves the signal alone (both false) and type 3 the parameter
                // file alone (both true). Checked, both files are saved for either type.
                m_wfpOnly = m_type != 2;
                m_withWfp = m_type != 2;
            }
            return true;
        case S::kTimeColumn:
            m_timeColumn = qx::ui::itemCheck(this, S::kTimeColumn) == 1;
            return true;
        case S::kDataFormat:
            if (code == qx::ui::CBN_SELCHANGE)
                m_dataFormat = std::max(0, qx::ui::item<QComboBox>(this, S::kDataFormat)->currentIndex());
            return true;
        case S::kComment:
            if (code == qx::ui::EN_CHANGE && m_type != 1) {
                const QString text = qx::ui::itemText(this, S::kComment);
                // The edit limits characters but the comment is limited in bytes: 200 letters of
                // two bytes each pass the edit, yet make 400 bytes.
                if (text.toUtf8().size() > 255)
                    qx::ui::setItemText(this, S::kComment, QString::fromStdString(CutComment(text.toStdString())));
                m_comment = CutComment(qx::ui::itemText(this, S::kComment).toStdString());
            }
            return true;
        case S::kSplit:
            // Posted and not sent, so the command is handled only after this handler has returned
            // and the dialog has been told to end. Without a target the button just closes the
            // dialog.
            if (m_commandTarget)
                qx::ui::postCommand(m_commandTarget, kQxSplitFileSaveCommand);
            endDialog(qx::ui::IDCANCEL);
            return true;
        default:
            return qx::ui::Dialog::onCommand(id, code);
    }
}

void QxSaveSignalDlg::done(int result)
{
    // The comment is read one last time while its field still exists. Type 1 is left out, since
    // its field shows "None".
    if (result == qx::ui::IDOK && m_type != 1)
        m_comment = CutComment(qx::ui::itemText(this, S::kComment).toStdString());
    std::error_code ec;
    // Runs for OK and cancel alike. The start folder is empty if it could not be determined, and
    // then the current folder is left alone.
    if (!m_startFolder.empty())
        std::filesystem::current_path(m_startFolder, ec);
    qx::ui::Dialog::done(result);
}

// ---------------------------------------------------------------------------
QxSigOpenDialog::QxSigOpenDialog(const QString& title, const QString& filter, const QString& folder, QWidget* parent)
    : qx::ui::Dialog(nullptr, parent), m_title(title), m_filter(filter), m_folder(folder)
{
    setWindowTitle(title);
}

bool QxSigOpenDialog::onInitDialog()
{
    std::error_code ec;
    m_startFolder = std::filesystem::current_path(ec);
    m_files = MakeBrowser(this, m_title, m_folder);
    m_files->setAcceptMode(QFileDialog::AcceptOpen);
    m_files->setFileMode(QFileDialog::ExistingFiles);
    m_files->setNameFilter(m_filter);
    if (!m_fileName.isEmpty())
        m_files->selectFile(m_fileName);
    auto* side = new QWidget(this);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    m_preview = new QxPreview(side);
    qx::ui::setCtrlId(m_preview, O::kPreview);
    m_preview->setMinimumSize(qx::ui::dialogUnitsToPixelsX(160), qx::ui::dialogUnitsToPixelsY(80));
    sideLayout->addWidget(m_preview, 1);
    sideLayout->addWidget(MakePanel(side, kOpenTemplate));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_files, 1);
    layout->addWidget(side);
    connect(m_files, &QFileDialog::currentChanged, this, [this](const QString& path) { OnFileChanged(path); });
    // Entering a folder leaves no file current, so the preview is emptied.
    connect(m_files, &QFileDialog::directoryEntered, this, [this](const QString&) { OnFileChanged({}); });
    connect(m_files, &QFileDialog::accepted, this, [this] {
        m_paths = m_files->selectedFiles();
        endDialog(qx::ui::IDOK);
    });
    connect(m_files, &QFileDialog::rejected, this, [this] { endDialog(qx::ui::IDCANCEL); });
    qx::ui::setItemCheck(this, O::kShowPreview, m_showPreview ? 1 : 0);
    m_preview->SetFile({});
    // Gives the labels their captions without values, which AlignTabColumns then measures.
    Update();
    // The captions as the empty preview gives them set the values' column.
    AlignTabColumns(this, {O::kData, O::kDepth, O::kRecords, O::kBytes});
    return true;
}

void QxSigOpenDialog::OnFileChanged(const QString& path)
{
    if (!m_preview)
        return;
    m_preview->SetFile(path.toStdString());
    Update();
}

void QxSigOpenDialog::Update()
{
    if (!m_preview)
        return;
    m_preview->SetShow(m_showPreview);
    // update() only schedules a repaint, so the file is read here without a painter first; the
    // labels below need its values at once.
    m_preview->DrawPreview(nullptr, m_preview->rect());
    m_preview->update();
    qx::ui::setItemText(this, O::kDepth, QString::fromStdString(m_preview->GetSamplesText()));
    qx::ui::setItemText(this, O::kRecords, QString::fromStdString(m_preview->GetRecordsText()));
    qx::ui::setItemText(this, O::kData, QString::fromStdString(m_preview->GetFormatText()));
    qx::ui::setItemText(this, O::kComment, QString::fromStdString(m_preview->GetComment()));
    qx::ui::setItemText(this, O::kBytes, QString::fromStdString(m_preview->GetBytesText()));
}

bool QxSigOpenDialog::onCommand(std::uint32_t id, int code)
{
    if (id == O::kShowPreview) {
        m_showPreview = qx::ui::itemCheck(this, O::kShowPreview) == 1;
        Update();
        return true;
    }
    return qx::ui::Dialog::onCommand(id, code);
}

void QxSigOpenDialog::done(int result)
{
    std::error_code ec;
    if (!m_startFolder.empty())
        std::filesystem::current_path(m_startFolder, ec);
    qx::ui::Dialog::done(result);
}

// ---------------------------------------------------------------------------
QxSignalFileDialogs::QxSignalFileDialogs(QWidget* parent) : QxChannelFileDialogsStandIn(parent), m_owner(parent) {}

QxSignalFileDialogs::~QxSignalFileDialogs() = default;

std::optional<QxSigOpenResult> QxSignalFileDialogs::OpenSignalFiles(const QxSigOpenRequest& request)
{
    QxSigOpenDialog d(QString::fromStdString(request.title), QString::fromStdString(request.filter),
                      QString::fromStdString(request.folder), m_owner);
    // Puts the pattern into the file-name field; the preview ignores it because of its asterisk.
    d.SetFileName(QString::fromStdString(request.pattern));
    if (d.doModal() != qx::ui::IDOK || d.GetPathNames().isEmpty())
        return std::nullopt;
    QxSigOpenResult result;
    // The folder of the first file stands for the whole result. Files in it are returned by name
    // and others by full path: /data/a.sig and /data/b.sig give the folder /data with a.sig and
    // b.sig.
    const QString folder = QFileInfo(d.GetPathNames().front()).absolutePath();
    result.folder = folder.toStdString();
    for (const QString& f : d.GetPathNames()) {
        const QFileInfo info(f);
        result.names.push_back(info.absolutePath() == folder ? info.fileName().toStdString()
                                                             : info.absoluteFilePath().toStdString());
    }
    return result;
}

std::optional<QxSigSaveResult> QxSignalFileDialogs::SaveSignalFile(const QxSigSaveRequest& request)
{
    QStringList filters;
    // The order of the entries fixes the type numbers, as the dialog counts filters from 1.
    for (const QxSaveFilterEntry& f : request.filters)
        filters << QString::fromStdString(f.name);
    // A zoom display shows a window of card memory: its data has no
    // undecimated form to save.
    bool zoom = false;
    if (request.system)
        if (auto* d = dynamic_cast<QxDisplay*>(request.system->GetActiveView(QxViewKind::ScopeDisplay)))
            zoom = d->IsZoomDisplay();
    QxSaveSignalDlg d(QxSaveDialogModel::FromSystem(request.system, zoom), QString::fromStdString(request.title),
                      filters, request.filterIndex, QString::fromStdString(request.folder),
                      QString::fromStdString(request.fileName), m_owner);
    d.SetCommandTarget(m_commandTarget);
    d.SetNote(QString::fromStdString(request.note));
    if (const std::optional<QxSigSaveResult>& p = request.previous) {
        // Translates the earlier result into the dialog's own terms, with -1 for all channels, the
        // pointer for one and 0 for none; the code after doModal translates it back. It has to be
        // set before doModal, because onInitDialog applies it.
        QxSaveSignalDlg::Choices c;
        c.channel = p->target == QxSaveTarget::All   ? -1
                    : p->target == QxSaveTarget::One ? reinterpret_cast<std::intptr_t>(p->channel)
                                                     : 0;
        c.dataFormat = p->valueMode;
        c.timeColumn = p->timeColumn;
        c.splitRecords = p->split;
        c.visibleOnly = p->visibleOnly;
        // The check as the results below read it back.
        c.otherFile = p->fileType == kQxSaveParameters ? !p->header : p->parameterFile;
        c.undecimated = p->undecimated;
        c.comment = p->comment;
        d.SetChoices(c);
    }
    if (d.doModal() != qx::ui::IDOK || d.GetPathName().isEmpty())
        return std::nullopt;
    // The dialog object still exists after doModal, so its members can be read, and for the header
    // option its check box too.
    QxSigSaveResult r;
    r.path = QDir::toNativeSeparators(QFileInfo(d.GetPathName()).absoluteFilePath()).toStdString();
    r.fileType = d.GetFileType();
    const std::intptr_t channel = d.GetChannel();
    r.target = channel == -1 ? QxSaveTarget::All : channel > 0 ? QxSaveTarget::One : QxSaveTarget::None;
    r.channel = channel > 0 ? reinterpret_cast<QxChannel*>(channel) : nullptr;
    r.valueMode = d.GetDataFormat();
    r.timeColumn = d.GetTimeColumn();
    r.split = d.GetSplitRecords();
    r.visibleOnly = d.GetVisibleOnly();
    // For waveform-parameter files the caller reads the header option as
    // "the parameter file alone": so it is unless "Save sig file" is checked
    // (as it is when the type is chosen).
    r.header = r.fileType == kQxSaveParameters ? qx::ui::itemCheck(&d, S::kParameterFile) != 1 : true;
    r.parameterFile = r.fileType == kQxSaveSignal && d.GetParameterFile();
    r.undecimated = d.GetUndecimated();
    // ASCII files carry no comment, so one left from another type is not passed on.
    r.comment = r.fileType == kQxSaveAscii ? std::string() : d.GetComment();
    return r;
}

std::optional<QxPartialLoadSelection> QxSignalFileDialogs::PartialLoad(const std::string&, std::int32_t records,
                                                                       std::int32_t preSamples,
                                                                       std::int32_t postSamples)
{
    // The limit counts samples, a quarter of the number of bytes: 1 GiB allows 268435456, shown as
    // "256 M Samples".
    const std::int64_t limit = std::int64_t(DeepMemoryBufferBytes() / 4);
    QxPartialLoadDlg d(records, preSamples, postSamples, limit, m_owner);
    if (d.doModal() != qx::ui::IDOK)
        return std::nullopt;
    // OK ends the dialog only after a successful Validate, so these values lie within the file and
    // within the limit.
    const QxPartialLoadDlg::Selection s = d.GetSelection();
    QxPartialLoadSelection out;
    out.firstRecord = s.firstRecord;
    out.recordCount = s.records;
    out.preSamples = s.pre;
    out.postSamples = s.post;
    return out;
}
