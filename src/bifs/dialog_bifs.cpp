// The dialog bif (463) and the print-lines bif (450).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/process.h"
#include "bifs/args.h"
#include "bifs/bifs.h"
#include "bifs/dialog_bifs.h"
#include "bifs/paths.h"
#include "bifs/time.h"
#include "objects/attrs.h"
#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "window/window.h"

namespace {

enum : int32_t {
    kind_message = 1, kind_open = 2, kind_save = 3, kind_list = 4, kind_open_extra = 5, kind_font = 6,
};

constexpr size_t title_max = 127;
constexpr size_t file_name_max = 1023;

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> strings_of(vmaddr holder) {
    std::vector<std::string> out;
    const int32_t n = value_count(holder, array_strings);
    for (int32_t i = 0; i < n; ++i) out.push_back(attr_name(holder, i));
    return out;
}

std::string first_of(const std::vector<std::string>& v) { return v.empty() ? std::string() : v.front(); }

// Element 1 of a string array := s (the array gets one if it has none).
void set_first(vmaddr holder, const std::string& s) {
    attr_output o;
    o.strs = holder;
    o.grow_only = true;
    o.str(s);
}

// A name as the program wrote it, as the C string the original used.
std::string name_text(const std::string& s, size_t max) { return s.substr(0, std::min(s.find('\0'), max)); }

struct dialog_operands {
    int32_t left, right, bottom, top;
    vmaddr options, values;
    int32_t kind;
    std::string title;
    vmaddr message, buttons, prompts, texts;
    vmaddr number;
    int32_t flag, default_button;
    vmaddr result;
};

// The options of kinds 1 to 4, with the numbers they consumed.
struct dialog_options {
    bool has_max_length = false;
    int32_t max_length = 0;
    int32_t message_justify = 0, button_justify = 1;
    bool has_font = false;
    xp_dlg_font font;
    bool multiple = false;
    std::vector<int32_t> selections;   // 1-based, as given
    int32_t consumed = 0;              // numbers taken from the option values
};

dialog_options read_options(const dialog_operands& op) {
    dialog_options o;
    if (op.kind == kind_open_extra || op.kind == kind_font) return o;
    attr_input in;
    in.strs = op.options;
    in.nums = op.values;
    const int32_t n = value_count(op.options, array_strings);
    while (in.si < n) {
        const std::string name = upper(in.str());
        // An empty entry is no option: programs pass one when they have none.
        if (name.empty()) continue;
        auto takes = [&](bool ok) {
            if (!ok) raise_error(err_obj_attr_not_used);
        };
        const bool built = op.kind == kind_message || op.kind == kind_list;
        if (name == "MAXLENGTH") {
            takes(built);
            o.has_max_length = true;
            o.max_length = in.num();
        } else if (name == "MESSAGE JUSTIFY") {
            takes(built);
            const int32_t v = in.num();
            o.message_justify = v >= 0 && v <= 3 ? v : 0;
        } else if (name == "BUTTON JUSTIFY") {
            takes(op.kind == kind_message);
            const int32_t v = in.num();
            o.button_justify = v >= 0 && v <= 3 ? v : 1;
        } else if (name == "FONT") {
            takes(built);
            in.need(1, 2);
            o.font.family = in.str();
            o.font.style = dialog_style_of(in.str());
            o.font.size = std::clamp(in.num(), 1, 1000);
            o.has_font = true;
        } else if (name == "MULTIPLE") {
            takes(op.kind != kind_message);
            o.multiple = true;
        } else if (name == "SELECTIONS") {
            takes(op.kind == kind_list && o.multiple);
            const int32_t k = in.num();
            if (k > 0) in.need(k, 0);
            for (int32_t i = 0; i < k; ++i) o.selections.push_back(in.num());
        } else {
            raise_error(err_obj_attr_not_used);
        }
    }
    o.consumed = in.ni;
    return o;
}

// The current window's client area in screen pixels.
xp_rect owner_rect() {
    const xp_id tk = current_window().tk_window;
    if (tk <= 0 || !xp_win_valid(tk)) {
        int sw, sh;
        xp_screen_size(sw, sh);
        return {0, 0, sw, sh};
    }
    const xp_rect outer = xp_vobj_get_outer_rect(tk);
    const xp_rect client = xp_vobj_get_client_rect(tk);
    const int fw = int(xp_get_attr(xp_attr_frame_width)), fh = int(xp_get_attr(xp_attr_frame_height));
    const int left = outer.left + fw, bottom = outer.bottom - fh;
    return {left, bottom - client.height(), left + client.width(), bottom};
}

void message_or_list(const dialog_operands& op, const dialog_options& o) {
    xp_built_dialog d;
    d.list = op.kind == kind_list;
    d.left = op.left;
    d.right = op.right;
    d.bottom = op.bottom;
    d.top = op.top;
    d.owner = owner_rect();
    d.title = op.title;
    d.message = strings_of(op.message);
    d.buttons = strings_of(op.buttons);
    if (d.buttons.size() > 4) d.buttons.resize(4);
    if (d.list) {
        d.items = strings_of(op.prompts);
        d.multiple = o.multiple;
        if (o.multiple) {
            for (int32_t s : o.selections) d.selected.push_back(s - 1);
        } else {
            d.selected.push_back(num_to_int(op.number) - 1);
        }
    } else {
        d.prompts = strings_of(op.prompts);
        d.texts = strings_of(op.texts);
    }
    // The list's time-out; the message box takes the same operand.
    d.timeout_ms = op.flag > 0 ? int(std::min<int64_t>(int64_t(op.flag) * 1000, 1 << 30)) : 0;
    d.default_button = op.default_button;
    d.max_length = o.has_max_length ? o.max_length : 0;
    d.message_justify = o.message_justify;
    d.button_justify = o.button_justify;
    d.has_font = o.has_font;
    d.font = o.font;
    d.metric_w = window_control_width();

    const xp_built_answer a = xp_dialog_built(d);
    const int32_t button = a.button == 0 ? op.default_button : a.button;

    if (d.list) {
        const int32_t first = a.chosen.empty() ? -1 : a.chosen.front();
        set_first(op.texts, first >= 0 ? d.items[size_t(first)] : std::string());
        if (o.multiple) {
            set_integer(op.number, 0);
            attr_output v;
            v.nums = op.values;
            v.no = o.consumed;
            v.num(int32_t(a.chosen.size()));
            for (int c : a.chosen) v.num(c + 1);
        } else {
            set_integer(op.number, first + 1);
        }
    } else {
        attr_output t;
        t.strs = op.texts;
        t.grow_only = true;
        for (const std::string& s : a.texts) t.str(s);
    }
    set_integer(op.result, button);
}

// The name the program gets back for the chosen file: the whole path, or
// the name alone.
std::string returned_name(const std::string& path, bool bare) {
    if (!bare) return path;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void file_dialog(const dialog_operands& op, const dialog_options& o) {
    xp_file_dialog d;
    d.kind = op.kind == kind_save ? xp_file_kind::save
             : op.kind == kind_open_extra ? xp_file_kind::open_extra : xp_file_kind::open;
    d.title = op.title;
    d.filters = dialog_filters(first_of(strings_of(op.message)));
    const vmaddr name_holder = op.kind == kind_open_extra ? op.prompts : op.buttons;
    const std::string initial = name_text(first_of(strings_of(name_holder)), file_name_max);
    d.multiple = o.multiple && op.kind == kind_open;
    const bool bare = op.flag != 0;
    if (!initial.empty()) {
        const std::string host = host_path(initial);
        struct stat st{};
        if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            d.directory = host;
        } else {
            const size_t slash = host.rfind('/');
            std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash);
            if (slash == 0) dir = "/";
            d.name = slash == std::string::npos ? host : host.substr(slash + 1);
            if (!dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) d.directory = dir;
        }
    }
    if (op.kind == kind_open_extra) {
        d.extra = strings_of(op.buttons);
        if (d.extra.size() > 4) d.extra.resize(4);
        for (const std::string& t : strings_of(op.texts)) d.cancels.push_back(!t.empty());
    }
    const bool multiple = d.multiple;
    d.check = [bare, multiple](const std::string& path) { return dialog_unusable_name(path, bare, multiple); };

