/*
 * Turns a template's table of controls into live widgets on a parent. buildTemplate checks the
 * table for repeated ids, sets the caption and size, and leaves the controls to buildControls,
 * which walks the table once in order. For an entry it makes the widget (built-in kinds in a
 * switch, other kinds through a registered factory), then places it, applies its flags and
 * attaches its id. Table order carries meaning: label buddies, spin buddies and radio groups are
 * worked out from neighbouring entries. Factories must be registered before a template that uses
 * their kind is built, as an entry without a widget is skipped.
 */
#include "platform/ui/dlgtemplate.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <mutex>

#include "platform/ui/appfont.h"
#include "platform/ui/command.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"

namespace qx::ui {

namespace {

// The radio buttons of one group; a click checks one and clears the rest.
class RadioGroup : public QObject {
public:
    using QObject::QObject;
    void add(QAbstractButton* b)
    {
        buttons_.append(b);
        // The way back from a button to its group, which radioGroupOf follows.
        b->setProperty("qx.radioGroup", QVariant::fromValue<QObject*>(this));
        // Listens to clicked, not toggled: setChecked() emits no clicked, so select() can change
        // the buttons without calling itself again. A check set from code therefore leaves the
        // rest of the group as it was.
        connect(b, &QAbstractButton::clicked, this, [this, b] { select(b); });
    }
    QList<QAbstractButton*> buttons() const
    {
        QList<QAbstractButton*> out;
        for (const auto& p : buttons_)
            if (p)
                out.append(p);
        return out;
    }

private:
    void select(QAbstractButton* chosen)
    {
        // The click has already toggled the button, so a click on the checked one has just cleared
        // it; this checks it again and the group keeps its choice.
        chosen->setChecked(true);
        for (const auto& p : buttons_)
            if (p && p != chosen)
                p->setChecked(false);
    }
    // Guarded pointers, because a button can be deleted before the group; both loops skip those
    // that became null.
    QList<QPointer<QAbstractButton>> buttons_;
};

std::mutex gFactoryLock;
QMap<int, ControlFactory>& factories()
{
    static QMap<int, ControlFactory> f;
    return f;
}

// Returns null when the kind has neither a case here nor a factory. `previous` is the last widget
// made, or null for the first, and matters only to a spin button looking for its buddy.
QWidget* makeControl(QWidget* parent, const ControlDef& d, QWidget* previous)
{
    const QString text = QString::fromUtf8(d.text ? d.text : "");
    const std::uint32_t f = d.flags;
    Qt::Alignment textAlign = (f & CtlFlag::AlignRight)    ? Qt::AlignRight
                              : (f & CtlFlag::AlignCenter) ? Qt::AlignHCenter
                                                           : Qt::AlignLeft;
    switch (d.kind) {
        case Ctl::Edit: {
            if (f & CtlFlag::Multiline) {
                auto* e = new QPlainTextEdit(parent);
                e->setPlainText(text);
                e->setReadOnly(f & CtlFlag::ReadOnly);
                return e;
            }
            auto* e = new QLineEdit(text, parent);
            e->setReadOnly(f & CtlFlag::ReadOnly);
            e->setAlignment(textAlign | Qt::AlignVCenter);
            if (f & CtlFlag::Password)
                e->setEchoMode(QLineEdit::Password);
            // The edit owns the validator. The pattern also accepts an empty text, so the field
            // can be cleared.
            if (f & CtlFlag::Number)
                e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
            return e;
        }
        case Ctl::Label: {
            auto* l = new QLabel(text, parent);
            l->setAlignment(textAlign | Qt::AlignTop);
            l->setWordWrap(true);
            // Text that looks like markup is shown as written instead of being rendered.
            l->setTextFormat(Qt::PlainText);
            if (f & CtlFlag::Border)
                l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            return l;
        }
        case Ctl::Picture: {
            auto* l = new QLabel(parent);
            l->setAlignment(Qt::AlignCenter);
            return l;
        }
        case Ctl::GroupBox:
            return new QGroupBox(text, parent);
        case Ctl::PushButton:
        case Ctl::DefPushButton:
        case Ctl::IconButton: {
            auto* b = new QPushButton(d.kind == Ctl::IconButton ? QString() : text, parent);
            // In a dialog Qt makes push buttons auto-default, and the focused one would then take
            // Enter from the template's default button.
            b->setAutoDefault(false);
            b->setDefault(d.kind == Ctl::DefPushButton);
            return b;
        }
        case Ctl::CheckBox:
        case Ctl::ThreeState: {
            auto* c = new QCheckBox(text, parent);
            c->setTristate(d.kind == Ctl::ThreeState);
            return c;
        }
        case Ctl::PushLikeCheck: {
            auto* b = new QPushButton(text, parent);
            b->setCheckable(true);
            b->setAutoDefault(false);
            return b;
        }
        case Ctl::RadioButton: {
            auto* r = new QRadioButton(text, parent);
            // Qt's own exclusivity covers all radio buttons of one parent, which would merge the
            // separate groups of a template; RadioGroup does the work instead.
            r->setAutoExclusive(false);
            return r;
        }
        case Ctl::PushLikeRadio: {
            auto* b = new QPushButton(text, parent);
            b->setCheckable(true);
            b->setAutoDefault(false);
            // A plain QPushButton can't be told from a radio by its type, so isRadio() looks for
            // this mark.
            b->setProperty("qx.radio", true);
            return b;
        }
        case Ctl::ComboDropList:
        case Ctl::ComboDropDown: {
            auto* c = new QComboBox(parent);
            c->setEditable(d.kind == Ctl::ComboDropDown);
            // Enter in the edit field doesn't add the typed text to the list.
            if (c->isEditable())
                c->setInsertPolicy(QComboBox::NoInsert);
            if (f & CtlFlag::Sorted)
                c->setProperty("qx.sorted", true);
            return c;
        }
        case Ctl::ListBox: {
            auto* l = new ListBox(parent);
            l->setSortingEnabled(f & CtlFlag::Sorted);
            return l;
        }
        case Ctl::ListView: {
            auto* l = new ListView(parent);
            l->setCheckBoxes(f & CtlFlag::CheckBoxes);
            return l;
        }
        case Ctl::TreeView:
            return new TreeView(parent);
        case Ctl::TrackBar: {
            auto* t = new TrackBar((f & CtlFlag::Vertical) ? Qt::Vertical : Qt::Horizontal, parent);
            if (f & CtlFlag::Ticks)
                t->setTickPosition(QSlider::TicksBelow);
            return t;
        }
        case Ctl::Slider:
            return new QSlider((f & CtlFlag::Vertical) ? Qt::Vertical : Qt::Horizontal, parent);
        case Ctl::Spin: {
            auto* s = new SpinButton((f & CtlFlag::Horizontal) ? Qt::Horizontal : Qt::Vertical, parent);
            // Only a single-line edit can be the buddy: the cast gives null for any other widget.
            if ((f & CtlFlag::AutoBuddy) && previous)
                s->setBuddy(qobject_cast<QLineEdit*>(previous), f & CtlFlag::SetBuddyInt);
            return s;
        }
        case Ctl::Progress: {
            auto* p = new QProgressBar(parent);
            p->setTextVisible(false);
            p->setRange(0, 100);
            p->setValue(0);
            return p;
        }
        case Ctl::Custom:
            break;
    }
    ControlFactory factory;
    {
        std::lock_guard<std::mutex> lock(gFactoryLock);
        // The factory is copied under the lock and called after its release, so it can itself
        // register kinds or build controls without a deadlock.
        factory = factories().value(static_cast<int>(d.kind));
    }
    return factory ? factory(parent, d) : nullptr;
}

// Whether a text marks a mnemonic: an "&" that is not doubled.
bool hasMnemonic(const QString& text)
{
    // Stops one short of the end, so a lone "&" in last place is no mnemonic.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return true;
        // Steps over both halves of a doubled "&". In "&&&x" the first two are skipped and the
        // third, before "x", counts.
        ++i;
    }
    return false;
}

bool isRadio(const QWidget* w)
{
    return qobject_cast<const QRadioButton*>(w) || (w && w->property("qx.radio").toBool());
}

}  // namespace

