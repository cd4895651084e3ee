// Text edits: a QPlainTextEdit child of the window's client area per text
// edit (its document layout keeps an edit's cost independent of the
// text's length, where QTextEdit's lays out from the start each time).
//
// Paragraphs are the document's blocks and lines the lines of a block's
// layout. Keys and mouse presses reach the window's callback first (the
// run-time decides what the editor gets: trapped keys, key events); the
// editor gets a key only through xp_tx_process_event. Positions are
// worked out from the layout, which is made for a block when asked
// (blockBoundingRect), so a long text is laid out only as far as needed.
#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <memory>
#include <unordered_map>

#include "window/toolkit/qt_app.h"
#include "window/toolkit/tables.h"
#include "window/toolkit/xp_textedit.h"

using namespace xp_detail;

namespace {

// A lone CR or LF inside a paragraph is a character, not a paragraph mark:
// the document would take either as a new block, so they are kept as their
// control pictures and given back as they went in.
constexpr char16_t cr_picture = 0x240D, lf_picture = 0x240A;

QString par_text(const std::string& s) {
    QString q = to_qstring(s);
    for (QChar& c : q) {
        if (c == u'\r') c = QChar(cr_picture);
        else if (c == u'\n') c = QChar(lf_picture);
    }
    return q;
}

std::string latin1_text(const QString& q) {
    std::string s(size_t(q.size()), '\0');
    for (qsizetype i = 0; i < q.size(); i++) {
        const char16_t c = q.at(i).unicode();
        s[size_t(i)] = c == cr_picture ? '\r' : c == lf_picture ? '\n' : c < 256 ? char(c) : '?';
    }
    return s;
}

class tx_widget;

struct tx_rec {
    xp_id win = xp_no_id;
    QPointer<tx_widget> w;
    int32_t data = 0;
    int attrs = 0;
    int32_t margin = 0;
    int32_t limit = 0;
    bool suspended = false;
    // No paragraph at all (the document still holds its one empty block).
    bool no_pars = true;
    xp_tx_scroll_fn scroll_cb = nullptr;
    int32_t last_vert = 0, last_hor = 0;
};

struct textedit_state {
    std::unordered_map<xp_id, tx_rec> txs;
    std::unordered_map<xp_id, xp_id> active;   // window -> its active text edit
    int processing = 0;
};
textedit_state ts;

tx_rec* find_tx(xp_id id) {
    auto it = ts.txs.find(id);
    if (it == ts.txs.end() || !it->second.w) return nullptr;
    return &it->second;
}

struct processing_scope {
    processing_scope() { ts.processing++; }
    ~processing_scope() { ts.processing--; }
};

void apply_interaction(tx_rec& t);
void scrolled(xp_id id, bool vertical);

class tx_widget : public QPlainTextEdit {
  public:
    xp_id id;
    // The run-time is handing an event on: the editor takes it itself.
    bool passing = false;
    // A real press is on its way to the editor once the callback has seen it.
    bool native_pending = false;

