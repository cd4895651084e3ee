// Fonts and palettes.
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>

#include "window/toolkit/qt_app.h"
#include "window/toolkit/tables.h"

using namespace xp_detail;

namespace {

struct font_rec {
    std::string family = "System";
    int size = 10;
    int style = 0;
    int dpi = 96;   // of the drawable it was last mapped to
    bool resolved = false;
    QFont qfont;
    // Latin-1 text needs no shaping: each byte is one glyph with its own
    // advance (no kerning), looked up once per font.
    std::shared_ptr<text_glyphs> glyphs;
};

struct palet_rec {
    std::vector<xp_color> colors;
};

// Fonts and palettes by id. Pointers into fonts stay good while other entries come and go, since
// an unordered_map never moves its elements; only erasing that font or clearing the map ends them.
// default_font serves drawables whose font id is not found.
struct font_state {
    std::unordered_map<xp_id, font_rec> fonts;
    std::unordered_map<xp_id, palet_rec> palets;
    font_rec default_font;
};
font_state fs;


// The installed family a requested name stands for.
QString mapped_family(const std::string& name) {
    // Matching ignores case but needs the whole name: "ARIAL" becomes Liberation Sans, while
    // "Arial Black" goes to Qt as it was given.
    std::string n;
    for (char c : name) n += char(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> map[] = {
        {"courier new", "Liberation Mono"}, {"courier", "Liberation Mono"},
        {"fixedsys", "Liberation Mono"},    {"terminal", "Liberation Mono"},
        {"arial", "Liberation Sans"},       {"helvetica", "Liberation Sans"},
        {"ms sans serif", "Liberation Sans"}, {"system", "Liberation Sans"},
        {"times new roman", "Liberation Serif"},
    };
    for (auto& [from, to] : map)
        if (n == from) return QString::fromLatin1(to);
    return to_qstring(name);
}

const QFont& resolve(font_rec& f) {
    if (!f.resolved) {
        f.glyphs.reset();
        QFont q(mapped_family(f.family));
        // Points at 96 pixels per inch on the screen, as the programs were
        // measured; at the page's resolution on a print job.
        q.setPixelSize(std::max(1, (f.size * f.dpi + 36) / 72));
        q.setBold(f.style & xp_fs_bold);
        q.setItalic(f.style & xp_fs_italic);
        q.setUnderline(f.style & xp_fs_underline);
        q.setStrikeOut(f.style & xp_fs_strikeout);
        q.setKerning(false);
        q.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
        q.setHintingPreference(QFont::PreferFullHinting);
        f.qfont = q;
        f.resolved = true;
    }
    return f.qfont;
}

text_glyphs& glyphs_of(font_rec& f) {
    resolve(f);
    if (!f.glyphs) {
        auto g = std::make_shared<text_glyphs>();
        QFontMetrics fm(f.qfont);
        g->ascent = fm.ascent();
        g->descent = fm.descent();
        g->ok = true;
        f.glyphs = std::move(g);
    }
    return *f.glyphs;
}

// The glyphs with the advances of `text`'s characters looked up.
text_glyphs& glyphs_for(font_rec& f, std::string_view text) {
    text_glyphs& g = glyphs_of(f);
    std::optional<QFontMetrics> fm;
    for (unsigned char c : text) {
        if (g.known[c]) continue;
        if (!fm) fm.emplace(f.qfont);
        g.advance[c] = fm->horizontalAdvance(QChar(char16_t(c)));
        g.known[c] = true;
    }
    return g;
}

// Renders one character (without antialiasing) and keeps the pixels it
// inked, cut to their bounding box. A generous margin takes overhangs.
void make_mask(font_rec& f, text_glyphs& g, unsigned char c) {
    // Needs f already resolved and g measured from it. The made flag is set before drawing so that
    // a blank character, which leaves early with an empty mask, is not rendered again.
    glyph_mask& m = g.masks[c];
    m.made = true;
    // With ascent 12, descent 3 and advance 8 the margin is 15, the image 38 by 45, and the
    // baseline lies at row 27.
    const int pad = std::max(8, g.ascent + g.descent);
    const int w = g.advance[c] + 2 * pad, h = g.ascent + g.descent + 2 * pad;
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(0xFF000000u);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        p.setFont(f.qfont);
        p.setPen(QColor(255, 255, 255));
        p.drawText(QPoint(pad, pad + g.ascent), QString(QChar(char16_t(c))));
    }
    // Starts as an inside-out box, so the first inked pixel sets all four edges and x1 stays -1 if
    // there is none.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
        const uint32_t* r = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (r[x] & 0x00FF0000u) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    }
    if (x1 < 0) return;  // blank (a space)
    // Back from image to pen coordinates: with the baseline at row 27, ink starting at row 18
    // gives top -9, nine rows above the baseline.
    m.left = x0 - pad;
    m.top = y0 - pad - g.ascent;
    m.width = x1 - x0 + 1;
    m.height = y1 - y0 + 1;
    m.bits.assign(size_t(m.width) * size_t(m.height), 0);
    for (int y = 0; y < m.height; ++y) {
        const uint32_t* r = reinterpret_cast<const uint32_t*>(img.constScanLine(y0 + y));
        // White on black makes the red byte alone enough to tell ink; it counts here from 128 up.
        for (int x = 0; x < m.width; ++x) m.bits[size_t(y) * size_t(m.width) + size_t(x)] = (r[x0 + x] & 0x00800000u) ? 1 : 0;
    }
}

