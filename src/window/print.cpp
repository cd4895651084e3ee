// Printing: a window's picture on a page, printer windows' jobs and lines
// of text, over the toolkit's printers (xp_print.h).
#include "window/print.h"

#include <algorithm>
#include <cmath>

#include "base/process.h"
#include "vm/errors.h"
#include "window/print_text.h"
#include "window/drawables.h"
#include "window/image.h"

print_globals printing;

void print_reset() { printing = print_globals{}; }

void print_fetch_default(window_record& w) { xp_print_default_later(w.print); }

print_fit print_fit_area(int32_t cw, int32_t ch, int32_t pw, int32_t ph, int32_t scale) {
    print_fit f;
    if (cw <= 0 || ch <= 0 || pw <= 0 || ph <= 0) return f;
    int64_t w = pw, h = (int64_t(ch) * pw + cw / 2) / cw;
    if (h > ph) {
        h = ph;
        w = (int64_t(cw) * ph + ch / 2) / ch;
    }
    int64_t s = scale == 0 ? 100 : scale;
    w = w * s / 100;
    h = h * s / 100;
    f.width = int32_t(std::clamp<int64_t>(w, 0, INT32_MAX));
    f.height = int32_t(std::clamp<int64_t>(h, 0, INT32_MAX));
    // Taken after the percentage, so objects redrawn on the page land on
    // the picture at any scale.
    f.sx = double(f.width) / cw;
    f.sy = double(f.height) / ch;
    return f;
}

namespace {

// While a PRINT draws, the window record draws on the job: its toolkit
// window becomes the job, its pixmap is set aside, it is suspended. Put
// back however the PRINT ends (an object's redraw may raise); a job not
// ended by then is abandoned.
struct print_scope {
    window_record& w;
    int32_t n;
    xp_id job;
    int32_t tk, pixmap;
    bool suspended;
    print_scope(window_record& rec, int32_t num, xp_id j)
        : w(rec), n(num), job(j), tk(rec.tk_window), pixmap(rec.pixmap), suspended(rec.suspended) {
        w.tk_window = job;
        w.pixmap = -1;
        w.suspended = true;
        printing.printing_window = n;
        printing.job = job;
    }
    ~print_scope() {
        if (xp_print_is_job(job)) xp_print_abort(job);
        w.tk_window = tk;
        w.pixmap = pixmap;
        w.suspended = suspended;
        printing.printing_window = -1;
        printing.job = -1;
    }
};

}  // namespace

print_outcome print_window(int32_t n) {
    window_record* wp = window_in_use(n);
    if (!wp || wp->printer_window || !xp_print_available(wp->print)) return print_outcome::no_printer;
    window_record& w = *wp;
    // The picture: the backing pixmap, else what the window itself shows,
    // with the window's controls painted over it as they stand.
    const int32_t cw = w.client_width, ch = w.client_height;
    xp_id from = w.pixmap >= 0 && xp_pmap_valid(w.pixmap) ? w.pixmap : w.tk_window;
    xp_id src = w.tk_window > 0 && xp_win_valid(w.tk_window) ? xp_print_window_picture(w.tk_window, from) : xp_no_id;
    struct picture_scope {
        xp_id id;
        ~picture_scope() { xp_pmap_destroy(id); }
    } picture{src};
    if (src == xp_no_id || cw <= 0 || ch <= 0) {
        debug_log("print: window %d has no picture to print", n);
        return print_outcome::no_printer;
    }
    xp_id job = xp_print_start(w.print, w.title.empty() ? "Window" : w.title);
    if (job == xp_no_id) return print_outcome::failed;
    // Mode copy on the page, the window's other tools kept.
    xp_ctools tools = xp_dwin_get_draw_ctools(src);
    tools.mode = xp_mode_copy;
    xp_dwin_set_draw_ctools(job, tools);

    print_scope scope(w, n, job);
    if (!xp_print_start_page(job)) return print_outcome::failed;
    const xp_rect page = xp_print_page_rect(job);
    const print_fit fit = print_fit_area(cw, ch, page.width(), page.height(), w.print.scale);
    printing.scale_x = fit.sx;
    printing.scale_y = fit.sy;
    // Four quarters, each kept as an image block and stretched onto its
    // part of the page; the page splits where the scaled window does, so
    // every window pixel gets the same share of the page.
    const int32_t xs[3] = {0, cw / 2, cw}, ys[3] = {0, ch / 2, ch};
    auto at = [](int32_t v, int32_t whole, int32_t size) {
        return int32_t(int64_t(v) * size / whole);
    };
    for (int qy = 0; qy < 2; qy++)
        for (int qx = 0; qx < 2; qx++) {
            const int32_t x0 = xs[qx], x1 = xs[qx + 1], y0 = ys[qy], y1 = ys[qy + 1];
            if (x1 <= x0 || y1 <= y0) continue;
            std::vector<uint8_t> block = image_keep_from(src, x0, y0, x1 - 1, y1 - 1);
            const xp_rect dst{at(x0, cw, fit.width), at(y0, ch, fit.height), at(x1, cw, fit.width),
                              at(y1, ch, fit.height)};
            image_draw_scaled(n, dst, {0, 0, x1 - x0, y1 - y0}, block.data(), block.size(), 3);
        }
    // The window's graphic objects draw themselves on the page.
    window_refresh(n);
    bool ok = xp_print_end_page(job);
    ok = xp_print_end(job) && ok;
    return ok ? print_outcome::done : print_outcome::failed;
}