    const xp_file_answer a = xp_dialog_file(d);
    const bool confirmed = a.result == 1 && !a.files.empty();
    if (confirmed) {
        std::string joined;
        for (size_t i = 0; i < a.files.size(); ++i) {
            if (i) joined += '|';
            joined += returned_name(a.files[i], bare);
        }
        if (bare) {
            const size_t slash = a.files.front().rfind('/');
            const std::string dir = slash == 0 ? std::string("/") : a.files.front().substr(0, slash);
            if (slash != std::string::npos && chdir(dir.c_str()) != 0)
                debug_log("dialog: cannot make %s the current directory", dir.c_str());
        }
        set_first(name_holder, joined);
    }
    int32_t result = confirmed ? 1 : 0;
    if (op.kind == kind_open_extra && a.extra) result = a.extra;
    set_integer(op.result, result);
}

void font_dialog(const dialog_operands& op) {
    const std::string family = first_of(strings_of(op.message));
    xp_dlg_font f;
    f.family = family.empty() ? std::string("System") : family;
    f.style = dialog_style_of(first_of(strings_of(op.buttons)));
    f.size = std::clamp(num_to_int(op.number), 1, 1000);
    const xp_font_answer a = xp_dialog_font(op.title, f);
    // Cancelled, the program still gets its font back, unchanged.
    set_first(op.message, a.ok ? a.font.family : family);
    set_first(op.buttons, dialog_style_words(a.ok ? a.font.style : f.style));
    set_integer(op.number, a.ok ? a.font.size : f.size);
    set_integer(op.result, a.ok ? 1 : 0);
}

}  // namespace

