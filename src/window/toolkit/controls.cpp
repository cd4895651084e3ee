// Native controls: Qt widgets as children of a window's client area, their
// signals turned into control events, and the test interface for them.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

#include "window/toolkit/control_table.h"
#include "window/toolkit/qt_app.h"
#include "window/toolkit/scroll_bar.h"
#include "window/toolkit/tables.h"

namespace xp_detail {
control_table ctl;
}

using namespace xp_detail;

namespace {

xp_event control_event(int action) {
    xp_event ev;
    ev.kind = xp_e_control;
    ev.control_action = action;
    ev.x = -1;
    return ev;
}

void send(xp_id id, int action) {
    if (control_rec* c = find_control(id)) control_deliver(*c, control_event(action));
}

// Focus changes that come from the window itself being activated or not
// are not the control's: the focus stays where it was inside the window.
bool own_focus_change(Qt::FocusReason r) {
    return r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason;
}

void send_focus(xp_id id, bool in, Qt::FocusReason r) {
    control_rec* c = find_control(id);
    if (!c || !own_focus_change(r)) return;
    xp_event ev = control_event(in ? xp_ca_focus_in : xp_ca_focus_out);
    if (!in) {
        ev.x = c->leaving_key;
        c->leaving_key = -1;
    }
    control_deliver(*c, ev);
}

// Tab, Enter, Escape and the field's exit keys end the editing: the focus
// returns to the window, and the focus-out carries the key.
bool ends_editing(control_rec& c, QWidget* field, QKeyEvent* e) {
    const int k = key_code_of(e);
    if (k == 0) return false;
    const bool exit = k == 9 || k == 13 || k == 27 ||
                      std::find(c.exit_keys.begin(), c.exit_keys.end(), k) != c.exit_keys.end();
    if (!exit) return false;
    c.leaving_key = k;
    if (QWidget* p = control_parent(c.win)) p->setFocus(Qt::OtherFocusReason);
    else field->clearFocus();
    c.leaving_key = -1;
    return true;
}

// Check boxes and radio buttons show the state the program set: a click
// only reports itself.
class check_box : public QCheckBox {
  public:
    using QCheckBox::QCheckBox;

  protected:
    void nextCheckState() override {}
};
class radio_button : public QRadioButton {
  public:
    using QRadioButton::QRadioButton;

  protected:
    void nextCheckState() override {}
};

// A push button whose text may sit at the left or the right: the style
// draws the button without its text, then the text goes where the
// justification puts it inside the style's contents rectangle.
class push_button : public QPushButton {
  public:
    Qt::Alignment align = Qt::AlignHCenter;
    using QPushButton::QPushButton;

  protected:
    void paintEvent(QPaintEvent* e) override {
        if (align & Qt::AlignHCenter) return QPushButton::paintEvent(e);
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const QString text = opt.text;
        opt.text.clear();
        p.drawControl(QStyle::CE_PushButton, opt);
        QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
        const int pad = style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, this) / 2;
        r.adjust(pad, 0, -pad, 0);
        if (isDown() || isChecked())
            r.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                        style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
        p.drawItemText(r, int(align | Qt::AlignVCenter) | Qt::TextShowMnemonic, opt.palette, isEnabled(), text,
                       QPalette::ButtonText);
    }
};

class edit_field : public QLineEdit {
  public:
    xp_id id = xp_no_id;
    using QLineEdit::QLineEdit;

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (control_rec* c = find_control(id); c && ends_editing(*c, this, e)) return;
        QLineEdit::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        QLineEdit::focusInEvent(e);
        send_focus(id, true, e->reason());
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        send_focus(id, false, e->reason());
    }
};

class list_box : public QListView {
  public:
    xp_id id = xp_no_id;
    using QListView::QListView;

  protected:
    // Keys that move the choice report it as a click does.
    void keyPressEvent(QKeyEvent* e) override {
        const QModelIndex before = currentIndex();
        QListView::keyPressEvent(e);
        if (currentIndex() != before && currentIndex().isValid()) send(id, xp_ca_list_single);
    }
};

// A list edit's edit part reports its focus as an edit field does. The
// focus events reach the box or its edit line (or both, one after the
// other): only a change is reported.
class list_edit_filter : public QObject {
  public:
    xp_id id = xp_no_id;
    bool focused = false;
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
            const bool in = e->type() == QEvent::FocusIn;
            const auto reason = static_cast<QFocusEvent*>(e)->reason();
            if (in != focused && own_focus_change(reason)) {
                focused = in;
                send_focus(id, in, reason);
            }
        } else if (e->type() == QEvent::KeyPress) {
            control_rec* c = find_control(id);
            if (c && ends_editing(*c, static_cast<QWidget*>(o), static_cast<QKeyEvent*>(e))) return true;
        }
        return false;
    }
};