    tx_widget(xp_id i, QWidget* canvas) : QPlainTextEdit(canvas), id(i) {
        setAcceptDrops(false);
        setContextMenuPolicy(Qt::NoContextMenu);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        document()->setDocumentMargin(2);
        viewport()->installEventFilter(this);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(id, true); });
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(id, false); });
        connect(document(), &QTextDocument::contentsChanged, this, [this] {
            if (passing)
                if (tx_rec* t = find_tx(id)) t->no_pars = false;
        });
    }

    // Wrap width in pixels (0: the editor's width): the text area is made
    // that wide by a margin on the right.
    int wrap_width = 0;
    void update_margins() {
        const int avail = contentsRect().width();
        const int right = wrap_width > 0 ? std::max(0, avail - wrap_width) : 0;
        setViewportMargins(0, 0, right, 0);
    }

    void key(QKeyEvent* e) {
        passing = true;
        QPlainTextEdit::keyPressEvent(e);
        passing = false;
    }
    void pointer(QMouseEvent* e) {
        passing = true;
        QCoreApplication::sendEvent(viewport(), e);
        passing = false;
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QPlainTextEdit::resizeEvent(e);
        update_margins();
    }
    // Tab is a key for the program, not a focus move.
    bool focusNextPrevChild(bool) override { return false; }

    void keyPressEvent(QKeyEvent* e) override {
        if (passing) return QPlainTextEdit::keyPressEvent(e);
        // Typed into the editor: the window's callback decides (the
        // client area turns it into a character event).
        if (QWidget* canvas = parentWidget()) QCoreApplication::sendEvent(canvas, e);
    }

    bool eventFilter(QObject* o, QEvent* e) override {
        if (o != viewport()) return false;
        const QEvent::Type t = e->type();
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseButtonDblClick)
            return false;
        if (passing) return false;
        auto* me = static_cast<QMouseEvent*>(e);
        QWidget* canvas = parentWidget();
        if (!canvas) return false;
        const QPointF p = viewport()->mapTo(canvas, me->position().toPoint());
        QMouseEvent copy(t, p, p, me->globalPosition(), me->button(), me->buttons(), me->modifiers());
        QPointer<tx_widget> self(this);
        native_pending = true;
        QCoreApplication::sendEvent(canvas, &copy);
        if (!self) return true;
        native_pending = false;
        tx_rec* r = find_tx(id);
        if (r && !r->suspended) {
            passing = true;  // the editor's own handling, as if passed on
            return false;
        }
        return true;
    }
    void mousePressEvent(QMouseEvent* e) override {
        QPlainTextEdit::mousePressEvent(e);
        passing = false;
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        QPlainTextEdit::mouseReleaseEvent(e);
        passing = false;
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        QPlainTextEdit::mouseDoubleClickEvent(e);
        passing = false;
    }

    // Pasting honours the character limit.
    void insertFromMimeData(const QMimeData* source) override {
        tx_rec* r = find_tx(id);
        if (!r || r->limit <= 0 || !source->hasText()) return QPlainTextEdit::insertFromMimeData(source);
        const int64_t total = document()->characterCount() - document()->blockCount();
        const int64_t room = r->limit - total + (textCursor().selectionEnd() - textCursor().selectionStart());
        if (room <= 0) return;
        insertPlainText(source->text().left(qsizetype(room)));
    }
};

QTextDocument* doc_of(tx_rec& t) { return t.w->document(); }

// The block's layout, made if the document had not got that far.
QTextLayout* laid_out(tx_rec& t, const QTextBlock& b) {
    doc_of(t)->documentLayout()->blockBoundingRect(b);
    return b.layout();
}

int32_t lines_of(tx_rec& t, const QTextBlock& b) {
    QTextLayout* l = laid_out(t, b);
    return l && l->lineCount() > 0 ? l->lineCount() : 1;
}

int32_t num_pars(tx_rec& t) { return t.no_pars ? 0 : doc_of(t)->blockCount(); }

bool wraps(const tx_rec& t) { return t.attrs & xp_tx_wrap; }

// Start and length (in the block's text) of line `line` of block b.
void line_span(tx_rec& t, const QTextBlock& b, int32_t line, int& start, int& len) {
    QTextLayout* l = laid_out(t, b);
    if (!l || l->lineCount() == 0) {
        start = 0;
        len = b.length() - 1;
        return;
    }
    QTextLine ql = l->lineAt(std::clamp(line, 0, l->lineCount() - 1));
    start = ql.textStart();
    len = ql.textLength();
    // A wrapped line's text runs up to the next line's start; the last
    // line ends before the paragraph mark.
    len = std::min(len, b.length() - 1 - start);
}

int doc_pos(tx_rec& t, const xp_tx_pos& p) {
    const int32_t n = num_pars(t);
    if (n == 0) return 0;
    QTextBlock b = doc_of(t)->findBlockByNumber(std::clamp(p.par, 0, n - 1));
    const int32_t line = std::clamp(p.line, 0, lines_of(t, b) - 1);
    int start, len;
    line_span(t, b, line, start, len);
    return b.position() + start + std::clamp(p.ch, 0, std::max(0, len));
}