void registerControlKind(Ctl kind, ControlFactory factory)
{
    std::lock_guard<std::mutex> lock(gFactoryLock);
    // A second registration of the same kind replaces the first.
    factories().insert(static_cast<int>(kind), std::move(factory));
}

int buildControls(QWidget* parent, std::span<const ControlDef> controls)
{
    if (!parent)
        return 0;
    const QSize units = dialogBaseUnits();
    const int bw = units.width(), bh = units.height();
    int made = 0;
    QWidget* previous = nullptr;
    RadioGroup* group = nullptr;
    // A static text with a mnemonic ("&Directory") hands the focus to the
    // control after it: that control is its buddy, and the "&" underlines.
    QLabel* mnemonicLabel = nullptr;
    for (const ControlDef& d : controls) {
        QWidget* w = makeControl(parent, d, previous);
        // A skipped entry leaves `previous`, the waiting label and the radio group untouched, as
        // if it weren't in the table.
        if (!w)
            continue;
        // Must come before the label test below, or a label would become its own buddy.
        if (mnemonicLabel) {
            mnemonicLabel->setBuddy(w);
            mnemonicLabel = nullptr;
        }
        if (d.kind == Ctl::Label && hasMnemonic(QString::fromUtf8(d.text)))
            mnemonicLabel = qobject_cast<QLabel*>(w);
        if (w->parent() != parent)
            w->setParent(parent);
        // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the
        // base height. Multiplying first keeps precision: with a base of 6 by 13, a width of 50
        // gives 300 / 4 = 75 and a height of 14 gives 182 / 8 = 22, rounded down.
        QRect r(d.x * bw / 4, d.y * bh / 8, d.w * bw / 4, d.h * bh / 8);
        if (qobject_cast<QComboBox*>(w)) {
            // A combo's height in a template includes its drop-down list:
            // the field itself is as high as the font makes it.
            r.setHeight(w->sizeHint().height());
        }
        w->setGeometry(r);
        // An explicit hide, so the control stays hidden when the parent is shown.
        if (d.flags & CtlFlag::Hidden)
            w->setVisible(false);
        if (d.flags & CtlFlag::Disabled)
            w->setEnabled(false);
        if (d.flags & CtlFlag::NoTabStop)
            w->setFocusPolicy(Qt::ClickFocus);
        if (qobject_cast<QGroupBox*>(w))
            w->lower();  // drawn behind the controls it frames
        if (isRadio(w)) {
            // For radios A and B, a label, then radio C, A and B share a group and C starts
            // another. The parent owns the group object.
            if (!group || (d.flags & CtlFlag::Group) || !isRadio(previous))
                group = new RadioGroup(parent);
            // The cast is unchecked: a factory widget that sets "qx.radio" has to be a
            // QAbstractButton.
            group->add(static_cast<QAbstractButton*>(w));
        } else if (d.kind != Ctl::GroupBox) {
            group = nullptr;
        }
        attachControl(w, d.id);
        previous = w;
        ++made;
    }
    return made;
}