std::vector<xp_file_filter> dialog_filters(const std::string& extension) {
    if (extension.empty()) return {{"All files", {"*"}}};
    std::vector<std::string> patterns;
    size_t from = 0;
    while (true) {
        const size_t semi = extension.find(';', from);
        const std::string part = extension.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        if (part.empty()) raise_error(err_dialog_invalid);
        for (unsigned char c : part)
            if (c < 32 || c == 127 || c == ' ' || c == '(' || c == ')' || c == '/' || c == '\\')
                raise_error(err_dialog_invalid);
        // A part may be written with its "*." already ("*.txt;*.doc").
        std::string p = part.rfind("*.", 0) == 0 ? part : "*." + part;
        if (p == "*.*") p = "*";
        patterns.push_back(p);
        if (semi == std::string::npos) break;
        from = semi + 1;
    }
    std::vector<xp_file_filter> out{{"Files", patterns}};
    if (extension[0] != '*') out.push_back({"All files", {"*"}});
    return out;
}

std::string dialog_unusable_name(const std::string& path, bool bare, bool multiple) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string given = bare ? base : path;
    if (given.find('\\') != std::string::npos)
        return "the name holds a backslash, which the program reads as a directory separator";
    if (multiple && given.find('|') != std::string::npos)
        return "the name holds a \"|\", which separates the names of several files";
    if (bare && base.size() >= 2 && base[1] == ':' && std::isalpha(static_cast<unsigned char>(base[0])))
        return "the name begins like a drive letter";
    if (bare && name_compare(base, "NUL") == 0) return "the program would open the null device by that name";
    // The file the program reaches by that name must be the one chosen: a
    // new name beside one that differs only in case, or with trailing dots
    // or blanks, would reach the other file.
    if (host_path(bare ? dir + "/" + base : path) != (bare ? dir + "/" + base : path))
        return "the program would reach another file by that name (one whose name differs only in "
               "case, or without the trailing dots or blanks)";
    return std::string();
}

std::string dialog_style_words(int style) {
    std::string s;
    static const struct { const char* word; int bit; } words[] = {
        {"Italic", xp_fs_italic}, {"Bold", xp_fs_bold}, {"Underline", xp_fs_underline},
        {"Strikeout", xp_fs_strikeout},
    };
    for (const auto& w : words)
        if (style & w.bit) s += (s.empty() ? "" : " ") + std::string(w.word);
    return s.empty() ? "Plain" : s;
}