xp_tx_pos pos_of(tx_rec& t, int pos) {
    xp_tx_pos r;
    if (num_pars(t) == 0) return r;
    QTextBlock b = doc_of(t)->findBlock(pos);
    if (!b.isValid()) b = doc_of(t)->lastBlock();
    const int rel = std::clamp(pos - b.position(), 0, b.length() - 1);
    r.par = b.blockNumber();
    QTextLayout* l = laid_out(t, b);
    if (!l || l->lineCount() == 0) {
        r.ch = rel;
        return r;
    }
    QTextLine ql = l->lineForTextPosition(rel);
    if (!ql.isValid()) ql = l->lineAt(l->lineCount() - 1);
    r.line = ql.lineNumber();
    r.ch = rel - ql.textStart();
    return r;
}

// Lines of the paragraphs before block b.
int32_t lines_before(tx_rec& t, const QTextBlock& b) {
    if (!wraps(t)) return b.blockNumber();
    int32_t n = 0;
    for (QTextBlock x = doc_of(t)->begin(); x.isValid() && x != b; x = x.next()) n += lines_of(t, x);
    return n;
}

// The document position shown first (below the document's margin).
int top_left(tx_rec& t) {
    const int m = int(doc_of(t)->documentMargin()) + 1;
    return t.w->cursorForPosition(QPoint(m, m)).position();
}

int32_t first_line(tx_rec& t) {
    if (num_pars(t) == 0) return 0;
    xp_tx_pos p = pos_of(t, top_left(t));
    return lines_before(t, doc_of(t)->findBlockByNumber(p.par)) + p.line;
}

// The scroll position of line `index` (counting all lines): the
// document layout numbers lines, once their paragraphs are laid out.
int scroll_value_of(tx_rec& t, int32_t index) {
    QTextDocument* d = doc_of(t);
    if (!wraps(t)) return std::clamp(index, 0, d->blockCount() - 1);
    for (QTextBlock b = d->begin(); b.isValid(); b = b.next()) {
        const int32_t n = lines_of(t, b);
        if (index < n || !b.next().isValid()) return b.firstLineNumber() + std::min(index, n - 1);
        index -= n;
    }
    return 0;
}

void scrolled(xp_id id, bool vertical) {
    tx_rec* t = find_tx(id);
    if (!t) return;
    int32_t v = -1, h = -1;
    if (vertical) {
        v = first_line(*t);
        if (v == t->last_vert) return;
        t->last_vert = v;
    } else {
        h = t->w->horizontalScrollBar()->value();
        if (h == t->last_hor) return;
        t->last_hor = h;
    }
    if (xp_tx_scroll_fn f = t->scroll_cb) {
        const int32_t data = t->data;
        deliver([&] {
            f(id, data, v, h);
            return 0L;
        });
    }
}