font_rec* find_font(xp_id id) {
    auto it = fs.fonts.find(id);
    return it == fs.fonts.end() ? nullptr : &it->second;
}

// The fixed palettes.
const xp_color palette_16[16] = {
    0xFFFFFF, 0x000000, 0xBBBBBB, 0x777777, 0x333333, 0xFBF205, 0xFF6402, 0xDC0806,
    0xF10884, 0x4600A4, 0x0000D3, 0x02AAEA, 0x1FB614, 0x006411, 0x552C05, 0x907039,
};
const xp_color palette_a_head[16] = {
    0xFFFFFF, 0x000000, 0xBBBBBB, 0x777777, 0x555555, 0xFFFFCC, 0xFFFF99, 0xFFFF66,
    0x000011, 0xEEEEEE, 0xDDDDDD, 0xAAAAAA, 0xFFFF33, 0xFFFF00, 0xFFCCFF, 0xFFCCCC,
};
const xp_color system_head[20] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
    0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// The starting colours as 0xRRGGBB. An unknown kind gives an empty list, which xp_palet_set_colors
// can then fill.
std::vector<xp_color> palette_colors(int kind) {
    std::vector<xp_color> c;
    switch (kind) {
    case xp_pal_system:
    case xp_pal_default:
        c.assign(system_head, system_head + 20);
        c.resize(256, 0);
        break;
    case xp_pal_16:
        c.assign(palette_16, palette_16 + 16);
        break;
    case xp_pal_256a:
        // The given head, then steps of 51 of each primary mixed (the
        // 216-colour cube), then a grey ramp to fill 256.
        c.assign(palette_a_head, palette_a_head + 16);
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) c.push_back(xp_color(r * 51) << 16 | xp_color(g * 51) << 8 | xp_color(b * 51));
        // Head and cube make 232 entries, so 24 greys follow, from 8 to 238 in steps of 10.
        // Colours may occur twice, as white does in both head and cube.
        for (int i = 0; c.size() < 256; ++i) {
            xp_color v = xp_color(8 + i * 10);
            c.push_back(v << 16 | v << 8 | v);
        }
        break;
    default:
        break;
    }
    return c;
}

}  // namespace

const QFont& xp_detail::font_of(xp_id font) {
    if (font_rec* f = find_font(font)) return resolve(*f);
    return resolve(fs.default_font);
}

const QFont& xp_detail::drawable_font(const drawable& d) { return font_of(d.font); }

const text_glyphs& xp_detail::drawable_glyphs(const drawable& d, std::string_view text) {
    if (font_rec* f = find_font(d.font)) return glyphs_for(*f, text);
    return glyphs_for(fs.default_font, text);
}

const glyph_mask& xp_detail::glyph_of(const drawable& d, unsigned char c) {
    font_rec* f = find_font(d.font);
    if (!f) f = &fs.default_font;
    const char one = char(c);
    text_glyphs& g = glyphs_for(*f, std::string_view(&one, 1));
    if (!g.masks[c].made) make_mask(*f, g, c);
    return g.masks[c];
}