int dialog_style_of(const std::string& words) {
    std::string s;
    for (char c : words) s += char(std::tolower(static_cast<unsigned char>(c)));
    int style = 0;
    if (s.find("bold") != std::string::npos) style |= xp_fs_bold;
    if (s.find("italic") != std::string::npos) style |= xp_fs_italic;
    if (s.find("underline") != std::string::npos) style |= xp_fs_underline;
    if (s.find("strikeout") != std::string::npos) style |= xp_fs_strikeout;
    return style;
}

bool print_lines_on(text_printer& p, const std::vector<std::string>& lines) {
    const int lh = std::max(1, p.line_height());
    const int ph = p.page_height();
    if (!p.start_page()) return false;
    int y = 0;
    for (std::string line : lines) {
        const bool form_feed = !line.empty() && line[0] == '\f';
        if (form_feed) line.erase(0, 1);
        // A line that does not fit on a page of its own is still printed.
        if (form_feed || (y > 0 && y + lh > ph)) {
            if (!p.end_page() || !p.start_page()) return false;
            y = 0;
        }
        p.draw_line(y, line);
        y += lh;
    }
    return p.end_page();
}

// left, right, bottom, top, options, option values, kind, title, message,
// buttons, prompts, texts, number, flag, default button -> result
void bif_dialog() {
    dialog_operands op;
    op.left = read_int_operand();
    op.right = read_int_operand();
    op.bottom = read_int_operand();
    op.top = read_int_operand();
    op.options = string_array_operand();
    op.values = number_array_operand();
    op.kind = read_int_operand();
    const vmaddr title_cell = string_operand();
    op.message = string_array_operand();
    op.buttons = string_array_operand();
    op.prompts = string_array_operand();
    op.texts = string_array_operand();
    op.number = number_operand();
    op.flag = read_int_operand();
    op.default_button = read_int_operand();
    op.result = number_operand();

    if (op.kind < kind_message || op.kind > kind_font) raise_error(err_dialog_invalid);
    if (op.kind == kind_message && value_count(op.buttons, array_strings) == 0)
        raise_error(err_dialog_no_buttons);
    const dialog_options o = read_options(op);

    str_bytes t = cell_bytes(title_cell);
    op.title = name_text(std::string(reinterpret_cast<const char*>(t.p), t.n), title_max);
    if (op.title.empty() && windows.win[0].tk_window > 0)
        op.title = name_text(xp_vobj_get_title(windows.win[0].tk_window), title_max);

    // While the dialog waits, callbacks run no B-code; the window that had
    // the focus gets it back afterwards.
    const xp_id focus = xp_scr_get_focus_vobj();
    {
        wait_flag_scope waiting;
        switch (op.kind) {
        case kind_message:
        case kind_list: message_or_list(op, o); break;
        case kind_font: font_dialog(op); break;
        default: file_dialog(op, o); break;
        }
    }
    if (focus != xp_no_id && xp_win_valid(focus)) xp_scr_set_focus_vobj(focus);
}

// lines: printed on the current window's printer in its font
void bif_print_text_lines() {
    const vmaddr holder = string_array_operand();
    if (!print_text_hook.open) return;
    const std::vector<std::string> lines = strings_of(holder);
    bool failed = false;
    std::unique_ptr<text_printer> p = print_text_hook.open(windows.current, failed);
    if (!p) {
        if (failed) raise_error(err_print_failed);
        return;
    }
    const int32_t n = windows.current;
    const xp_id tk = windows.win[n].tk_window;
    struct busy_cursor {
        xp_id tk;
        int shape;
        busy_cursor(xp_id t, int s) : tk(t), shape(s) {
            if (tk > 0) xp_win_set_cursor(tk, 1);
        }
        ~busy_cursor() {
            if (tk > 0) xp_win_set_cursor(tk, shape);
        }
    } busy(tk, n >= 0 && n < 100 && window_objects.win[n].cursor <= 3 ? window_objects.win[n].cursor : 0);
    const bool ok = print_lines_on(*p, lines);
    p->end_job();
    if (!ok) raise_error(err_print_failed);
}
