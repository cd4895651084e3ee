// The dialogs of xp_dialogs.h: the message and list dialogs laid out here
// from plain widgets, Qt's file and font dialogs.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "window/toolkit/qt_app.h"
#include "window/toolkit/tables.h"
#include "window/toolkit/xp_dialogs.h"
#include "window/toolkit/xp_keys.h"

using namespace xp_detail;

namespace {

struct dialog_state {
    xp_dialog_answer_fn built_hook;
    xp_file_answer_fn file_hook;
    xp_font_answer_fn font_hook;
    int open = 0;
};
dialog_state dlgs;

struct open_scope {
    open_scope() { ++dlgs.open; }
    ~open_scope() { --dlgs.open; }
    open_scope(const open_scope&) = delete;
    open_scope& operator=(const open_scope&) = delete;
};

constexpr int edit_max = 1024;

QRect qrect(int l, int t, int r, int b) { return QRect(l, t, std::max(0, r - l), std::max(0, b - t)); }

// A nested dialog opens above the one that waits below it; the first is a
// top-level window of its own.
QWidget* dialog_parent() { return QApplication::activeModalWidget(); }

// Headless: nobody can answer, so the run's standard error says what the
// dialog was and what it took.
void headless_line(const char* what, const std::string& title, const std::string& answer) {
    std::fprintf(stderr, "%s \"%s\": no display, answered %s\n", what, title.c_str(), answer.c_str());
    std::fflush(stderr);
}

QFont qfont_of(const xp_dlg_font& f) {
    xp_id id = xp_font_create();
    xp_font_set_family(id, f.family);
    xp_font_set_size(id, f.size);
    xp_font_set_style(id, f.style);
    QFont q = font_of(id);
    xp_font_destroy(id);
    return q;
}

// Greedy word wrap of one message line to `width` pixels, adding to
// `out` until it holds `max_lines` (what the screen can show; the rest of
// a very long message would only make the dialog taller than the screen).
// A word wider than the line is broken between characters. An empty line
// stays a line.
void wrap_line(const QFontMetrics& fm, const QString& line, int width, int max_lines, QStringList& out) {
    auto fits = [&](QStringView s) { return fm.horizontalAdvance(s.toString()) <= width; };
    QString cur;
    qsizetype at = 0;
    const qsizetype n = line.size();
    bool any = false;
    while (at <= n && out.size() < max_lines) {
        qsizetype end = line.indexOf(QLatin1Char(' '), at);
        if (end < 0) end = n;
        QStringView word = QStringView(line).mid(at, end - at);
        at = end + 1;
        QString trial = cur.isEmpty() ? word.toString() : cur + QLatin1Char(' ') + word.toString();
        if (fits(trial)) {
            cur = trial;
            continue;
        }
        if (!cur.isEmpty()) {
            out << cur;
            any = true;
        }
        cur.clear();
        // Break the word: each piece as many characters as fit (at least one).
        qsizetype from = 0;
        while (from < word.size() && out.size() < max_lines) {
            qsizetype k = 1;
            while (from + k < word.size() && fits(word.mid(from, k + 1))) ++k;
            if (from + k >= word.size()) {
                cur = word.mid(from).toString();
                break;
            }
            out << word.mid(from, k).toString();
            any = true;
            from += k;
        }
    }
    if ((!cur.isEmpty() || !any) && out.size() < max_lines) out << cur;
}

Qt::Alignment alignment(int justify) {
    switch (justify) {
    case 1: return Qt::AlignHCenter | Qt::AlignVCenter;
    case 2: return Qt::AlignRight | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// The widgets of a built dialog, kept for the hook and for reading back.
struct built_widgets {
    std::vector<QPushButton*> buttons;
    std::vector<QLabel*> lines, prompts;
    std::vector<QLineEdit*> edits;
    QListWidget* list = nullptr;
    QWidget* focus = nullptr;
    int double_clicked = -1;
    int message_justify = 0;
    int metric = 0, caption = 0;
};

// The caption height the layout measures in; where the platform draws no
// captions (the headless screen) the system font's line height with the
// room a caption leaves around it, so a dialog still has its proportions.
int caption_height() {
    const int c = int(xp_get_attr(xp_attr_title_height));
    if (c > 0) return c;
    return QFontMetrics(font_of(xp_no_id)).height() + 6;
}

void lay_out(QDialog& dlg, const xp_built_dialog& d, built_widgets& w) {
    int sw, sh;
    xp_screen_size(sw, sh);
    const int u = std::max(1, d.metric_w);
    const int M = 2 * u, B = 9 * u;
    const int C = caption_height();
    w.metric = u;
    w.caption = C;

    // Width, then the message lines wrapped to the message area.
    int W;
    if (d.right == -1) {
        const int limit = d.left == -1 ? sw - 10 : sw - d.left - 10;
        W = 60 * u < limit ? 60 * u : limit;
    } else {
        W = d.right - d.left + 1;
    }
    W = std::max(W, 1);
    int area = W - 2 * M;
    if (d.max_length > 0) area = std::min(d.max_length, area);
    QFont mfont = d.has_font ? qfont_of(d.font) : font_of(xp_no_id);
    const QFontMetrics fm(mfont);
    QStringList lines;
    const int max_lines = std::max(1, (sh - 4 * C - 3) / C);
    for (const std::string& m : d.message) wrap_line(fm, to_qstring(m), std::max(area, 1), max_lines, lines);
    const int n = int(lines.size());

    // Height: message, then (message dialog) the fields, or (list dialog)
    // the list, then the button row.
    const int k = d.list ? 0 : int(std::max(d.prompts.size(), d.texts.size()));
    const int list_rows = std::clamp(int(d.items.size()), 3, 10);
    const int list_h = list_rows * C + 4;
    int H;
    if (d.bottom == -1) {
        if (d.list)
            H = n * C + 2 * C + list_h + C + (C + 3) + C;
        else if (k > 0)
            H = k * (C + 5) + 3 * C + n * C + (C + 3) + 2 * C;
        else
            H = 3 * C + n * C + (C + 3);
    } else {
        H = d.bottom - d.top + 1;
    }
    H = std::max(H, 1);

    // Position: centred over the owner's client area unless given.
    int left = d.left, top = d.top;
    if (d.right == -1 && d.left == -1) {
        left = d.owner.left + (d.owner.width() / 2 - W / 2);
        if (left < 11) left = 10;
    }
    if (d.bottom == -1 && d.top == -1) {
        top = d.owner.top + (d.owner.height() / 2 - H / 2);
        if (top < 11) top = 10;
    }
    dlg.setFixedSize(W, H);
    dlg.setGeometry(left, top, W, H);

    w.message_justify = d.message_justify;
    for (int i = 0; i < n; ++i) {
        auto* l = new QLabel(&dlg);
        l->setTextFormat(Qt::PlainText);
        l->setFont(mfont);
        l->setAlignment(alignment(d.message_justify));
        l->setText(lines[i]);
        l->setGeometry(qrect(M, i * C + C, W - M, (i + 1) * C + C));
        w.lines.push_back(l);
    }

    const int b = int(std::min<size_t>(d.buttons.size(), 4));
    int x0;
    if (d.button_justify == 0) x0 = M;
    else if (d.button_justify == 2) x0 = W - b * (M + B);
    else x0 = W / 2 - (b * B + (b - 1) * M) / 2;
    for (int j = 1; j <= b; ++j) {
        auto* p = new QPushButton(to_qstring(d.buttons[size_t(j - 1)]), &dlg);
        const int x = (j - 1) * (B + M) + x0;
        p->setGeometry(qrect(x, H - C - (C + 3), x + B, H - C));
        p->setAutoDefault(false);
        if (j == d.default_button) {
            p->setDefault(true);
            w.focus = p;
        }
        QObject::connect(p, &QPushButton::clicked, &dlg, [&dlg, j] { dlg.done(j); });
        w.buttons.push_back(p);
    }

    if (d.list) {
        w.list = new QListWidget(&dlg);
        w.list->setGeometry(qrect(M, n * C + 2 * C, W - M, n * C + 2 * C + list_h));
        w.list->setSelectionMode(d.multiple ? QAbstractItemView::ExtendedSelection
                                            : QAbstractItemView::SingleSelection);
        for (const std::string& it : d.items) w.list->addItem(to_qstring(it));
        for (int s : d.selected)
            if (s >= 0 && s < w.list->count()) {
                w.list->item(s)->setSelected(true);
                if (!d.multiple) w.list->setCurrentRow(s);
            }
        QObject::connect(w.list, &QListWidget::itemDoubleClicked, &dlg, [&dlg, &w](QListWidgetItem* it) {
            w.double_clicked = w.list->row(it);
            dlg.done(0);
        });
    } else {
        for (size_t p = 0; p < d.prompts.size(); ++p) {
            auto* l = new QLabel(&dlg);
            l->setTextFormat(Qt::PlainText);
            l->setText(to_qstring(d.prompts[p]));
            const int y = int(p) * (C + 5) + n * C + 2 + 2 * C;
            l->setGeometry(qrect(M, y, W / 4, y + C));
            w.prompts.push_back(l);
        }
        for (size_t e = 0; e < d.texts.size(); ++e) {
            auto* f = new QLineEdit(&dlg);
            f->setMaxLength(edit_max);
            f->setText(to_qstring(d.texts[e].substr(0, edit_max)));
            const int y = n * C + 2 * C + int(e) * (C + 5);
            f->setGeometry(qrect(W / 4 + M, y, W - M, y + C + 5));
            w.edits.push_back(f);
        }
        if (!w.edits.empty()) {
            w.focus = w.edits.front();
            w.edits.front()->selectAll();
        }
    }
    if (d.list && !w.focus) w.focus = w.list;
}

xp_dialog_view view_of(const QDialog& dlg, const built_widgets& w, const xp_built_dialog& d) {
    xp_dialog_view v;
    v.title = from_qstring(dlg.windowTitle());
    v.dialog = rect_of(dlg.geometry());
    v.modal = dlg.isModal();
    v.timeout_ms = d.timeout_ms;
    v.metric = w.metric;
    v.caption = w.caption;
    if (!w.lines.empty()) {
        v.font_family = from_qstring(w.lines.front()->font().family());
        v.font_size = w.lines.front()->font().pixelSize();
    }
    for (QLabel* l : w.lines) {
        xp_dialog_control c;
        c.text = from_qstring(l->text());
        c.rect = rect_of(l->geometry());
        c.align = w.message_justify == 1 || w.message_justify == 2 ? w.message_justify : 0;
        v.controls.push_back(c);
    }
    for (size_t j = 0; j < w.buttons.size(); ++j) {
        xp_dialog_control c;
        c.id = int(j) + 1;
        c.type = xp_ctl::button;
        c.text = from_qstring(w.buttons[j]->text());
        c.rect = rect_of(w.buttons[j]->geometry());
        c.is_default = w.buttons[j]->isDefault();
        if (w.focus == w.buttons[j]) v.focus = c.id;
        v.controls.push_back(c);
    }
    for (QLabel* l : w.prompts) {
        xp_dialog_control c;
        c.text = from_qstring(l->text());
        c.rect = rect_of(l->geometry());
        v.controls.push_back(c);
    }
    for (size_t e = 0; e < w.edits.size(); ++e) {
        xp_dialog_control c;
        c.id = xp_dlg_first_edit_id + int(e);
        c.type = xp_ctl::edit;
        c.text = from_qstring(w.edits[e]->text());
        c.rect = rect_of(w.edits[e]->geometry());
        if (w.focus == w.edits[e]) {
            v.focus = c.id;
            v.text_selected = w.edits[e]->selectedText() == w.edits[e]->text();
        }
        v.controls.push_back(c);
    }
    if (w.list) {
        xp_dialog_control c;
        c.id = xp_dlg_list_id;
        c.type = xp_ctl::list;
        c.rect = rect_of(w.list->geometry());
        c.multiple = w.list->selectionMode() != QAbstractItemView::SingleSelection;
        for (int i = 0; i < w.list->count(); ++i) {
            c.items.push_back(from_qstring(w.list->item(i)->text()));
            if (w.list->item(i)->isSelected()) c.selected.push_back(i);
        }
        if (w.focus == w.list) v.focus = c.id;
        v.controls.push_back(c);
    }
    return v;
}

// What the hook's user did, done to the widgets; returns the button.
int apply(const xp_dialog_action& a, const xp_built_dialog& d, built_widgets& w) {
    for (const auto& [id, text] : a.edits) {
        const size_t e = size_t(id - xp_dlg_first_edit_id);
        if (id >= xp_dlg_first_edit_id && e < w.edits.size()) w.edits[e]->setText(to_qstring(text));
    }
    if (w.list && a.set_selection) {
        w.list->clearSelection();
        for (int s : a.select)
            if (s >= 0 && s < w.list->count()) {
                if (d.multiple) w.list->item(s)->setSelected(true);
                else w.list->setCurrentRow(s);
            }
    }
    switch (a.how) {
    case xp_dialog_action::press:
        return a.button >= 1 && size_t(a.button) <= w.buttons.size() ? a.button : 0;
    case xp_dialog_action::double_click:
        if (w.list && a.item >= 0 && a.item < w.list->count()) {
            w.list->clearSelection();
            w.list->setCurrentRow(a.item);
            w.list->item(a.item)->setSelected(true);
            w.double_clicked = a.item;
        }
        return 0;
    default:
        return 0;
    }
}

xp_built_answer read_back(const built_widgets& w, int button) {
    xp_built_answer r;
    r.button = button;
    for (QLineEdit* f : w.edits) r.texts.push_back(from_qstring(f->text().left(edit_max)));
    if (w.list) {
        if (w.double_clicked >= 0) {
            r.chosen.push_back(w.double_clicked);
        } else {
            for (int i = 0; i < w.list->count(); ++i)
                if (w.list->item(i)->isSelected()) r.chosen.push_back(i);
        }
    }
    return r;
}

}  // namespace

void xp_set_dialog_answer_hook(xp_dialog_answer_fn hook) { dlgs.built_hook = std::move(hook); }
void xp_set_file_answer_hook(xp_file_answer_fn hook) { dlgs.file_hook = std::move(hook); }
void xp_set_font_answer_hook(xp_font_answer_fn hook) { dlgs.font_hook = std::move(hook); }
int xp_dialogs_open() { return dlgs.open; }

void xp_dialogs_reset() {
    dlgs.built_hook = nullptr;
    dlgs.file_hook = nullptr;
    dlgs.font_hook = nullptr;
    xp_set_key_translation(false);
}

xp_built_answer xp_dialog_built(const xp_built_dialog& d) {
    ensure_app();
    open_scope scope;
    // Copied: a nested dialog's hook may replace the hook that runs now.
    xp_dialog_answer_fn hook = dlgs.built_hook;
    // Headless too it is built: the default answer then carries the texts
    // and the list selection exactly as the dialog opened with them.
    const bool headless = !hook && xp_headless();
    QDialog dlg(dialog_parent(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                     Qt::MSWindowsFixedSizeDialogHint);
    dlg.setWindowTitle(to_qstring(d.title));
    dlg.setModal(true);
    built_widgets w;
    lay_out(dlg, d, w);

    if (hook) {
        xp_dialog_action a = hook(view_of(dlg, w, d));
        return read_back(w, apply(a, d, w));
    }
    if (headless) {
        const int b = d.default_button >= 1 && size_t(d.default_button) <= w.buttons.size()
                          ? d.default_button : 0;
        std::string what = b ? "button " + std::to_string(b) + " \"" + d.buttons[size_t(b - 1)] + "\""
                             : std::string("the default");
        headless_line(d.list ? "list dialog" : "dialog", d.title, what);
        return read_back(w, 0);
    }
    if (w.focus) {
        QWidget* f = w.focus;
        QTimer::singleShot(0, f, [f] { f->setFocus(Qt::OtherFocusReason); });
    }
    if (d.timeout_ms > 0) QTimer::singleShot(d.timeout_ms, &dlg, [&dlg] { dlg.done(0); });
    const int r = dlg.exec();
    return read_back(w, r >= 1 && r <= 4 ? r : 0);
}

// --- file dialogs -------------------------------------------------------------------

namespace {

// File names are the file system's bytes, not Latin-1 text: a program
// that gets them back opens the very file chosen.
std::string path_bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

QStringList filter_texts(const std::vector<xp_file_filter>& filters) {
    QStringList out;
    for (const xp_file_filter& f : filters) {
        QStringList pats;
        for (const std::string& p : f.patterns) pats << to_qstring(p);
        out << to_qstring(f.name) + QStringLiteral(" (") + pats.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    if (out.isEmpty()) out << QStringLiteral("All files (*)");
    return out;
}

// Qt's file dialog that asks the program's check before it lets a choice
// go, and that carries the extra buttons.
class checked_file_dialog : public QFileDialog {
  public:
    const xp_file_dialog* req = nullptr;
    int extra_pressed = 0;
    std::vector<QPushButton*> extra_buttons;

    using QFileDialog::QFileDialog;

    // The refusal text for the files chosen now, or "".
    QString refusal(const QStringList& files) const {
        if (!req || !req->check) return QString();
        for (const QString& f : files) {
            std::string why = req->check(path_bytes(f));
            if (!why.empty()) return QFileInfo(f).fileName() + QStringLiteral(": ") + to_qstring(why);
        }
        return QString();
    }

    void accept() override {
        const QString why = refusal(selectedFiles());
        if (!why.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), why);
            return;
        }
        QFileDialog::accept();
    }

    void add_extra_buttons() {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        auto* box = new QDialogButtonBox(Qt::Horizontal, this);
        for (size_t k = 0; k < 4; ++k) {
            // A button without a label is not there.
            const std::string label = k < req->extra.size() ? req->extra[k] : std::string();
            if (label.empty()) continue;
            auto* b = box->addButton(to_qstring(label), QDialogButtonBox::ActionRole);
            extra_buttons.push_back(b);
            const int n = int(k) + 1;
            QObject::connect(b, &QPushButton::clicked, this, [this, n] { press_extra(n); });
        }
        if (grid) grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
    }

    void press_extra(int n) {
        const bool cancels = size_t(n - 1) < req->cancels.size() && req->cancels[size_t(n - 1)];
        if (!cancels) {
            const QString why = refusal(selectedFiles());
            if (!why.isEmpty()) {
                QMessageBox::warning(this, windowTitle(), why);
                return;
            }
        }
        extra_pressed = n;
        done(cancels ? QDialog::Rejected : QDialog::Accepted);
    }
};

void set_up(checked_file_dialog& dlg, const xp_file_dialog& d) {
    dlg.req = &d;
    const bool save = d.kind == xp_file_kind::save;
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile
                         : d.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // The extra buttons need Qt's own dialog; so do the Xvfb tests.
    if (d.kind == xp_file_kind::open_extra || xp_headless() || dlgs.file_hook)
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::ReadOnly, false);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
    // The programs were written for a file system that ignores case (set
    // before the patterns, which are compiled with the filter's case rule).
    dlg.setFilter(dlg.filter() & ~QDir::CaseSensitive);
    dlg.setNameFilters(filter_texts(d.filters));
    if (!d.title.empty()) dlg.setWindowTitle(to_qstring(d.title));
    if (!d.directory.empty()) dlg.setDirectory(QFile::decodeName(d.directory.c_str()));
    if (!d.name.empty()) dlg.selectFile(QFile::decodeName(d.name.c_str()));
    if (d.kind == xp_file_kind::open_extra) dlg.add_extra_buttons();
}

xp_file_view file_view_of(const checked_file_dialog& dlg, const xp_file_dialog& d) {
    xp_file_view v;
    v.kind = d.kind;
    v.title = from_qstring(dlg.windowTitle());
    for (const QString& f : dlg.nameFilters()) v.filters.push_back(from_qstring(f));
    v.directory = path_bytes(dlg.directory().absolutePath());
    v.name = d.name;
    v.multiple = dlg.fileMode() == QFileDialog::ExistingFiles;
    v.confirm_overwrite = dlg.acceptMode() == QFileDialog::AcceptSave &&
                          !dlg.testOption(QFileDialog::DontConfirmOverwrite);
    v.read_only_box = dlg.testOption(QFileDialog::ReadOnly);
    v.must_exist = dlg.fileMode() == QFileDialog::ExistingFile || dlg.fileMode() == QFileDialog::ExistingFiles;
    for (QPushButton* b : dlg.extra_buttons) v.extra.push_back(from_qstring(b->text()));
    return v;
}

// The hook's answer, checked as the dialog checks a user's: names are
// taken relative to the dialog's directory; an open dialog takes only
// files that exist; a refused choice asks the hook again.
xp_file_answer hook_answer(checked_file_dialog& dlg, const xp_file_dialog& d, const xp_file_answer_fn& hook) {
    xp_file_view v = file_view_of(dlg, d);
    for (int round = 0; round < 20; ++round) {
        xp_file_action a = hook(v);
        xp_file_answer r;
        const bool extra = a.how == xp_file_action::extra && a.button >= 1 && a.button <= 4 &&
                           size_t(a.button) <= d.extra.size() && !d.extra[size_t(a.button - 1)].empty() &&
                           d.kind == xp_file_kind::open_extra;
        const bool cancels = extra && size_t(a.button - 1) < d.cancels.size() && d.cancels[size_t(a.button - 1)];
        if (extra) r.extra = a.button;
        if (a.how == xp_file_action::cancel || a.how == xp_file_action::close || cancels ||
            (a.how == xp_file_action::extra && !extra))
            return r;
        QStringList files;
        for (const std::string& n : a.names) {
            QFileInfo fi(dlg.directory(), QFile::decodeName(n.c_str()));
            files << QDir::cleanPath(fi.absoluteFilePath());
        }
        if (!v.multiple && files.size() > 1) files = files.mid(0, 1);
        QString why;
        if (files.isEmpty()) why = QStringLiteral("no file chosen");
        if (why.isEmpty() && v.must_exist)
            for (const QString& f : files)
                if (!QFileInfo(f).isFile()) {
                    why = QFileInfo(f).fileName() + QStringLiteral(": file not found");
                    break;
                }
        if (why.isEmpty()) why = dlg.refusal(files);
        if (why.isEmpty()) {
            r.result = 1;
            for (const QString& f : files) r.files.push_back(path_bytes(f));
            return r;
        }
        v.refused = from_qstring(why);
    }
    return {};
}

}  // namespace

xp_file_answer xp_dialog_file(const xp_file_dialog& d) {
    ensure_app();
    open_scope scope;
    xp_file_answer_fn hook = dlgs.file_hook;
    const char* what = d.kind == xp_file_kind::save ? "file save dialog" : "file open dialog";
    if (!hook && xp_headless()) {
        headless_line(what, d.title, "Cancel");
        return {};
    }
    checked_file_dialog dlg(dialog_parent());
    set_up(dlg, d);
    if (hook) return hook_answer(dlg, d, hook);

    xp_file_answer r;
    const int ok = dlg.exec();
    r.extra = dlg.extra_pressed;
    if (ok == QDialog::Accepted) {
        r.result = 1;
        for (const QString& f : dlg.selectedFiles()) r.files.push_back(path_bytes(QDir::cleanPath(f)));
        if (r.files.empty()) r.result = 0;
    }
    return r;
}

// --- font dialog ---------------------------------------------------------------------

namespace {

QFont dialog_font(const xp_dlg_font& f) {
    QFont q = qfont_of(f);
    // The dialog lists sizes in points.
    q.setPointSize(std::clamp(f.size, 1, 1000));
    return q;
}

xp_dlg_font font_from(const QFont& q, const xp_dlg_font& given) {
    xp_dlg_font f;
    f.family = from_qstring(q.family());
    f.size = q.pointSize() > 0 ? q.pointSize() : given.size;
    f.style = (q.bold() ? xp_fs_bold : 0) | (q.italic() ? xp_fs_italic : 0) |
              (q.underline() ? xp_fs_underline : 0) | (q.strikeOut() ? xp_fs_strikeout : 0);
    return f;
}

}  // namespace

xp_font_answer xp_dialog_font(const std::string& title, const xp_dlg_font& font) {
    ensure_app();
    open_scope scope;
    xp_font_answer_fn hook = dlgs.font_hook;
    xp_font_answer r;
    r.font = font;
    if (!hook && xp_headless()) {
        headless_line("font dialog", title, "Cancel");
        return r;
    }
    QFontDialog dlg(dialog_font(font), dialog_parent());
    if (xp_headless() || hook) dlg.setOption(QFontDialog::DontUseNativeDialog, true);
    if (!title.empty()) dlg.setWindowTitle(to_qstring(title));
    if (hook) {
        xp_font_view v;
        v.title = from_qstring(dlg.windowTitle());
        const xp_dlg_font shown = font_from(dlg.currentFont(), font);
        v.family = shown.family;
        v.style = shown.style;
        v.size = shown.size;
        xp_font_action a = hook(v);
        if (a.change) dlg.setCurrentFont(dialog_font(a.font));
        if (a.ok) {
            r.ok = true;
            r.font = font_from(dlg.currentFont(), font);
        }
        return r;
    }
    if (dlg.exec() == QDialog::Accepted) {
        r.ok = true;
        r.font = font_from(dlg.selectedFont(), font);
    }
    return r;
}