Qt::Alignment alignment(int justify) {
    switch (justify) {
    case xp_just_centre: return Qt::AlignHCenter | Qt::AlignTop;
    case xp_just_right: return Qt::AlignRight | Qt::AlignTop;
    default: return Qt::AlignLeft | Qt::AlignTop;
    }
}

QStringListModel* model_of(QListView* v) { return static_cast<QStringListModel*>(v->model()); }

template <class W>
W* widget_as(xp_id id) {
    control_rec* c = find_control(id);
    return c ? qobject_cast<W*>(c->widget.data()) : nullptr;
}

// The Qt bar's range runs over the thumb's first position (as window bars).
void apply_scroll(scroll_bar* bar, int32_t mn, int32_t mx, int32_t pr, int32_t single, int32_t page) {
    const QSignalBlocker b(bar);
    pr = std::max(0, pr);
    if (mx > mn && (long long)mx - mn >= pr) {
        bar->setRange(mn, int(mx - pr));
        bar->setPageStep(std::max(1, pr));
    } else {
        bar->setRange(std::min(mn, mx), std::max(mn, mx));
        bar->setPageStep(1);
    }
    bar->setSingleStep(std::max(1, single));
    bar->page = page;
}

QWidget* make_widget(const xp_ctl_desc& desc, QWidget* parent, xp_id id) {
    const QString title = to_qstring(desc.title);
    switch (desc.type) {
    case xp_ctl_push_button: {
        auto* b = new push_button(title, parent);
        b->align = desc.justify == xp_just_left    ? Qt::AlignLeft
                   : desc.justify == xp_just_right ? Qt::AlignRight
                                                   : Qt::AlignHCenter;
        b->setDefault(desc.default_button);
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, b, [id] { send(id, xp_ca_click); });
        return b;
    }
    case xp_ctl_radio:
    case xp_ctl_check: {
        QAbstractButton* b;
        if (desc.type == xp_ctl_radio) {
            auto* r = new radio_button(title, parent);
            r->setAutoExclusive(false);
            b = r;
        } else {
            b = new check_box(title, parent);
        }
        if (desc.justify == xp_just_right) b->setLayoutDirection(Qt::RightToLeft);
        QObject::connect(b, &QAbstractButton::clicked, b, [id] { send(id, xp_ca_click); });
        return b;
    }
    case xp_ctl_hscroll:
    case xp_ctl_vscroll: {
        auto* bar = new scroll_bar(desc.type == xp_ctl_vscroll ? Qt::Vertical : Qt::Horizontal, parent);
        bar->setFocusPolicy(Qt::NoFocus);
        apply_scroll(bar, 0, 100, 1, 1, 10);
        QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [id, bar](int action) {
            int part = 0;
            switch (action) {
            case QAbstractSlider::SliderSingleStepSub: part = xp_sc_line_up; break;
            case QAbstractSlider::SliderSingleStepAdd: part = xp_sc_line_down; break;
            case QAbstractSlider::SliderPageStepSub: part = xp_sc_page_up; break;
            case QAbstractSlider::SliderPageStepAdd: part = xp_sc_page_down; break;
            case QAbstractSlider::SliderMove: part = xp_sc_thumb_track; break;
            default: return;
            }
            control_rec* c = find_control(id);
            if (!c) return;
            xp_event ev = control_event(xp_ca_scroll);
            ev.scroll_part = part;
            ev.thumb = bar->sliderPosition();
            control_deliver(*c, ev);
        });
        QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [id, bar] {
            control_rec* c = find_control(id);
            if (!c) return;
            xp_event ev = control_event(xp_ca_scroll);
            ev.scroll_part = xp_sc_thumb;
            ev.thumb = bar->sliderPosition();
            control_deliver(*c, ev);
        });
        return bar;
    }
    case xp_ctl_edit: {
        auto* e = new edit_field(title, parent);
        e->id = id;
        return e;
    }
    case xp_ctl_static: {
        auto* l = new QLabel(title, parent);
        l->setAlignment(alignment(desc.justify));
        l->setWordWrap(true);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    }
    case xp_ctl_list_box: {
        auto* v = new list_box(parent);
        v->id = id;
        v->setModel(new QStringListModel(v));
        v->setUniformItemSizes(true);  // a long list lays out in one step
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setSelectionMode(desc.select_mode == xp_sel_multiple   ? QAbstractItemView::MultiSelection
                            : desc.select_mode == xp_sel_extended ? QAbstractItemView::ExtendedSelection
                                                                  : QAbstractItemView::SingleSelection);
        QObject::connect(v, &QAbstractItemView::clicked, v, [id](const QModelIndex&) { send(id, xp_ca_list_single); });
        QObject::connect(v, &QAbstractItemView::doubleClicked, v,
                         [id](const QModelIndex&) { send(id, xp_ca_list_double); });
        return v;
    }
    case xp_ctl_list_button:
    case xp_ctl_list_edit: {
        auto* cb = new QComboBox(parent);
        const bool edit = desc.type == xp_ctl_list_edit;
        cb->setEditable(edit);
        cb->setMaxVisibleItems(12);
        if (edit) {
            cb->setInsertPolicy(QComboBox::NoInsert);
            cb->setEditText(title);
            auto* f = new list_edit_filter(cb);
            f->id = id;
            cb->installEventFilter(f);
            cb->lineEdit()->installEventFilter(f);
            QObject::connect(cb, &QComboBox::activated, cb, [id](int) { send(id, xp_ca_list_action); });
        } else {
            QObject::connect(cb, &QComboBox::activated, cb, [id](int) { send(id, xp_ca_list_single); });
        }
        return cb;
    }
    case xp_ctl_group_box: {
        auto* g = new QGroupBox(title, parent);
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        return g;
    }
    default: return nullptr;
    }
}

}  // namespace