void apply_wrap(tx_rec& t) {
    t.w->setLineWrapMode(wraps(t) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    t.w->wrap_width = wraps(t) && t.margin > 0 ? t.margin : 0;
    t.w->update_margins();
}

void apply_interaction(tx_rec& t) {
    Qt::TextInteractionFlags f = Qt::NoTextInteraction;
    if (!t.suspended)
        f = (t.attrs & xp_tx_readonly) ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::TextEditorInteraction;
    t.w->setTextInteractionFlags(f);
}

void apply_attrs(tx_rec& t) {
    t.w->setFrameStyle((t.attrs & xp_tx_border) ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    t.w->setLineWidth(1);
    t.w->setOverwriteMode(t.attrs & xp_tx_overtype);
    apply_wrap(t);
    apply_interaction(t);
}

// A hidden widget gets its resize event only when shown; the layout needs
// the width now.
void settle_geometry(tx_widget* w) {
    if (!w->testAttribute(Qt::WA_PendingResizeEvent)) return;
    QResizeEvent e(w->size(), QSize());
    QCoreApplication::sendEvent(w, &e);
    w->setAttribute(Qt::WA_PendingResizeEvent, false);
}

// Runs a change of the program's: it is not a user's edit.
template <class F>
bool program_edit(tx_rec& t, F&& f) {
    processing_scope p;
    const bool was = t.w->passing;
    t.w->passing = false;
    bool ok = f();
    t.w->passing = was;
    return ok;
}

}  // namespace

void xp_detail::textedit_reset() { ts = textedit_state{}; }

xp_id xp_tx_create(xp_id win, const xp_tx_desc& desc) {
    drawable* d = find_window(win);
    if (!d) return xp_no_id;
    ensure_app();
    const xp_id id = new_id();
    tx_rec& t = ts.txs[id];
    t.win = win;
    t.data = desc.data;
    t.attrs = desc.attrs;
    t.margin = desc.margin;
    t.limit = desc.limit;
    t.suspended = true;
    t.w = new tx_widget(id, canvas_of(*d));
    t.w->setFont(font_of(desc.font));
    t.w->setGeometry(desc.rect.left, desc.rect.top, std::max(1, desc.rect.width()), std::max(1, desc.rect.height()));
    apply_attrs(t);
    t.w->setUpdatesEnabled(false);
    t.w->show();
    settle_geometry(t.w);
    return id;
}

void xp_tx_destroy(xp_id tx) {
    auto it = ts.txs.find(tx);
    if (it == ts.txs.end()) return;
    if (tx_widget* w = it->second.w) {
        w->hide();
        w->setParent(nullptr);
        delete_when_safe(w);
    }
    for (auto a = ts.active.begin(); a != ts.active.end();) {
        if (a->second == tx) a = ts.active.erase(a);
        else ++a;
    }
    ts.txs.erase(it);
}

bool xp_tx_valid(xp_id tx) { return find_tx(tx) != nullptr; }

void xp_tx_set_data(xp_id tx, int32_t data) {
    if (tx_rec* t = find_tx(tx)) t->data = data;
}
int32_t xp_tx_get_data(xp_id tx) {
    tx_rec* t = find_tx(tx);
    return t ? t->data : 0;
}
xp_id xp_tx_get_view(xp_id tx) {
    tx_rec* t = find_tx(tx);
    return t ? t->win : xp_no_id;
}

xp_id xp_tx_at(xp_id win, int x, int y) {
    for (auto& [id, t] : ts.txs)
        if (t.win == win && t.w && t.w->isVisibleTo(t.w->parentWidget()) && t.w->geometry().contains(x, y))
            return id;
    return xp_no_id;
}

bool xp_tx_add_par(xp_id tx, int32_t index, const std::string& text) {
    tx_rec* t = find_tx(tx);
    if (!t) return false;
    const int32_t n = num_pars(*t);
    if (index == xp_tx_append_par) index = n;
    if (index < 0 || index > n) return false;
    return program_edit(*t, [&] {
        QTextCursor c(doc_of(*t));
        if (n == 0) {
            c.select(QTextCursor::Document);
            c.insertText(par_text(text));
        } else if (index == n) {
            c.movePosition(QTextCursor::End);
            c.insertBlock();
            c.insertText(par_text(text));
        } else {
            c.setPosition(doc_of(*t)->findBlockByNumber(index).position());
            c.insertText(par_text(text));
            c.insertBlock();
        }
        t->no_pars = false;
        return true;
    });
}

bool xp_tx_append(xp_id tx, int32_t par, const std::string& text) {
    tx_rec* t = find_tx(tx);
    if (!t || par < 0 || par >= num_pars(*t)) return false;
    return program_edit(*t, [&] {
        QTextBlock b = doc_of(*t)->findBlockByNumber(par);
        QTextCursor c(doc_of(*t));
        c.setPosition(b.position() + b.length() - 1);
        c.insertText(par_text(text));
        return true;
    });
}

bool xp_tx_rem_par(xp_id tx, int32_t par) {
    tx_rec* t = find_tx(tx);
    if (!t || par < 0 || par >= num_pars(*t)) return false;
    return program_edit(*t, [&] {
        QTextDocument* d = doc_of(*t);
        QTextCursor c(d);
        if (d->blockCount() == 1) {
            c.select(QTextCursor::Document);
            c.removeSelectedText();
            t->no_pars = true;
            return true;
        }
        QTextBlock b = d->findBlockByNumber(par);
        if (b.next().isValid()) {
            c.setPosition(b.position());
            c.setPosition(b.next().position(), QTextCursor::KeepAnchor);
        } else {
            c.setPosition(b.position() - 1);
            c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
        }
        c.removeSelectedText();
        return true;
    });
}

bool xp_tx_clear(xp_id tx) { return xp_tx_set_pars(tx, {}); }

bool xp_tx_set_pars(xp_id tx, const std::vector<std::string>& pars) {
    tx_rec* t = find_tx(tx);
    if (!t) return false;
    return program_edit(*t, [&] {
        QTextDocument* d = doc_of(*t);
        size_t total = 0;
        for (auto& p : pars) total += p.size() + 1;
        QString all;
        all.reserve(qsizetype(total));
        for (size_t i = 0; i < pars.size(); i++) {
            if (i) all += QChar(QChar::ParagraphSeparator);
            all += par_text(pars[i]);
        }
        // One edit, no undo history for the program's own text.
        d->setUndoRedoEnabled(false);
        QTextCursor c(d);
        c.beginEditBlock();
        c.select(QTextCursor::Document);
        c.removeSelectedText();
        c.insertText(all);
        c.endEditBlock();
        d->setUndoRedoEnabled(true);
        t->no_pars = pars.empty();
        t->w->moveCursor(QTextCursor::Start);
        return true;
    });
}

int32_t xp_tx_get_num_pars(xp_id tx) {
    tx_rec* t = find_tx(tx);
    return t ? num_pars(*t) : -1;
}

int32_t xp_tx_get_num_lines(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t) return -1;
    if (!wraps(*t) || num_pars(*t) == 0) return num_pars(*t);
    int32_t n = 0;
    for (QTextBlock b = doc_of(*t)->begin(); b.isValid(); b = b.next()) n += lines_of(*t, b);
    return n;
}