bool print_page_setup(int32_t n) {
    window_record* w = window_in_use(n);
    return w && xp_print_setup_dialog(w->print);
}

int32_t print_job_begin(const xp_print_settings& s, const std::string& doc_name, print_outcome& why) {
    why = print_outcome::no_printer;
    if (!xp_print_available(s)) return -1;
    why = print_outcome::failed;
    xp_id job = xp_print_start(s, doc_name);
    if (job == xp_no_id) return -1;
    if (!xp_print_start_page(job)) {
        xp_print_abort(job);
        return -1;
    }
    why = print_outcome::done;
    printing.job = job;
    printing.doc_name = doc_name;
    return job;
}

bool print_job_next_page(int32_t job) {
    if (!xp_print_end_page(job)) return false;
    return xp_print_start_page(job);
}

bool print_job_end(int32_t job) {
    bool ok = xp_print_end(job);
    if (printing.job == job) {
        printing.job = -1;
        printing.doc_name.clear();
    }
    return ok;
}

namespace {

struct job_text_printer final : text_printer {
    xp_id job = xp_no_id;
    xp_id font = xp_no_id;
    xp_font_metrics m;
    bool ended = false;
    ~job_text_printer() override {
        if (!ended) xp_print_abort(job);
        xp_font_destroy(font);
    }
    int line_height() override { return std::max(1, m.ascent + m.descent + m.leading); }
    int page_height() override { return xp_print_page_rect(job).height(); }
    bool start_page() override { return xp_print_start_page(job); }
    void draw_line(int top, const std::string& text) override { xp_dwin_draw_text(job, 0, top + m.ascent, text); }
    bool end_page() override { return xp_print_end_page(job); }
    void end_job() override {
        if (ended) return;
        ended = true;
        // Called from the bif, never from inside Qt: the one place that
        // knows whether the whole document reached the printer says so.
        if (!xp_print_end(job)) raise_error(err_printer_trouble);
    }
};

std::unique_ptr<text_printer> open_text_printer(int32_t n, bool& failed) {
    failed = false;
    window_record* w = window_in_use(n);
    if (!w || !xp_print_available(w->print)) return nullptr;
    xp_id job = xp_print_start(w->print, w->title.empty() ? "Print" : w->title);
    if (job == xp_no_id) {
        failed = true;
        return nullptr;
    }
    auto p = std::make_unique<job_text_printer>();
    p->job = job;
    // The window's font, sized for the page.
    p->font = xp_font_create();
    xp_id from = w->has_font ? w->font.font : xp_no_id;
    if (from != xp_no_id) {
        xp_font_set_family(p->font, xp_font_get_family(from));
        xp_font_set_size(p->font, xp_font_get_size(from));
        xp_font_set_style(p->font, xp_font_get_style(from));
    } else {
        xp_font_set_family(p->font, "courier");
    }
    xp_font_map(p->font, job);
    xp_dwin_set_font(job, p->font);
    p->m = xp_dwin_get_font_metrics(job);
    return p;
}

}  // namespace

void print_install() { print_text_hook.open = open_text_printer; }
