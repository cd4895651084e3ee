// Menu bars of windows: QMenuBar with QMenus to any depth, built from the
// run-time's tree; choosing an item delivers a command event (13).
#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>

#include <unordered_map>

#include "window/toolkit/qt_app.h"
#include "window/toolkit/tables.h"
#include "window/toolkit/xp_menus.h"

using namespace xp_detail;

namespace {

// The actions of each window's bar by tag (titles included), rebuilt with
// the bar. QPointer: Qt may delete an action with its menu first.
std::unordered_map<xp_id, std::unordered_map<int32_t, QPointer<QAction>>> bar_actions;

QKeySequence shortcut_of(int mkey) {
    if (mkey >= xp_key_f2 && mkey <= xp_key_f2 + 7) return QKeySequence(Qt::Key_F2 + (mkey - xp_key_f2));
    if (mkey == xp_key_f11) return QKeySequence(Qt::Key_F11);
    if (mkey == xp_key_f12) return QKeySequence(Qt::Key_F12);
    if (mkey > 32 && mkey < 127) {
        int c = mkey >= 'a' && mkey <= 'z' ? mkey - 'a' + 'A' : mkey;
        return QKeySequence(Qt::CTRL | Qt::Key(c));
    }
    return QKeySequence();
}

// The check mark shows only on a checked item, and a choice never changes
// it: the program sets it.
void show_state(QAction* a, const xp_menu_item& it) {
    a->setText(to_qstring(it.text));
    a->setEnabled(it.enabled);
    a->setCheckable(it.checked);
    a->setChecked(it.checked);
    a->setProperty("yb_checked", it.checked);
}

void connect_choice(QAction* a, xp_id win, int32_t tag) {
    QObject::connect(a, &QAction::triggered, a, [a, win, tag](bool) {
        // Qt toggles a checkable action on a choice; the run-time's state wins.
        const bool c = a->property("yb_checked").toBool();
        if (a->isChecked() != c) a->setChecked(c);
        xp_event ev;
        ev.kind = xp_e_command;
        ev.y = tag;
        const Qt::KeyboardModifiers m = QGuiApplication::keyboardModifiers();
        ev.shift = m & Qt::ShiftModifier;
        ev.control = m & Qt::ControlModifier;
        deliver_window_event(win, ev);
    });
}

// Fills `menu` with the items, depth first through an explicit stack (a
// tree may be thousands of levels deep).
void fill(QMenu* top, const std::vector<xp_menu_item>& items, xp_id win,
          std::unordered_map<int32_t, QPointer<QAction>>& by_tag) {
    struct job { QMenu* menu; const std::vector<xp_menu_item>* items; };
    std::vector<job> todo{{top, &items}};
    while (!todo.empty()) {
        job j = todo.back();
        todo.pop_back();
        for (const xp_menu_item& it : *j.items) {
            if (it.separator) {
                j.menu->addSeparator();
                continue;
            }
            QAction* a;
            if (!it.children.empty()) {
                QMenu* sub = new QMenu(to_qstring(it.text), j.menu);
                a = sub->menuAction();
                j.menu->addMenu(sub);
                todo.push_back({sub, &it.children});
            } else {
                a = j.menu->addAction(QString());
                connect_choice(a, win, it.tag);
                if (QKeySequence k = shortcut_of(it.mkey); !k.isEmpty()) a->setShortcut(k);
            }
            show_state(a, it);
            by_tag[it.tag] = a;
        }
    }
}

QAction* action_of(xp_id win, int32_t tag) {
    auto w = bar_actions.find(win);
    if (w == bar_actions.end()) return nullptr;
    auto a = w->second.find(tag);
    return a == w->second.end() ? nullptr : a->second.data();
}

}  // namespace

bool xp_menu_bar_set(xp_id win, const std::vector<xp_menu_item>& titles) {
    drawable* d = find_window(win);
    if (!d || !d->win->menu_room) return false;
    ensure_app();
    make_menu_bar(*d);
    // Forget the bars of windows that are gone.
    for (auto it = bar_actions.begin(); it != bar_actions.end();)
        it = find_window(it->first) ? std::next(it) : bar_actions.erase(it);
    QMenuBar* bar = d->win->menu_bar;
    for (QAction* a : bar->actions()) {
        bar->removeAction(a);
        if (QMenu* m = a->menu()) delete_when_safe(m);
        else delete_when_safe(a);
    }
    auto& by_tag = bar_actions[win];
    by_tag.clear();
    for (const xp_menu_item& t : titles) {
        QAction* a;
        if (t.children.empty()) {
            // A title without items is chosen itself.
            a = new QAction(bar);
            bar->addAction(a);
            connect_choice(a, win, t.tag);
        } else {
            QMenu* m = new QMenu(to_qstring(t.text), bar);
            bar->addMenu(m);
            a = m->menuAction();
            fill(m, t.children, win, by_tag);
        }
        show_state(a, t);
        a->setCheckable(false);   // a bar title never shows a check mark
        a->setProperty("yb_title", true);
        by_tag[t.tag] = a;
    }
    // The bar takes its room from the client area, or gives it back.
    layout_window(*d);
    after_layout(win, false);
    return find_window(win) != nullptr;
}

bool xp_menu_item_update(xp_id win, const xp_menu_item& item) {
    QAction* a = action_of(win, item.tag);
    if (!a) return false;
    show_state(a, item);
    if (a->property("yb_title").toBool()) a->setCheckable(false);
    return true;
}

bool xp_test_menu_view(xp_id win, int32_t tag, xp_menu_view& out) {
    QAction* a = action_of(win, tag);
    if (!a) return false;
    out.text = from_qstring(a->text());
    out.shortcut = from_qstring(a->shortcut().toString(QKeySequence::PortableText));
    out.enabled = a->isEnabled();
    out.checked = a->isCheckable() && a->isChecked();
    out.submenu = a->menu() != nullptr;
    out.children = a->menu() ? int(a->menu()->actions().size()) : 0;
    return true;
}

int xp_test_menu_titles(xp_id win) {
    drawable* d = find_window(win);
    if (!d || !d->win->menu_bar) return 0;
    return int(d->win->menu_bar->actions().size());
}

bool xp_test_menu_choose(xp_id win, int32_t tag) {
    QAction* a = action_of(win, tag);
    if (!a) return false;
    // Posted, as a click arrives: the event comes with the next pump.
    QMetaObject::invokeMethod(a, [a] { a->activate(QAction::Trigger); }, Qt::QueuedConnection);
    return true;
}