int32_t xp_tx_get_num_par_lines(xp_id tx, int32_t par) {
    tx_rec* t = find_tx(tx);
    if (!t || par < 0 || par >= num_pars(*t)) return -1;
    return lines_of(*t, doc_of(*t)->findBlockByNumber(par));
}

int32_t xp_tx_get_num_chars(xp_id tx, int32_t par, int32_t line) {
    tx_rec* t = find_tx(tx);
    if (!t || par < 0 || par >= num_pars(*t)) return -1;
    QTextBlock b = doc_of(*t)->findBlockByNumber(par);
    if (line < 0 || line >= lines_of(*t, b)) return -1;
    int start, len;
    line_span(*t, b, line, start, len);
    return len;
}

int64_t xp_tx_get_total_chars(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t) return -1;
    return doc_of(*t)->characterCount() - doc_of(*t)->blockCount();
}

std::string xp_tx_get_line(xp_id tx, int32_t par, int32_t line) {
    tx_rec* t = find_tx(tx);
    if (!t || par < 0 || par >= num_pars(*t)) return std::string();
    QTextBlock b = doc_of(*t)->findBlockByNumber(par);
    if (line < 0 || line >= lines_of(*t, b)) return std::string();
    int start, len;
    line_span(*t, b, line, start, len);
    return latin1_text(b.text().mid(start, len));
}

std::string xp_tx_get_par(xp_id tx, int32_t par) {
    tx_rec* t = find_tx(tx);
    if (!t || par < 0 || par >= num_pars(*t)) return std::string();
    return latin1_text(doc_of(*t)->findBlockByNumber(par).text());
}