std::optional<std::int32_t> duplicateControlId(std::span<const ControlDef> controls)
{
    // Compares each id with those after it and reports the one whose first use comes earliest: 5,
    // 7, 7, 5 gives 5.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const std::int32_t id = controls[i].id;
        if (id == IDC_STATIC || id == 0)
            continue;
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            if (controls[j].id == id)
                return id;
    }
    return std::nullopt;
}

int buildTemplate(QWidget* parent, const DialogTemplate& t)
{
    if (!parent)
        return 0;
    // Only a warning; the controls are still built.
    if (const std::optional<std::int32_t> twice = duplicateControlId(t.controls))
        qCWarning(uiLog) << "template" << t.id << "gives the control id" << *twice << "to two controls";
    // A parent embedded in another widget keeps its title unchanged.
    if (parent->isWindow() && t.caption)
        parent->setWindowTitle(QString::fromUtf8(t.caption));
    const int made = buildControls(parent, t.controls);
    // Unless both sizes are positive, the parent keeps the size it has.
    if (t.w > 0 && t.h > 0)
        parent->resize(dialogUnitsToPixelsX(t.w), dialogUnitsToPixelsY(t.h));
    return made;
}

QList<QAbstractButton*> radioGroupOf(QAbstractButton* radio)
{
    if (!radio)
        return {};
    // RadioGroup has no Q_OBJECT, so qobject_cast can't be used for it. A button without the
    // property yields a null pointer and falls through to the single-button answer.
    if (auto* g = dynamic_cast<RadioGroup*>(radio->property("qx.radioGroup").value<QObject*>()))
        return g->buttons();
    return {radio};
}

}  // namespace qx::ui
