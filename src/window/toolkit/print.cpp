// Printing through QPrinter: the default printer, the print setup dialog,
// print jobs whose pages are drawables, and the abort dialog.
//
// Every job is rendered by QPrinter into a PDF file written beside its
// destination under a temporary name. A PDF job renames it into place when
// the document is complete; a CUPS job hands the finished file to the queue
// with cupsPrintFile, which says whether the queue took it. libcups (with
// Avahi and the TLS stack under it) is dlopen'd when a CUPS printer is first
// used, not linked: most programs never print to a queue, and every one
// would pay for loading it at start-up. Without it, jobs go to PDF files.
// Either way a job
// that fails on the way (the printer deleted, the folder gone, the abort
// dialog answered) leaves nothing behind that looks like a whole document.
#include <QDialog>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include <cups/cups.h>   // the types of the two functions only: libcups is not linked
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/process.h"
#include "window/toolkit/control_table.h"
#include "window/toolkit/modules.h"
#include "window/toolkit/qt_app.h"
#include "window/toolkit/tables.h"
#include "window/toolkit/xp_print.h"

using namespace xp_detail;

namespace {

struct job_rec {
    xp_print_settings settings;
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
    std::string temp_path;      // the file QPrinter writes
    std::string final_path;     // PDF: where it goes when complete ("" with one per job: chosen at the end)
    std::string doc_name;       // as the program gave it
    std::string file_base;      // the document name made a file name
    std::string folder;         // a file per document: the current folder when the job started
    bool page_open = false;
    int pages = 0;              // pages ended
    bool failed = false;        // the printer went away, the dialog was answered, a write failed
    bool lost = false;          // tests: the printer counts as deleted
    QPointer<QDialog> dialog;   // the abort dialog
};

struct print_state {
    std::unordered_map<xp_id, std::unique_ptr<job_rec>> jobs;
    xp_print_dialog_fn dialog_hook = nullptr;
    bool cups_checked = false;
    std::string cups_default;
};
print_state ps;

// libcups's two functions the toolkit calls, loaded on first use.
constexpr const char* cups_soname = "libcups.so.2";
struct cups_functions {
    bool tried = false;
    decltype(&cupsPrintFile) print_file = nullptr;
    std::string why;   // why it did not load
    bool told = false; // the debug-log line, once per run
};
cups_functions cups_fns;

// Whether libcups can be used; says once per run in the debug log why not.
bool cups_loaded() {
    std::string why;
    if (xp_detail::module_hidden(cups_soname)) {
        why = "hidden by the test";
    } else {
        if (!cups_fns.tried) {
            cups_fns.tried = true;
            if (void* h = open_library(cups_soname, cups_fns.why)) {
                cups_fns.print_file = reinterpret_cast<decltype(&cupsPrintFile)>(dlsym(h, "cupsPrintFile"));
                if (!cups_fns.print_file) cups_fns.why = "it lacks cupsPrintFile";
            }
        }
        if (cups_fns.print_file) return true;
        why = cups_fns.why;
    }
    if (!cups_fns.told) {
        cups_fns.told = true;
        debug_log("print: %s is not loaded (%s); documents go to PDF files", cups_soname, why.c_str());
    }
    return false;
}

job_rec* find_job(xp_id id) {
    auto it = ps.jobs.find(id);
    return it == ps.jobs.end() ? nullptr : it->second.get();
}

QString qpath(const std::string& s) { return QFile::decodeName(QByteArray(s.data(), qsizetype(s.size()))); }

bool cups_queue_exists(const std::string& name) {
    return !name.empty() && cups_loaded() && !QPrinterInfo::printerInfo(QString::fromStdString(name)).isNull();
}

// Whether the job's printer is still there (a PDF file's printer always is).
bool printer_still_there(const job_rec& j) {
    if (j.lost) return false;
    return j.settings.to_pdf || cups_queue_exists(j.settings.printer);
}

// A file name from a document name: letters, digits, blanks, dots, dashes
// and underscores kept, anything else (a slash above all) made "_"; never
// hidden, never empty.
std::string file_name_of(const std::string& doc) {
    std::string n;
    for (unsigned char c : doc) n += std::isalnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' ? char(c) : '_';
    size_t b = n.find_first_not_of(" .");
    n = b == std::string::npos ? std::string() : n.substr(b);
    while (!n.empty() && (n.back() == ' ' || n.back() == '.')) n.pop_back();
    if (n.size() > 64) n.resize(64);
    return n.empty() ? "print" : n;
}

std::string dir_of(const std::string& path) {
    size_t s = path.rfind('/');
    if (s == std::string::npos) return ".";
    return s == 0 ? "/" : path.substr(0, s);
}

std::string base_of(const std::string& path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

// A temporary file beside `path` (created, so the name is ours).
bool make_temp_beside(const std::string& path, std::string& temp) {
    std::string t = dir_of(path) + "/." + base_of(path) + ".XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd < 0) return false;
    // The finished document gets the mode any new file of the user's gets
    // (mkstemp makes it private).
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    temp = buf.data();
    return true;
}

// A complete PDF ends with its end-of-file marker: a document that a full
// disk or a vanished folder cut short does not.
bool pdf_complete(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && st.st_size > 32;
    char tail[32] = {};
    if (ok) ok = pread(fd, tail, sizeof tail, st.st_size - off_t(sizeof tail)) == ssize_t(sizeof tail);
    if (ok) ok = fsync(fd) == 0;
    close(fd);
    return ok && std::string(tail, sizeof tail).find("%%EOF") != std::string::npos;
}

// A named PDF file may replace a regular file (or a link), never a device
// or a folder: YB_PRINT_PDF=/dev/null must not replace /dev/null.
bool replaceable(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

// Puts the finished temporary file in place. A file named by the settings
// is replaced; a file named after the document never replaces another: the
// first free "NAME.pdf", "NAME-2.pdf", ... is taken.
bool place_pdf(job_rec& j) {
    if (!j.final_path.empty()) return replaceable(j.final_path) && rename(j.temp_path.c_str(), j.final_path.c_str()) == 0;
    const std::string& base = j.file_base;
    for (int k = 1; k < 10000; k++) {
        std::string name = j.folder + "/" + base + (k == 1 ? std::string() : "-" + std::to_string(k)) + ".pdf";
        if (link(j.temp_path.c_str(), name.c_str()) == 0) {
            unlink(j.temp_path.c_str());
            j.final_path = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool submit_to_cups(job_rec& j) {
    if (!printer_still_there(j)) return false;
    // Document names are the program's Latin-1 text; IPP wants UTF-8.
    QByteArray title = to_qstring(j.doc_name).toUtf8();
    int id = cups_fns.print_file(j.settings.printer.c_str(), j.temp_path.c_str(), title.constData(), 0, nullptr);
    return id > 0;
}

void close_dialog(job_rec& j) {
    if (j.dialog) {
        j.dialog->hide();
        delete_when_safe(j.dialog);
    }
    j.dialog = nullptr;
}

// Ends QPrinter's document (the temporary file is then closed) and removes
// the job and its page.
void release(xp_id id, job_rec& j, bool keep_file) {
    close_dialog(j);
    if (j.painter && j.painter->isActive()) j.painter->end();
    if (!keep_file && !j.temp_path.empty()) unlink(j.temp_path.c_str());
    tk.drawables.erase(id);
    ps.jobs.erase(id);
}

void show_abort_dialog(xp_id id, job_rec& j) {
    if (xp_headless()) return;
    auto* d = new QDialog(task_widget());
    d->setWindowTitle(QStringLiteral("Printing"));
    auto* lay = new QVBoxLayout(d);
    auto* label = new QLabel(to_qstring(j.doc_name), d);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), d);
    cancel->setDefault(true);
    lay->addWidget(label);
    lay->addWidget(cancel);
    // Any command from the dialog stops the job; the program sees it at
    // its next page.
    QObject::connect(cancel, &QPushButton::clicked, d, [id] {
        if (job_rec* r = find_job(id)) r->failed = true;
    });
    QObject::connect(d, &QDialog::rejected, d, [id] {
        if (job_rec* r = find_job(id)) r->failed = true;
    });
    d->setModal(false);
    d->show();
    j.dialog = d;
}

QPageSize page_size_of_key(const std::string& key) {
    for (int i = 0; i <= int(QPageSize::LastPageSize); i++) {
        auto id = QPageSize::PageSizeId(i);
        if (QPageSize::key(id).toStdString() == key) return QPageSize(id);
    }
    return QPageSize();
}

void settings_from_printer(const QPrinter& p, xp_print_settings& s) {
    s.present = true;
    if (p.outputFormat() == QPrinter::PdfFormat || p.printerName().isEmpty()) {
        s.to_pdf = true;
        s.printer.clear();
        QByteArray f = QFile::encodeName(p.outputFileName());
        s.pdf_file = f.toStdString();
    } else {
        s.to_pdf = false;
        s.printer = p.printerName().toStdString();
        s.pdf_file.clear();
    }
    s.landscape = p.pageLayout().orientation() == QPageLayout::Landscape;
    s.page_size = p.pageLayout().pageSize().key().toStdString();
}

void printer_from_settings(QPrinter& p, const xp_print_settings& s) {
    if (!s.to_pdf) p.setPrinterName(QString::fromStdString(s.printer));
    if (!s.page_size.empty()) {
        QPageSize size = page_size_of_key(s.page_size);
        if (size.isValid()) p.setPageSize(size);
    }
    p.setPageOrientation(s.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

}  // namespace

namespace {

// The system's default CUPS queue, asked once per run ("" for none). Asking
// loads Qt's CUPS printer support and libcups, and talks to the scheduler.
const std::string& cups_default_queue() {
    if (!ps.cups_checked) {
        ensure_app();
        ps.cups_default = QPrinterInfo::defaultPrinterName().toStdString();
        // Without libcups a CUPS default cannot take a job: PDF files, as
        // on a machine without a printer.
        if (!ps.cups_default.empty() && !cups_loaded()) ps.cups_default.clear();
        ps.cups_checked = true;
    }
    return ps.cups_default;
}

// Settings that name the system's default printer get it now; the page
// setup in them stays.
void resolve_default(xp_print_settings& s) {
    if (!s.deferred) return;
    s.deferred = false;
    s.printer = cups_default_queue();
    s.to_pdf = s.printer.empty();
    s.pdf_file.clear();
}

xp_print_settings resolved(const xp_print_settings& s) {
    xp_print_settings r = s;
    resolve_default(r);
    return r;
}

}  // namespace

void xp_print_default_later(xp_print_settings& s) {
    s = xp_print_settings{};
    const char* pdf = std::getenv("YB_PRINT_PDF");
    s.present = true;
    if (pdf && *pdf) {
        s.to_pdf = true;
        s.pdf_file = pdf;
    } else {
        s.deferred = true;
    }
}

bool xp_print_default_settings(xp_print_settings& s) {
    xp_print_default_later(s);
    resolve_default(s);
    return true;
}

void xp_set_print_dialog_hook(xp_print_dialog_fn hook) { ps.dialog_hook = hook; }

bool xp_print_setup_dialog(xp_print_settings& s) {
    resolve_default(s);
    if (ps.dialog_hook) {
        bool ok = ps.dialog_hook(s);
        s.valid = true;
        return ok;
    }
    if (xp_headless()) {
        int scale = s.scale;
        xp_print_default_settings(s);
        s.scale = scale;
        s.valid = true;
        std::fprintf(stderr, "Print setup: no one to answer; the default printer is kept (%s)\n",
                     s.to_pdf ? (s.pdf_file.empty() ? "a PDF file per document" : s.pdf_file.c_str())
                              : s.printer.c_str());
        return false;
    }
    ensure_app();
    QPrinter p(QPrinter::HighResolution);
    // A file per document stays so unless the person names a file.
    const QString per_document = QDir::current().absoluteFilePath(QStringLiteral("print.pdf"));
    if (s.present) {
        if (s.to_pdf) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(s.pdf_file.empty() ? per_document : qpath(s.pdf_file));
        }
        printer_from_settings(p, s);
    }
    const bool was_per_document = s.to_pdf && s.pdf_file.empty();
    QPrintDialog dlg(&p, task_widget());
    dlg.setWindowTitle(QStringLiteral("Print Setup"));
    bool ok = dlg.exec() == QDialog::Accepted;
    if (ok) {
        const QString chosen = p.outputFileName();
        settings_from_printer(p, s);
        if (s.to_pdf && was_per_document && QFileInfo(chosen).absoluteFilePath() == per_document)
            s.pdf_file.clear();
    }
    s.valid = true;
    return ok;
}

bool xp_print_available(const xp_print_settings& given) {
    if (!given.present) return false;
    const xp_print_settings s = resolved(given);
    if (s.to_pdf) return true;
    ensure_app();
    return cups_queue_exists(s.printer);
}

xp_id xp_print_start(const xp_print_settings& given, const std::string& doc_name) {
    const xp_print_settings s = resolved(given);
    if (!xp_print_available(s) || int(ps.jobs.size()) >= xp_print_max_jobs) return xp_no_id;
    ensure_app();
    auto j = std::make_unique<job_rec>();
    j->settings = s;
    j->doc_name = doc_name;
    j->file_base = file_name_of(doc_name);
    // The temporary file: beside the named PDF file; for a file per
    // document in the current folder (the one of this moment, whatever the
    // program's is later); for a CUPS job in the temporary folder.
    std::string beside;
    if (s.to_pdf && !s.pdf_file.empty()) {
        if (!replaceable(s.pdf_file)) return xp_no_id;
        beside = j->final_path = s.pdf_file;
    } else if (s.to_pdf) {
        char* cwd = getcwd(nullptr, 0);
        j->folder = cwd ? cwd : ".";
        std::free(cwd);
        beside = j->folder + "/" + j->file_base + ".pdf";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        beside = std::string(tmp && *tmp ? tmp : "/tmp") + "/yb-print.pdf";
    }
    if (!make_temp_beside(beside, j->temp_path)) return xp_no_id;

    // QPrinter renders the document into the temporary file in every case.
    j->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrinter& p = *j->printer;
    // A CUPS queue's own page size first, unless the settings chose one.
    if (!s.to_pdf) p.setPrinterName(QString::fromStdString(s.printer));
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(qpath(j->temp_path));
    xp_print_settings layout = s;
    layout.to_pdf = true;   // the page size and orientation only
    printer_from_settings(p, layout);
    p.setResolution(xp_print_dpi);
    p.setDocName(to_qstring(doc_name));
    p.setCreator(QStringLiteral("Yarrow BASIC"));
    j->painter = std::make_unique<QPainter>();
    if (!j->painter->begin(&p)) {
        unlink(j->temp_path.c_str());
        return xp_no_id;
    }
    j->painter->setRenderHint(QPainter::LosslessImageRendering, true);
    j->painter->setRenderHint(QPainter::SmoothPixmapTransform, false);

    QRectF pr = p.pageRect(QPrinter::DevicePixel);
    double k = double(xp_print_dpi) / std::max(1, p.resolution());
    int w = std::max(1, int(pr.width() * k)), h = std::max(1, int(pr.height() * k));
    auto d = std::make_unique<drawable>();
    d->img = QImage(w, h, QImage::Format_RGB32);
    if (d->img.isNull()) {
        j->painter->end();
        unlink(j->temp_path.c_str());
        return xp_no_id;
    }
    d->img.fill(0xFFFFFFFFu);
    d->w = w;
    d->h = h;
    d->job = true;
    d->dpi = xp_print_dpi;
    xp_id id = new_id();
    d->id = id;
    tk.drawables.emplace(id, std::move(d));
    job_rec& jr = *j;
    ps.jobs.emplace(id, std::move(j));
    show_abort_dialog(id, jr);
    return id;
}

bool xp_print_is_job(xp_id job) { return find_job(job) != nullptr; }

xp_rect xp_print_page_rect(xp_id job) {
    drawable* d = find_job(job) ? find_drawable(job) : nullptr;
    return d ? xp_rect{0, 0, d->w, d->h} : xp_rect{};
}

bool xp_print_start_page(xp_id job) {
    job_rec* j = find_job(job);
    drawable* d = find_drawable(job);
    if (!j || !d || j->page_open) return false;
    if (!j->failed && !printer_still_there(*j)) j->failed = true;
    if (j->failed) return false;
    if (j->pages > 0 && !j->printer->newPage()) {
        j->failed = true;
        return false;
    }
    settle(*d);
    d->img.fill(0xFFFFFFFFu);
    j->page_open = true;
    return true;
}

bool xp_print_end_page(xp_id job) {
    job_rec* j = find_job(job);
    drawable* d = find_drawable(job);
    if (!j || !d || !j->page_open) return false;
    j->page_open = false;
    if (!j->failed && !printer_still_there(*j)) j->failed = true;
    if (j->failed) return false;
    settle(*d);
    double k = double(std::max(1, j->printer->resolution())) / xp_print_dpi;
    j->painter->drawImage(QRectF(0, 0, d->w * k, d->h * k), d->img);
    j->pages++;
    return true;
}

bool xp_print_end(xp_id job) {
    job_rec* j = find_job(job);
    if (!j) return false;
    if (j->page_open) xp_print_end_page(job);
    if (j->failed || !j->painter->end()) {
        release(job, *j, false);
        return false;
    }
    bool ok = pdf_complete(j->temp_path);
    if (ok) ok = j->settings.to_pdf ? place_pdf(*j) : submit_to_cups(*j);
    // CUPS keeps its own copy of a job it took; the temporary file goes.
    release(job, *j, ok && j->settings.to_pdf);
    return ok;
}

void xp_print_abort(xp_id job) {
    if (job_rec* j = find_job(job)) release(job, *j, false);
}

xp_id xp_print_window_picture(xp_id win, xp_id from) {
    drawable* w = find_window(win);
    drawable* src = find_drawable(from);
    if (!w || !src) return xp_no_id;
    xp_id pm = xp_pmap_create(std::max(1, w->w), std::max(1, w->h));
    drawable* d = find_drawable(pm);
    if (!d) return xp_no_id;
    settle(*src);
    QPainter p(&d->img);
    p.drawImage(QPoint(0, 0), src->img, QRect(0, 0, std::min(w->w, src->w), std::min(w->h, src->h)));
    // The controls are widgets over the client area, not pixels of it: each
    // paints itself where it stands (hidden windows' too, headless alike).
    const QWidget* client = control_parent(win);
    for (auto& [id, c] : ctl.controls) {
        QWidget* widget = c->widget;
        if (c->win != win || c->dying || !widget || !widget->isVisibleTo(client)) continue;
        widget->render(&p, widget->pos());
    }
    return pm;
}

std::vector<std::string> xp_font_families(int max) {
    ensure_app();
    std::vector<std::string> out;
    for (const QString& f : QFontDatabase::families()) {
        // Names B-code can hold: Latin-1 text.
        bool latin1 = std::all_of(f.begin(), f.end(), [](QChar c) { return c.unicode() < 256; });
        if (latin1 && !f.isEmpty()) out.push_back(from_qstring(f));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (int(out.size()) > max) out.resize(size_t(std::max(0, max)));
    return out;
}

void xp_test_print_lose_printer(xp_id job) {
    if (job_rec* j = find_job(job)) j->lost = true;
}

void xp_test_print_cancel(xp_id job) {
    if (job_rec* j = find_job(job)) j->failed = true;
}

void xp_detail::print_reset() {
    while (!ps.jobs.empty()) {
        auto it = ps.jobs.begin();
        release(it->first, *it->second, false);
    }
    ps.dialog_hook = nullptr;
    // The next run looks the default printer up afresh, and libcups
    // reads CUPS_SERVER again.
    ps.cups_checked = false;
    ps.cups_default.clear();
    cups_fns.told = false;
    // Qt's CUPS printer support loads libcups by itself; whoever loaded
    // it, it forgets the server it was pointed at.
    if (void* h = loaded_library(cups_soname))
        if (auto set_server = reinterpret_cast<decltype(&cupsSetServer)>(dlsym(h, "cupsSetServer")))
            set_server(nullptr);
}