// --- the table ---------------------------------------------------------------

namespace xp_detail {

control_rec* find_control(xp_id id) {
    auto it = ctl.controls.find(id);
    if (it == ctl.controls.end()) return nullptr;
    control_rec* c = it->second.get();
    if (c->dying || !c->widget || !find_window(c->win)) return nullptr;
    return c;
}

xp_id control_register(xp_id win, int type, int32_t cid, QWidget* w, const xp_rect& r, xp_id id) {
    if (id == xp_no_id) id = new_id();
    auto c = std::make_unique<control_rec>();
    c->id = id;
    c->win = win;
    c->type = type;
    c->cid = cid;
    c->widget = w;
    w->setGeometry(r.left, r.top, std::max(1, r.width()), std::max(1, r.height()));
    ctl.controls.emplace(id, std::move(c));
    return id;
}

void control_deliver(const control_rec& c, xp_event ev) {
    ev.kind = xp_e_control;
    ev.y = c.cid;
    deliver_window_event(c.win, ev);
}

QFont control_font() { return font_of(xp_no_id); }

void controls_reset() { ctl.controls.clear(); }

}  // namespace xp_detail

// --- operations --------------------------------------------------------------

namespace {
// A control that is hidden or disabled while it has the focus hands it
// back to the window (Qt would pass it on to another control, which the
// program did not ask for).
void give_focus_back(control_rec& c) {
    QWidget* w = c.widget;
    if (w->hasFocus() || w->isAncestorOf(QApplication::focusWidget()))
        if (QWidget* p = control_parent(c.win)) p->setFocus(Qt::OtherFocusReason);
}
}  // namespace


xp_id xp_ctl_create(xp_id win, const xp_ctl_desc& desc) {
    ensure_app();
    QWidget* parent = control_parent(win);
    if (!parent || desc.type < xp_ctl_push_button || desc.type > xp_ctl_group_box) return xp_no_id;
    // The id is known before the widget exists: its signals carry it.
    const xp_id id = new_id();
    QWidget* w = make_widget(desc, parent, id);
    if (!w) return xp_no_id;
    w->setFont(control_font());
    w->setEnabled(!desc.disabled);
    const xp_id got = control_register(win, desc.type, desc.cid, w, desc.rect, id);
    if (desc.type == xp_ctl_group_box) w->lower();  // behind the controls it frames
    w->setVisible(!desc.hidden);
    return got;
}

void xp_ctl_destroy(xp_id id) {
    auto it = ctl.controls.find(id);
    if (it == ctl.controls.end()) return;
    control_rec& c = *it->second;
    c.dying = true;
    if (QWidget* w = c.widget) {
        // The focus goes back to the window first, quietly: the control
        // is dying, so no focus-out reaches the program.
        give_focus_back(c);
        w->hide();
        w->setParent(nullptr);
        delete_when_safe(w);
    }
    ctl.controls.erase(it);
}