xp_id xp_font_create() {
    xp_id id = new_id();
    fs.fonts.emplace(id, font_rec{});
    return id;
}

// Drawables keep the destroyed id and fall back to the default font. Ids are not handed out again,
// so a later font cannot take its place there.
void xp_font_destroy(xp_id font) { fs.fonts.erase(font); }

void xp_font_set_family(xp_id font, const std::string& family) {
    if (font_rec* f = find_font(font)) {
        f->family = family.substr(0, 255);
        f->resolved = false;
    }
}

std::string xp_font_get_family(xp_id font) {
    font_rec* f = find_font(font);
    return f ? f->family : std::string();
}

void xp_font_set_size(xp_id font, int size) {
    if (font_rec* f = find_font(font)) {
        // The upper bound also keeps the pixel size calculation in resolve far from overflow.
        f->size = std::clamp(size, 1, 1000);
        f->resolved = false;
    }
}

int xp_font_get_size(xp_id font) {
    font_rec* f = find_font(font);
    return f ? f->size : 0;
}

void xp_font_set_style(xp_id font, int style) {
    if (font_rec* f = find_font(font)) {
        f->style = style & 15;
        f->resolved = false;
    }
}

int xp_font_get_style(xp_id font) {
    font_rec* f = find_font(font);
    return f ? f->style : 0;
}

void xp_font_map(xp_id font, xp_id dw) {
    ensure_app();
    font_rec* f = find_font(font);
    if (!f) return;
    if (const drawable* d = peek_drawable(dw); d && d->dpi != f->dpi) {
        f->dpi = d->dpi;
        f->resolved = false;
    }
    resolve(*f);
}

void xp_dwin_set_font(xp_id dw, xp_id font) {
    if (drawable* d = peek_drawable(dw)) d->font = font;
}

xp_id xp_dwin_get_font(xp_id dw) {
    drawable* d = peek_drawable(dw);
    return d ? d->font : xp_no_id;
}

xp_font_metrics xp_dwin_get_font_metrics(xp_id dw) {
    drawable* d = peek_drawable(dw);
    if (!d) return {};
    QFontMetrics fm(drawable_font(*d));
    return {fm.leading(), fm.ascent(), fm.descent()};
}

int xp_dwin_get_text_width(xp_id dw, const std::string& text) {
    drawable* d = peek_drawable(dw);
    if (!d) return 0;
    const text_glyphs& g = drawable_glyphs(*d, text);
    long long w = 0;
    for (unsigned char c : text) w += g.advance[c];
    return int(std::min<long long>(w, INT32_MAX));
}

xp_id xp_palet_create(int kind) {
    xp_id id = new_id();
    fs.palets[id].colors = palette_colors(kind);
    return id;
}

void xp_palet_destroy(xp_id palet) { fs.palets.erase(palet); }

std::vector<xp_color> xp_palet_get_colors(xp_id palet) {
    auto it = fs.palets.find(palet);
    return it == fs.palets.end() ? std::vector<xp_color>{} : it->second.colors;
}

// Appends colours not yet present, up to 256 in total, and returns the resulting count, or -1 for
// an unknown palette. Null colors just asks for the count. On the 16-colour palette, 0xFF000000 is
// masked to the black already there and 0x123456 is added, giving 17.
int xp_palet_set_colors(xp_id palet, const xp_color* colors, int n) {
    auto it = fs.palets.find(palet);
    if (it == fs.palets.end()) return -1;
    auto& c = it->second.colors;
    for (int i = 0; colors && i < n && c.size() < 256; ++i) {
        xp_color v = colors[i] & 0xFFFFFFu;
        if (std::find(c.begin(), c.end(), v) == c.end()) c.push_back(v);
    }
    return int(c.size());
}

// The default font stays, caches included: no setter reaches it, so they remain valid.
void xp_detail::fonts_reset() {
    fs.fonts.clear();
    fs.palets.clear();
}

size_t xp_detail::live_fonts() { return fs.fonts.size(); }
size_t xp_detail::live_palettes() { return fs.palets.size(); }