int32_t xp_tx_get_max_width(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t) return -1;
    qreal w = 0;
    if (num_pars(*t) == 0) return 0;
    for (QTextBlock b = doc_of(*t)->begin(); b.isValid(); b = b.next()) {
        QTextLayout* l = laid_out(*t, b);
        if (!l) continue;
        for (int i = 0; i < l->lineCount(); i++) w = std::max(w, l->lineAt(i).naturalTextWidth());
    }
    return int32_t(w + 0.5);
}

xp_tx_sel xp_tx_get_sel(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t) return {};
    const QTextCursor c = t->w->textCursor();
    return {pos_of(*t, c.selectionStart()), pos_of(*t, c.selectionEnd())};
}

void xp_tx_set_sel(xp_id tx, const xp_tx_sel& sel) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    QTextCursor c(doc_of(*t));
    c.setPosition(doc_pos(*t, sel.start));
    c.setPosition(doc_pos(*t, sel.end), QTextCursor::KeepAnchor);
    processing_scope p;
    t->w->setTextCursor(c);
}

xp_tx_origin xp_tx_get_origin(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t) return {};
    xp_tx_origin o;
    if (num_pars(*t) > 0) o.pos = pos_of(*t, top_left(*t));
    o.pixel = t->w->horizontalScrollBar()->value();
    return o;
}

void xp_tx_scroll_vert(xp_id tx, int32_t lines) {
    tx_rec* t = find_tx(tx);
    if (!t || lines == 0 || num_pars(*t) == 0) return;
    processing_scope p;
    const int64_t target = std::max<int64_t>(0, int64_t(first_line(*t)) + lines);
    t->w->verticalScrollBar()->setValue(scroll_value_of(*t, int32_t(std::min<int64_t>(target, INT32_MAX))));
}

void xp_tx_scroll_hor(xp_id tx, int32_t pixels) {
    tx_rec* t = find_tx(tx);
    if (!t || pixels == 0) return;
    processing_scope p;
    QScrollBar* bar = t->w->horizontalScrollBar();
    bar->setValue(int(std::clamp<int64_t>(int64_t(bar->value()) + pixels, bar->minimum(), bar->maximum())));
}

int32_t xp_tx_get_vert_pos(xp_id tx) {
    tx_rec* t = find_tx(tx);
    return t ? first_line(*t) : -1;
}
int32_t xp_tx_get_hor_pos(xp_id tx) {
    tx_rec* t = find_tx(tx);
    return t ? t->w->horizontalScrollBar()->value() : -1;
}

xp_tx_scroll_info xp_tx_get_scroll_info(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t) return {};
    // The editor's own (hidden) bars hold the ranges it scrolls over: a
    // page is what the view shows, the maximum what is left beyond it.
    const QScrollBar* v = t->w->verticalScrollBar();
    const QScrollBar* h = t->w->horizontalScrollBar();
    xp_tx_scroll_info i;
    i.shown = std::max(1, v->pageStep());
    i.lines = num_pars(*t) == 0 ? 0 : v->maximum() + v->pageStep();
    i.first = num_pars(*t) == 0 ? 0 : first_line(*t);
    i.view_width = std::max(1, h->pageStep());
    i.width = h->maximum() + h->pageStep();
    i.pixel = h->value();
    return i;
}

void xp_tx_set_colors(xp_id tx, xp_color text, xp_color border, xp_color back) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    QPalette p = t->w->palette();
    for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Text, QColor::fromRgb(text & 0xFFFFFF));
        p.setColor(g, QPalette::Base, QColor::fromRgb(back & 0xFFFFFF));
        p.setColor(g, QPalette::WindowText, QColor::fromRgb(border & 0xFFFFFF));
    }
    t->w->setPalette(p);
}

void xp_tx_set_font(xp_id tx, xp_id font) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    processing_scope p;
    t->w->setFont(font_of(font));
}

void xp_tx_set_margin(xp_id tx, int32_t margin) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    t->margin = margin;
    apply_wrap(*t);
}