bool xp_ctl_valid(xp_id id) { return find_control(id) != nullptr; }

void xp_ctl_move(xp_id id, const xp_rect& r) {
    if (control_rec* c = find_control(id))
        c->widget->setGeometry(r.left, r.top, std::max(1, r.width()), std::max(1, r.height()));
}

xp_rect xp_ctl_get_rect(xp_id id) {
    control_rec* c = find_control(id);
    if (!c) return {};
    return rect_of(c->widget->geometry());
}

void xp_ctl_set_visible(xp_id id, bool visible) {
    control_rec* c = find_control(id);
    if (!c) return;
    if (!visible) give_focus_back(*c);
    c->widget->setVisible(visible);
}

bool xp_ctl_is_visible(xp_id id) {
    control_rec* c = find_control(id);
    return c && !c->widget->isHidden();
}

void xp_ctl_set_enabled(xp_id id, bool enabled) {
    control_rec* c = find_control(id);
    if (!c) return;
    if (!enabled) give_focus_back(*c);
    c->widget->setEnabled(enabled);
}

bool xp_ctl_is_enabled(xp_id id) {
    control_rec* c = find_control(id);
    return c && c->widget->isEnabled();
}

void xp_ctl_set_focus(xp_id id) {
    control_rec* c = find_control(id);
    if (!c) return;
    QWidget* w = c->widget;
    if (QWidget* top = w->window(); top && !top->isActiveWindow()) top->activateWindow();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->end(false);
    w->setFocus(Qt::OtherFocusReason);
}

xp_id xp_ctl_get_focus() {
    ensure_app();
    QWidget* f = QApplication::focusWidget();
    if (!f) return xp_no_id;
    for (auto& [id, c] : ctl.controls)
        if (!c->dying && c->widget && (c->widget == f || c->widget->isAncestorOf(f))) return id;
    return xp_no_id;
}

void xp_ctl_set_title(xp_id id, const std::string& title) {
    control_rec* c = find_control(id);
    if (!c) return;
    QWidget* w = c->widget;
    const QString t = to_qstring(title);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(t);
    else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(t);
    else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(t);
    else if (auto* cb = qobject_cast<QComboBox*>(w); cb && cb->isEditable()) cb->setEditText(t);
}

std::string xp_ctl_get_title(xp_id id) {
    control_rec* c = find_control(id);
    if (!c) return {};
    QWidget* w = c->widget;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return from_qstring(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(w)) return from_qstring(e->text());
    if (auto* l = qobject_cast<QLabel*>(w)) return from_qstring(l->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) return from_qstring(g->title());
    if (auto* cb = qobject_cast<QComboBox*>(w)) return from_qstring(cb->currentText());
    return {};
}

void xp_ctl_set_checked(xp_id id, bool checked) {
    if (auto* b = widget_as<QAbstractButton>(id); b && b->isCheckable()) b->setChecked(checked);
}

bool xp_ctl_is_checked(xp_id id) {
    auto* b = widget_as<QAbstractButton>(id);
    return b && b->isChecked();
}

void xp_ctl_check_radio(const std::vector<xp_id>& group, xp_id which) {
    for (xp_id m : group)
        if (m != which) xp_ctl_set_checked(m, false);
    xp_ctl_set_checked(which, true);
}

void xp_ctl_set_scroll(xp_id id, int32_t min, int32_t max, int32_t proportion, int32_t single, int32_t page) {
    if (auto* bar = widget_as<QScrollBar>(id)) apply_scroll(static_cast<scroll_bar*>(bar), min, max, proportion, single, page);
}

void xp_ctl_set_scroll_pos(xp_id id, int32_t pos) {
    auto* bar = widget_as<QScrollBar>(id);
    if (!bar) return;
    const QSignalBlocker b(bar);
    bar->setValue(pos);  // Qt clamps into the range
}

int32_t xp_ctl_get_scroll_pos(xp_id id) {
    auto* bar = widget_as<QScrollBar>(id);
    return bar ? bar->sliderPosition() : 0;
}

void xp_ctl_set_text_selection(xp_id id, int start, int end) {
    auto* e = widget_as<QLineEdit>(id);
    if (!e) return;
    const int n = int(e->text().size());
    start = std::clamp(start, 0, n);
    end = std::clamp(end, 0, n);
    if (end < start) std::swap(start, end);
    e->setSelection(start, end - start);
}

void xp_ctl_set_exit_keys(xp_id id, const std::vector<int32_t>& keys) {
    if (control_rec* c = find_control(id)) c->exit_keys = keys;
}

