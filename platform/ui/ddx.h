#pragma once
// Value exchange between a dialog's or page's members and its controls.
//
// A host's doDataExchange(dx) lists its fields with the helpers below;
// updateData(false) writes the members into the controls, updateData(true)
// reads the controls into the members. Writing into controls is silent
// except for edits, which notify EN_CHANGE whenever their text is set.
//
// Numbers are read leniently (the leading integer after blanks and a sign,
// 0 without one, clamped to the member's type), as the program reads its
// edits. ddxIntStrict reads the whole text and refuses anything else with a
// message box: the exchange fails and the control gets the focus.
#include <QString>
#include <cstdint>
#include <string>

class QWidget;

namespace qx::ui {

class DataExchange {
public:
    DataExchange(QWidget* host, bool save) : host_(host), save_(save) {}
    QWidget* host() const { return host_; }
    // True when reading the controls into the members.
    bool saving() const { return save_; }
    bool failed() const { return failedId_ != 0; }
    int failedId() const { return failedId_; }
    // Marks the exchange failed at a control and gives it the focus.
    void fail(int id);

private:
    QWidget* host_;
    bool save_;
    int failedId_ = 0;
};

void ddxText(DataExchange& dx, int id, QString& value);
void ddxText(DataExchange& dx, int id, std::string& value);  // UTF-8
void ddxInt(DataExchange& dx, int id, std::int32_t& value);
void ddxInt(DataExchange& dx, int id, std::int64_t& value);
void ddxUInt(DataExchange& dx, int id, std::uint32_t& value);
// 0 unchecked, 1 checked, 2 indeterminate.
void ddxCheck(DataExchange& dx, int id, int& value);
void ddxCheck(DataExchange& dx, int id, bool& value);
// The index of the checked button in the radio group that starts at
// `firstId` (in template order); -1 when none is checked.
void ddxRadio(DataExchange& dx, int firstId, int& index);
// The selected index of a combo box or list box; -1 for none.
void ddxCBIndex(DataExchange& dx, int id, int& index);

// Strict integer within [lo, hi]; on a bad text shows `message` (an error
// box) and fails the exchange.
void ddxIntStrict(DataExchange& dx, int id, std::int32_t& value, std::int32_t lo, std::int32_t hi,
                  const QString& message);

}  // namespace qx::ui