void xp_tx_set_limit(xp_id tx, int32_t limit) {
    if (tx_rec* t = find_tx(tx)) t->limit = limit > 0 ? limit : 0;
}
int32_t xp_tx_get_limit(xp_id tx) {
    tx_rec* t = find_tx(tx);
    return t ? t->limit : -1;
}

bool xp_tx_get_attr(xp_id tx, int attr) {
    tx_rec* t = find_tx(tx);
    return t && (t->attrs & attr);
}

void xp_tx_set_attr(xp_id tx, int attr, bool on) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    t->attrs = on ? (t->attrs | attr) : (t->attrs & ~attr);
    apply_attrs(*t);
}

void xp_tx_suspend(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t || t->suspended) return;
    t->suspended = true;
    apply_interaction(*t);
    t->w->setUpdatesEnabled(false);
}

void xp_tx_resume(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t || !t->suspended) return;
    t->suspended = false;
    apply_interaction(*t);
    t->w->setUpdatesEnabled(true);
    t->w->viewport()->update();
    t->w->update();
}

bool xp_tx_is_suspended(xp_id tx) {
    tx_rec* t = find_tx(tx);
    return t && t->suspended;
}

void xp_tx_set_active(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    ts.active[t->win] = tx;
    t->w->setFocus(Qt::OtherFocusReason);
}

void xp_tx_clear_active(xp_id win) { ts.active.erase(win); }

xp_id xp_tx_get_active(xp_id win) {
    auto it = ts.active.find(win);
    return it != ts.active.end() && find_tx(it->second) ? it->second : xp_no_id;
}

void xp_tx_move(xp_id tx, const xp_rect& r) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    t->w->setGeometry(r.left, r.top, std::max(1, r.width()), std::max(1, r.height()));
    settle_geometry(t->w);
}

xp_rect xp_tx_get_rect(xp_id tx) {
    tx_rec* t = find_tx(tx);
    if (!t) return {};
    return rect_of(t->w->geometry());
}

void xp_tx_set_visible(xp_id tx, bool visible) {
    if (tx_rec* t = find_tx(tx)) t->w->setVisible(visible);
}

void xp_tx_set_scroll_callback(xp_id tx, xp_tx_scroll_fn fn) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    t->scroll_cb = fn;
    t->last_vert = first_line(*t);
    t->last_hor = t->w->horizontalScrollBar()->value();
}