void xp_ctl_list_set(xp_id id, const std::vector<std::string>& items) {
    control_rec* c = find_control(id);
    if (!c) return;
    QStringList l;
    l.reserve(qsizetype(items.size()));
    for (const std::string& s : items) l.push_back(to_qstring(s));
    if (auto* v = qobject_cast<QListView*>(c->widget.data())) {
        model_of(v)->setStringList(l);  // one reset, not a repaint per row
    } else if (auto* cb = qobject_cast<QComboBox*>(c->widget.data())) {
        const QSignalBlocker b(cb);
        const QString text = cb->currentText();
        cb->clear();
        cb->addItems(l);
        if (cb->isEditable()) cb->setEditText(text);
        else cb->setCurrentIndex(-1);
    }
}

std::vector<std::string> xp_ctl_list_items(xp_id id) {
    std::vector<std::string> out;
    control_rec* c = find_control(id);
    if (!c) return out;
    if (auto* v = qobject_cast<QListView*>(c->widget.data())) {
        for (const QString& s : model_of(v)->stringList()) out.push_back(from_qstring(s));
    } else if (auto* cb = qobject_cast<QComboBox*>(c->widget.data())) {
        for (int i = 0; i < cb->count(); i++) out.push_back(from_qstring(cb->itemText(i)));
    }
    return out;
}

void xp_ctl_list_select(xp_id id, int n, bool select) {
    control_rec* c = find_control(id);
    if (!c) return;
    if (auto* v = qobject_cast<QListView*>(c->widget.data())) {
        const QModelIndex ix = v->model()->index(n, 0);
        if (!ix.isValid()) return;
        auto flags = select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
        if (select && v->selectionMode() == QAbstractItemView::SingleSelection)
            flags = QItemSelectionModel::ClearAndSelect;
        v->selectionModel()->select(ix, flags);
        if (select) {
            v->selectionModel()->setCurrentIndex(ix, QItemSelectionModel::NoUpdate);
            v->scrollTo(ix);
        }
    } else if (auto* cb = qobject_cast<QComboBox*>(c->widget.data())) {
        if (n < 0 || n >= cb->count() || !select) return;
        const QSignalBlocker b(cb);
        cb->setCurrentIndex(n);
    }
}

std::vector<int> xp_ctl_list_selected(xp_id id) {
    std::vector<int> out;
    control_rec* c = find_control(id);
    if (!c) return out;
    if (auto* v = qobject_cast<QListView*>(c->widget.data())) {
        for (const QModelIndex& ix : v->selectionModel()->selectedRows()) out.push_back(ix.row());
        std::sort(out.begin(), out.end());
    } else if (auto* cb = qobject_cast<QComboBox*>(c->widget.data())) {
        if (cb->currentIndex() >= 0 && (!cb->isEditable() || cb->currentText() == cb->itemText(cb->currentIndex())))
            out.push_back(cb->currentIndex());
    }
    return out;
}

void xp_ctl_paint_over(xp_id win, xp_id onto) {
    drawable* d = find_drawable(onto);
    if (!d || !find_window(win)) return;
    settle(*d);
    QPainter p(&d->img);
    std::vector<control_rec*> mine;
    for (auto& [id, c] : ctl.controls)
        if (c->win == win && find_control(id) && !c->widget->isHidden()) mine.push_back(c.get());
    // In the widgets' stacking order, lowest first, as the screen shows them.
    QWidget* parent = control_parent(win);
    const QObjectList& order = parent->children();
    std::sort(mine.begin(), mine.end(), [&](control_rec* a, control_rec* b) {
        return order.indexOf(a->widget.data()) < order.indexOf(b->widget.data());
    });
    for (control_rec* c : mine) {
        QWidget* w = c->widget;
        if (!w->testAttribute(Qt::WA_WState_Polished)) w->ensurePolished();
        w->render(&p, w->pos(), QRegion(), QWidget::DrawChildren);
    }
}

// --- test interface ----------------------------------------------------------

namespace {

void post(QWidget* to, QEvent* e) {
    ensure_app();
    QCoreApplication::postEvent(to, e);
}

QPoint centre_of(QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); }

void post_click(QWidget* w, QPoint at, bool dbl) {
    const QPointF local(at), global(w->mapToGlobal(at));
    auto ev = [&](QEvent::Type t) {
        return new QMouseEvent(t, local, global, Qt::LeftButton,
                               t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    };
    post(w, ev(QEvent::MouseButtonPress));
    post(w, ev(QEvent::MouseButtonRelease));
    if (dbl) {
        post(w, ev(QEvent::MouseButtonDblClick));
        post(w, ev(QEvent::MouseButtonRelease));
    }
}

// Where keys to a control go: the widget that takes them.
QWidget* key_target(control_rec& c) {
    if (auto* cb = qobject_cast<QComboBox*>(c.widget.data()); cb && cb->lineEdit()) return cb->lineEdit();
    return c.widget;
}

void post_key(control_rec& c, int key, bool shift, bool control) {
    QWidget* to = key_target(c);
    int qk = 0;
    QString text;
    switch (key) {
    case 8: qk = Qt::Key_Backspace; break;
    case 9: qk = shift ? Qt::Key_Backtab : Qt::Key_Tab; break;
    case 13: qk = Qt::Key_Return; text = "\r"; break;
    case 27: qk = Qt::Key_Escape; break;
    case xp_key_up: qk = Qt::Key_Up; break;
    case xp_key_down: qk = Qt::Key_Down; break;
    case xp_key_left: qk = Qt::Key_Left; break;
    case xp_key_right: qk = Qt::Key_Right; break;
    case xp_key_home: qk = Qt::Key_Home; break;
    case xp_key_end: qk = Qt::Key_End; break;
    case xp_key_delete: qk = Qt::Key_Delete; break;
    default:
        if (key >= 32 && key < 256) {
            text = QString(QChar(char16_t(key)));
            const QChar u = text.at(0).toUpper();
            qk = u.unicode() < 128 ? int(u.unicode()) : int(Qt::Key_unknown);
        }
        break;
    }
    Qt::KeyboardModifiers m;
    if (shift) m |= Qt::ShiftModifier;
    if (control) m |= Qt::ControlModifier;
    post(to, new QKeyEvent(QEvent::KeyPress, qk, m, text));
    post(to, new QKeyEvent(QEvent::KeyRelease, qk, m, text));
}

}  // namespace

void xp_test_ctl_click(xp_id id) {
    control_rec* c = find_control(id);
    if (!c) return;
    post_click(c->widget, centre_of(c->widget), false);
}

void xp_test_ctl_key(xp_id id, int key, bool shift, bool control) {
    control_rec* c = find_control(id);
    if (!c) return;
    QPointer<QWidget> w = c->widget;
    xp_id win = c->win;
    // The focus first, as the user's click into the field would give it.
    QMetaObject::invokeMethod(
        w, [w, id] { if (w && !w->hasFocus() && xp_ctl_get_focus() != id) xp_ctl_set_focus(id); },
        Qt::QueuedConnection);
    (void)win;
    post_key(*c, key, shift, control);
}

void xp_test_ctl_type(xp_id id, const std::string& text) {
    for (unsigned char ch : text) xp_test_ctl_key(id, ch);
}

void xp_test_ctl_scroll(xp_id id, int part, int32_t thumb) {
    control_rec* c = find_control(id);
    if (!c) return;
    QPointer<QWidget> w = c->widget;
    QMetaObject::invokeMethod(
        w,
        [w, part, thumb] {
            auto* bar = qobject_cast<QScrollBar*>(w.data());
            if (!bar) return;
            test_scroll_action(bar, part, thumb, [w] { return !w.isNull(); });
        },
        Qt::QueuedConnection);
}

void xp_test_ctl_list(xp_id id, int n, bool double_click) {
    control_rec* c = find_control(id);
    if (!c) return;
    QPointer<QWidget> w = c->widget;
    if (auto* v = qobject_cast<QListView*>(c->widget.data())) {
        const QModelIndex ix = v->model()->index(n, 0);
        if (!ix.isValid()) return;
        v->scrollTo(ix);
        post_click(v->viewport(), v->visualRect(ix).center(), double_click);
        return;
    }
    // A drop-down choice: what the popup's click does, without the popup.
    QMetaObject::invokeMethod(
        w,
        [w, n] {
            auto* cb = qobject_cast<QComboBox*>(w.data());
            if (!cb || n < 0 || n >= cb->count()) return;
            cb->setCurrentIndex(n);
            emit cb->activated(n);
        },
        Qt::QueuedConnection);
}

void xp_test_ctl_focus_window(xp_id win) {
    QPointer<QWidget> p = control_parent(win);
    if (!p) return;
    QMetaObject::invokeMethod(
        p, [p] { if (p) p->setFocus(Qt::MouseFocusReason); }, Qt::QueuedConnection);
}