bool xp_tx_process_event(xp_id tx, const xp_event& ev) {
    tx_rec* t = find_tx(tx);
    if (!t || t->suspended) return false;
    processing_scope scope;
    tx_widget* w = t->w;
    switch (ev.kind) {
    case xp_e_char: {
        // Enter always starts a paragraph (shift would give a line break
        // inside one).
        const bool shift = ev.y == 13 ? false : ev.shift;
        // The press the event came from when there is one (key-code
        // translation may have renamed it), else one made from the code.
        std::unique_ptr<QKeyEvent> k;
        if (key_in_delivery) {
            Qt::KeyboardModifiers m = key_in_delivery->modifiers();
            const bool enter = key_in_delivery->key() == Qt::Key_Return || key_in_delivery->key() == Qt::Key_Enter;
            if (enter) m &= ~Qt::ShiftModifier;
            k = std::make_unique<QKeyEvent>(QEvent::KeyPress, key_in_delivery->key(), m, key_in_delivery->text());
        } else {
            k.reset(make_key_event(ev.y, shift, ev.control));
        }
        if (!k) return false;
        const char16_t c = k->text().isEmpty() ? 0 : k->text().at(0).unicode();
        if (t->limit > 0 && (c >= 32 || c == 9) && c != 127 && !ev.control && !w->textCursor().hasSelection() && !w->overwriteMode() &&
            xp_tx_get_total_chars(tx) >= t->limit)
            return false;
        const int v = w->verticalScrollBar()->value(), h = w->horizontalScrollBar()->value();
        w->key(k.get());
        // The editor keeps the caret in view by moving its bars with their
        // signals held back, so a key's scroll is told here (only when one
        // moved: counting the lines above the view walks the paragraphs).
        if (w->verticalScrollBar()->value() != v) scrolled(tx, true);
        if (w->horizontalScrollBar()->value() != h) scrolled(tx, false);
        return true;
    }
    case xp_e_mouse_down:
    case xp_e_mouse_up:
    case xp_e_mouse_dbl:
    case xp_e_mouse_move: {
        if (w->native_pending) return true;  // the real event follows
        QEvent::Type type = ev.kind == xp_e_mouse_down ? QEvent::MouseButtonPress
                            : ev.kind == xp_e_mouse_up ? QEvent::MouseButtonRelease
                            : ev.kind == xp_e_mouse_dbl ? QEvent::MouseButtonDblClick
                                                        : QEvent::MouseMove;
        const Qt::MouseButton b = ev.kind == xp_e_mouse_move ? Qt::NoButton
                                  : ev.button == 1 ? Qt::RightButton
                                  : ev.button == 2 ? Qt::MiddleButton
                                                   : Qt::LeftButton;
        const Qt::MouseButtons held = ev.kind == xp_e_mouse_up ? Qt::NoButton
                                      : ev.kind == xp_e_mouse_move ? Qt::MouseButtons(Qt::LeftButton)
                                                                   : Qt::MouseButtons(b);
        QWidget* canvas = w->parentWidget();
        if (!canvas) return false;
        const QPointF local = w->viewport()->mapFrom(canvas, QPoint(ev.x, ev.y));
        Qt::KeyboardModifiers m;
        if (ev.shift) m |= Qt::ShiftModifier;
        if (ev.control) m |= Qt::ControlModifier;
        QMouseEvent me(type, local, local, w->viewport()->mapToGlobal(local), b, held, m);
        w->pointer(&me);
        return true;
    }
    default: return false;
    }
}

bool xp_tx_processing() { return ts.processing > 0; }

void xp_tx_paint_over(xp_id win, xp_id onto) {
    drawable* d = find_drawable(onto);
    if (!d || !find_window(win)) return;
    settle(*d);
    QPainter p(&d->img);
    for (auto& [id, t] : ts.txs)
        if (t.win == win && t.w && t.w->isVisibleTo(t.w->parentWidget()))
            t.w->render(&p, t.w->pos(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
}

// --- test interface ------------------------------------------------------------

void xp_test_tx_mouse(xp_id tx, int kind, int x, int y, bool shift) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    QWidget* vp = t->w->viewport();
    QWidget* canvas = t->w->parentWidget();
    const QPointF local = vp->mapFrom(canvas, QPoint(x, y));
    const Qt::KeyboardModifiers m = shift ? Qt::ShiftModifier : Qt::NoModifier;
    auto post = [&](QEvent::Type type, Qt::MouseButtons held) {
        QCoreApplication::postEvent(vp, new QMouseEvent(type, local, local, vp->mapToGlobal(local), Qt::LeftButton,
                                                        held, m));
    };
    if (kind == xp_e_mouse_dbl) {
        post(QEvent::MouseButtonPress, Qt::LeftButton);
        post(QEvent::MouseButtonRelease, Qt::NoButton);
        post(QEvent::MouseButtonDblClick, Qt::LeftButton);
        post(QEvent::MouseButtonRelease, Qt::NoButton);
    } else {
        post(QEvent::MouseButtonPress, Qt::LeftButton);
        post(QEvent::MouseButtonRelease, Qt::NoButton);
    }
}

void xp_test_tx_key(xp_id tx, int key, bool shift, bool control) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    if (QKeyEvent* e = make_key_event(key, shift, control)) QCoreApplication::postEvent(t->w, e);
}

void xp_test_tx_wheel(xp_id tx, int notches) {
    tx_rec* t = find_tx(tx);
    if (!t) return;
    QWidget* vp = t->w->viewport();
    const QPointF at(4, 4);
    QCoreApplication::postEvent(vp, new QWheelEvent(at, vp->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches),
                                                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
}
