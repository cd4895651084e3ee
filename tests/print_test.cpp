// Printing: a window printed as a picture and printer-window jobs, read
// back from the PDF files they make with pdftoppm; the page fit; the print
// setup; lines of text; printers that fail on the way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "objects_support.h"
#include "toolkit_support.h"
#include "window/print.h"
#include "window/print_text.h"
#include "window/toolkit/xp_modules.h"
#include "window/toolkit/xp_print.h"

using namespace obj_tests;
namespace fs = std::filesystem;

namespace {

struct scratch_dir {
    fs::path path;
    scratch_dir() {
        std::string t = (fs::temp_directory_path() / "yb-print-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~scratch_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// One page of a PDF as pdftoppm renders it at the pages' own resolution,
// without smoothing, so a page pixel is one rendered pixel.
struct page_image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    }
    // The box of every pixel that is not white: left, top, right, bottom (outside).
    xp_rect ink() const {
        xp_rect r{w, h, 0, 0};
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (at(x, y) != 0xFFFFFF) {
                    r.left = std::min(r.left, x);
                    r.top = std::min(r.top, y);
                    r.right = std::max(r.right, x + 1);
                    r.bottom = std::max(r.bottom, y + 1);
                }
        return r;
    }
};

page_image render(const std::string& pdf, int page, const std::string& prefix) {
    std::string cmd = "pdftoppm -r " + std::to_string(xp_print_dpi) + " -aa no -aaVector no -f " + std::to_string(page) +
                      " -l " + std::to_string(page) + " -singlefile '" + pdf + "' '" + prefix + "' 2>&1";
    toolkit_test::shell(cmd);
    page_image img;
    std::ifstream f(prefix + ".ppm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> img.w >> img.h >> maxval;
    f.get();
    if (magic != "P6" || maxval != 255) return {};
    img.rgb.resize(size_t(img.w) * size_t(img.h) * 3);
    f.read(reinterpret_cast<char*>(img.rgb.data()), std::streamsize(img.rgb.size()));
    return img;
}

int pdf_pages(const std::string& pdf) {
    std::string out = toolkit_test::shell("pdfinfo '" + pdf + "' 2>/dev/null | sed -n 's/^Pages: *//p'");
    return out.empty() ? 0 : std::atoi(out.c_str());
}

struct PrintTest : ::testing::Test {
    scratch_dir dir;
    void SetUp() override {
        if (!toolkit_test::have("pdftoppm") || !toolkit_test::have("pdfinfo"))
            GTEST_SKIP() << "pdftoppm and pdfinfo (poppler-utils) are needed";
        setenv("YB_PRINT_PDF", (dir / "out.pdf").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("YB_PRINT_PDF");
        window_cleanup();
    }
};

// The page fit, with the sizes the printing rules give as examples.
TEST(PrintFit, WidthFirstThenHeightThenScale) {
    struct row {
        int cw, ch, pw, ph, scale;
        int w, h;
    };
    const row rows[] = {
        {200, 100, 2000, 3000, 100, 2000, 1000},
        {200, 100, 2000, 3000, 50, 1000, 500},
        {200, 100, 2000, 3000, 0, 2000, 1000},    // no scale counts as 100
        {100, 400, 2000, 3000, 100, 750, 3000},   // too tall: the height decides
        {2000, 3000, 2000, 3000, 100, 2000, 3000},
        {0, 100, 2000, 3000, 100, 0, 0},          // nothing to fit
    };
    for (const row& r : rows) {
        print_fit f = print_fit_area(r.cw, r.ch, r.pw, r.ph, r.scale);
        EXPECT_EQ(f.width, r.w) << r.cw << "x" << r.ch << " at " << r.scale;
        EXPECT_EQ(f.height, r.h) << r.cw << "x" << r.ch << " at " << r.scale;
        if (r.cw > 0) {
            EXPECT_DOUBLE_EQ(f.sx, double(r.w) / r.cw);
            EXPECT_DOUBLE_EQ(f.sy, double(r.h) / r.ch);
        }
    }
}

// A window of 200 x 100 pixels with coloured blocks, a line and text,
// printed: the page shows its picture stretched to the printable width,
// every window pixel as a block of its colour. The picture is the backing
// pixmap, or what the window shows when it keeps none (immune 0).
TEST_F(PrintTest, WindowPrintedToPdfShowsItsBackingImage) {
    for (int immune : {1, 0}) {
        obj_prog p;
        p.call(0, "w", {"rectangle", "title", "immune"}, {"Printed"}, {1, 100, 299, 299, 200, double(immune)});
        p.call(4, "w", {}, {}, {});
        p.raw(R"(bif 51(0, 0, 199, 99, 10)
                 bif 51(10, 10, 59, 39, 12)
                 bif 51(150, 60, 199, 99, 14)
                 bif 50(0, 99, 199, 0, 0)
                 bif 119(70, 50, 0, "Yb")
                 bif 500(1))");
        p.call(10, "w", {}, {}, {});
        std::vector<xp_color> before;
        int32_t pixmap = 0;
        auto r = p.run({{1, [&] {
                             window_record& w = windows.win[1];
                             pixmap = w.pixmap;
                             before = xp_test_pixels(w.pixmap >= 0 ? w.pixmap : w.tk_window, {0, 0, 200, 100});
                         }}});
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
        ASSERT_EQ(r.num("code"), 0);
        EXPECT_EQ(pixmap >= 0, immune == 1);
        ASSERT_EQ(before.size(), 200u * 100u);
        ASSERT_EQ(pdf_pages(dir / "out.pdf"), 1);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.pdf"}) << "no temporary file left beside it";

        page_image page = render(dir / "out.pdf", 1, dir / "page");
        fs::remove(dir / "page.ppm");
        ASSERT_GT(page.w, 0);
        xp_rect ink = page.ink();
        // Proportions kept: twice as wide as high, as wide as the printable area.
        EXPECT_NEAR(ink.width(), 2 * ink.height(), 3);
        EXPECT_GT(ink.width(), page.w * 9 / 10);
        EXPECT_NEAR(printing.scale_x, printing.scale_y, 0.01);
        const double k = ink.width() / 200.0;
        int wrong = 0;
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 200; x++) {
                int px = ink.left + int((x + 0.5) * k), py = ink.top + int((y + 0.5) * k);
                if (page.at(px, py) != (before[size_t(y) * 200 + size_t(x)] & 0xFFFFFF) && wrong++ < 5)
                    ADD_FAILURE() << "immune " << immune << ": window pixel " << x << "," << y << " is " << std::hex
                                  << page.at(px, py) << " on the page, " << before[size_t(y) * 200 + size_t(x)]
                                  << " in the window";
            }
        EXPECT_EQ(wrong, 0) << "immune " << immune;
        window_cleanup();
    }
}

// Graphic objects are not part of the backing pixmap: PRINT's redraw of
// the window draws them on the page, at the page's scale, a right-relative
// edge taken from the window's own width first.
TEST_F(PrintTest, GraphicObjectsPrintAtThePageScale) {
    obj_prog p;
    p.call(0, "w", {"rectangle"}, {}, {1, 100, 299, 299, 200});
    p.call(4, "w", {}, {}, {});
    p.raw("bif 51(0, 0, 199, 99, 10)");
    // left, right, bottom, top
    p.call(0, "o", {"graphic type", "rectangle", "pen color", "brush color", "brush pattern"}, {}, {0, 2, 20, 60, 40, 20, 12, 12, 2});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o2", {"graphic type", "rectangle", "right relative", "pen color", "brush color", "brush pattern"}, {},
           {0, 2, 5, 10, 90, 70, 1, 14, 14, 2});   // right: 10 from the window's right edge
    p.call(4, "o2", {}, {}, {});
    p.call(10, "w", {}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    page_image page = render(dir / "out.pdf", 1, dir / "page");
    ASSERT_GT(page.w, 0);
    const xp_rect ink = page.ink();
    const double k = ink.width() / 200.0;
    auto at = [&](double x, double y) { return page.at(ink.left + int(x * k), ink.top + int(y * k)); };
    EXPECT_EQ(at(40, 30), colour_value(12)) << "the object";
    EXPECT_EQ(at(21, 21), colour_value(12)) << "its corner, scaled";
    EXPECT_EQ(at(18, 30), colour_value(10)) << "beside it";
    EXPECT_EQ(at(180, 80), colour_value(14)) << "the right-relative object at the window's right less 10";
    EXPECT_EQ(at(193, 80), colour_value(10));
    EXPECT_EQ(at(100, 50), colour_value(10));
}

// Controls are widgets over the client area, not pixels of it: the
// printed picture has them painted where they stand, and the window's own
// pixels stay as they were.
TEST_F(PrintTest, ControlsAppearOnThePrintedPicture) {
    obj_prog p;
    p.call(0, "w", {"rectangle", "visible"}, {}, {1, 100, 299, 299, 200, 1});
    p.call(4, "w", {}, {}, {});
    p.raw("bif 51(0, 0, 199, 99, 10)");
    // A push button at 20..119 x 20..49 (left, right, bottom, top).
    p.call(0, "o", {"rectangle", "control type"}, {}, {2, 20, 120, 50, 20, 12});
    p.call(4, "o", {}, {}, {});
    p.call(10, "w", {}, {}, {});
    p.raw("bif 500(1)");
    std::vector<xp_color> after;
    auto r = p.run({{1, [&] { after = xp_test_pixels(windows.win[1].pixmap, {0, 0, 200, 100}); }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    page_image page = render(dir / "out.pdf", 1, dir / "page");
    ASSERT_GT(page.w, 0);
    const xp_rect ink = page.ink();
    const double k = ink.width() / 200.0;
    auto at = [&](double x, double y) { return page.at(ink.left + int(x * k), ink.top + int(y * k)); };
    EXPECT_NE(at(25, 35), colour_value(10)) << "the button's face";
    EXPECT_EQ(at(10, 35), colour_value(10)) << "beside it";
    EXPECT_EQ(at(150, 80), colour_value(10));
    ASSERT_EQ(after.size(), 20000u);
    EXPECT_EQ(after[35 * 200 + 25] & 0xFFFFFF, colour_value(10)) << "the backing pixmap holds no button";
}

// A printer window's job of two pages: each page holds what was drawn on
// it, at the page's own pixels; NEXT BAND answers 1 once per page.
TEST_F(PrintTest, PrinterWindowDrawsTwoPages) {
    obj_prog p;
    std::string made = p.call(0, "w", {}, {"Two pages"}, {5});
    std::string metrics = p.call(3, "w", {"font metrics", "type"}, {}, {});
    p.call(2, "w", {"immune"}, {}, {1});   // the page needs no backing pixmap
    p.raw("bif 500(1)");
    std::string b1 = p.call(18, "w", {}, {}, {0});
    std::string b2 = p.call(18, "w", {}, {}, {0});
    p.raw("bif 51(0, 0, 399, 199, 12)");
    std::string next = p.call(17, "w", {}, {}, {0});
    std::string b3 = p.call(18, "w", {}, {}, {0});
    p.raw("bif 51(0, 0, 9, 9, 1)\n bif 51(100, 300, 299, 499, 10)");
    p.call(99, "w", {}, {}, {});
    std::string after = p.call(3, "w", {"title"}, {}, {});
    int32_t pixmap = 0;
    auto r = p.run({{1, [&] { pixmap = windows.win[1].pixmap; }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), -11220) << "the record is free after END PRINT";
    EXPECT_EQ(nums(r, made), std::vector<double>{1});
    auto m = nums(r, metrics);
    ASSERT_EQ(m.size(), 7u);
    EXPECT_GE(m[4], 40) << "courier 10 is sized for the page: 10 points at 300 pixels per inch";
    EXPECT_EQ(m[6], 4) << "printer windows are type 4";
    EXPECT_EQ(pixmap, -1);
    EXPECT_EQ(nums(r, b1), std::vector<double>{1});
    EXPECT_EQ(nums(r, b2), std::vector<double>{0});
    EXPECT_EQ(nums(r, next), std::vector<double>{1});
    EXPECT_EQ(nums(r, b3), std::vector<double>{1});
    EXPECT_EQ(windows.current, 0) << "output went back to the default window";

    ASSERT_EQ(pdf_pages(dir / "out.pdf"), 2);
    page_image one = render(dir / "out.pdf", 1, dir / "one");
    page_image two = render(dir / "out.pdf", 2, dir / "two");
    // The renderer may take one more pixel at a picture's far edges.
    xp_rect i1 = one.ink(), i2 = two.ink();
    EXPECT_NEAR(i1.width(), 400, 1);
    EXPECT_NEAR(i1.height(), 200, 1);
    EXPECT_EQ(one.at(i1.left + 200, i1.top + 100), colour_value(12));
    // Page two: the 10 x 10 block at the origin, the other at 100, 300.
    EXPECT_NEAR(i2.width(), 300, 1);
    EXPECT_NEAR(i2.height(), 500, 1);
    EXPECT_EQ(two.at(i2.left + 5, i2.top + 5), colour_value(1));
    EXPECT_EQ(two.at(i2.left + 200, i2.top + 400), colour_value(10));
    EXPECT_EQ(two.at(i2.left + 50, i2.top + 100), 0xFFFFFFu);
    EXPECT_EQ(i1.left, i2.left) << "both pages start at the printable area's corner";
}

// A printer that cannot take the document: nothing is left that claims to
// be the whole document, and the program hears of it.
TEST_F(PrintTest, FailedJobsLeaveNothingBehind) {
    struct row {
        const char* what;
        std::function<void(xp_id job)> mid_job;   // between the two pages
        int next_page;                            // NEXT PAGE's answer
    };
    const row rows[] = {
        {"the printer goes away", [](xp_id job) { xp_test_print_lose_printer(job); }, 0},
        {"the abort dialog is answered", [](xp_id job) { xp_test_print_cancel(job); }, 0},
        // The file's place is taken by a folder: the finished document
        // cannot be put there.
        {"the PDF path cannot be written", [this](xp_id) { fs::create_directories(dir / "out.pdf/held"); }, 1},
    };
    for (const row& c : rows) {
        obj_prog p;
        std::string made = p.call(0, "w", {}, {"Doomed"}, {5});
        p.raw("bif 51(0, 0, 99, 99, 12)\n bif 500(1)");
        std::string next = p.call(17, "w", {}, {}, {9});
        p.call(99, "w", {}, {}, {});
        auto r = p.run({{1, [&] { c.mid_job(windows.win[1].tk_window); }}});
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), 9002) << c.what;
        EXPECT_EQ(nums(r, made), std::vector<double>{1}) << c.what;
        EXPECT_EQ(nums(r, next), std::vector<double>{double(c.next_page)}) << c.what;
        EXPECT_EQ(windows.win[1].tk_window, window_free) << c.what << ": the printer window is gone all the same";
        EXPECT_EQ(windows.current, 0) << c.what;
        EXPECT_FALSE(fs::is_regular_file(dir / "out.pdf")) << c.what;
        for (const std::string& n : dir.names()) EXPECT_EQ(n, c.next_page ? "out.pdf" : "") << c.what << ": " << n;
        std::error_code ec;
        fs::remove_all(dir / "out.pdf", ec);
        window_cleanup();
    }
}

// A PDF file that cannot be written (its folder is missing; the name is
// a pipe or a folder, which a PDF must never replace): PRINT raises 9002,
// a printer window cannot be made (-11239); nothing is written.
TEST_F(PrintTest, UnwritablePathRefusesTheJob) {
    mkfifo((dir / "pipe").c_str(), 0600);
    fs::create_directories(dir / "folder");
    for (const char* target : {"missing/out.pdf", "pipe", "folder"}) {
        setenv("YB_PRINT_PDF", (dir / target).c_str(), 1);
        {
            obj_prog p;
            p.call(0, "w", {}, {}, {1});
            p.call(4, "w", {}, {}, {});
            p.call(10, "w", {}, {}, {});
            auto r = p.run();
            ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
            EXPECT_EQ(r.num("code"), 9002) << target;
        }
        window_cleanup();
        {
            obj_prog p;
            p.call(0, "w", {}, {"job"}, {5});
            auto r = p.run();
            ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
            EXPECT_EQ(r.num("code"), -11239) << target;
            EXPECT_EQ(windows.current, 0);
        }
        window_cleanup();
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder", "pipe"})) << target;
        EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
}

// Printer windows opened one after another without being ended: the
// documents past the limit are refused (-11239), and the ones open print.
TEST_F(PrintTest, OpenDocumentsAreLimited) {
    obj_prog p;
    const char* ids[] = {"w", "w2", "o", "o2", "o3"};
    std::vector<std::string> made;
    for (const char* id : ids) {
        if (made.size() == size_t(xp_print_max_jobs)) p.raw("bif 500(1)");
        made.push_back(p.call(0, id, {}, {"Many"}, {5}));
    }
    int32_t highest = -1, current = -1;
    auto r = p.run({{1, [&] {
                         highest = windows.highest;
                         current = windows.current;
                     }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), -11239);
    for (int i = 0; i < xp_print_max_jobs; i++) EXPECT_EQ(nums(r, made[size_t(i)]), std::vector<double>{1}) << i;
    EXPECT_EQ(highest, xp_print_max_jobs);
    EXPECT_EQ(current, xp_print_max_jobs) << "the last printer window made is current";
    EXPECT_EQ(windows.highest, 0) << "the refused one holds no record; the end of the run ended the others";
    EXPECT_TRUE(fs::is_regular_file(dir / "out.pdf"));
}

// With no printer configured and no file named, each document becomes a
// PDF file named after it in the current folder; none replaces another,
// and no name leads out of the folder.
TEST_F(PrintTest, DocumentsNamedAfterThemselvesNeverReplaceFiles) {
    unsetenv("YB_PRINT_PDF");
    xp_print_settings s;
    ASSERT_TRUE(xp_print_default_settings(s));
    if (!s.to_pdf) GTEST_SKIP() << "a CUPS default printer is configured here";
    fs::path was = fs::current_path();
    fs::current_path(dir.path);
    { std::ofstream(dir / "Report.pdf") << "keep"; }
    obj_prog p;
    for (const char* doc : {"Report", "Report", "../up"}) {
        p.call(0, "w", {}, {doc}, {5});
        p.call(6, "w", {}, {}, {});
    }
    auto r = p.run();
    fs::current_path(was);
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"Report-2.pdf", "Report-3.pdf", "Report.pdf", "_up.pdf"}));
    std::ifstream kept(dir / "Report.pdf");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(pdf_pages(dir / "Report-3.pdf"), 1);
}

// PAGE SETUP (id -1: the current window) takes what the dialog chose: the
// next PRINT goes to that file, in landscape.
TEST_F(PrintTest, PageSetupChoosesFileAndOrientation) {
    static std::string chosen;
    chosen = dir / "chosen.pdf";
    xp_set_print_dialog_hook([](xp_print_settings& s) {
        s.to_pdf = true;
        s.pdf_file = chosen;
        s.landscape = true;
        return true;
    });
    obj_prog p;
    p.call(0, "w", {"rectangle"}, {}, {1, 0, 99, 99, 0});
    p.call(4, "w", {}, {}, {});
    p.raw("mov -1, w2");
    p.call(11, "w2", {}, {}, {});
    p.raw("bif 51(0, 0, 99, 99, 12)");
    p.call(10, "w", {}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"chosen.pdf"});
    page_image page = render(chosen, 1, dir / "page");
    EXPECT_GT(page.w, page.h) << "landscape";
    xp_rect ink = page.ink();
    EXPECT_EQ(ink.width(), ink.height()) << "a square window stays square";
    EXPECT_NEAR(ink.height(), page.h - 2 * ink.top, 2) << "the height decides on a landscape page";
}

// Headless, nobody can answer the print setup dialog: PAGE SETUP returns
// at once with the default printer kept, and PRINT still reaches it.
TEST_F(PrintTest, HeadlessPageSetupKeepsTheDefault) {
    ASSERT_TRUE(xp_headless());
    obj_prog p;
    p.call(0, "w", {"rectangle"}, {}, {1, 0, 99, 99, 0});
    p.call(4, "w", {}, {}, {});
    p.call(11, "w", {}, {}, {});
    p.call(10, "w", {}, {}, {});
    p.raw("bif 500(1)");
    xp_print_settings seen;
    auto r = p.run({{1, [&] { seen = windows.win[1].print; }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_TRUE(seen.valid) << "a cancelled page setup makes the settings valid too";
    EXPECT_EQ(seen.pdf_file, dir / "out.pdf");
    EXPECT_EQ(pdf_pages(dir / "out.pdf"), 1);
}

// The lines service of the print-lines bif: pages of lines in the window's
// font sized for the page; no printer gives no job, a printer that cannot
// start one says so, and a document that cannot be finished raises 9002
// when it ends, leaving no file.
TEST_F(PrintTest, TextLinesThroughTheLinesService) {
    int pages = 0, line_height = 0, page_height = 0;
    bool none_failed = true, refused_failed = false, none_null = false, refused_null = false;
    std::vector<std::string> left;
    obj_prog p;
    p.raw("bif 500(1)\n bif 500(2)");
    auto r = p.run({{1, [&] {
                         bool failed = true;
                         auto job = print_text_hook.open(0, failed);
                         ASSERT_TRUE(job);
                         EXPECT_FALSE(failed);
                         line_height = job->line_height();
                         page_height = job->page_height();
                         for (const char* text : {"first page", "second page"}) {
                             ASSERT_TRUE(job->start_page());
                             job->draw_line(0, text);
                             ASSERT_TRUE(job->end_page());
                         }
                         job->end_job();
                         pages = pdf_pages(dir / "out.pdf");
                         fs::remove(dir / "out.pdf");

                         window_record& w = windows.win[0];
                         const xp_print_settings kept = w.print;
                         w.print = xp_print_settings{};
                         none_null = !print_text_hook.open(0, none_failed);
                         w.print = kept;
                         w.print.pdf_file = dir / "missing/out.pdf";
                         refused_null = !print_text_hook.open(0, refused_failed);
                         w.print = kept;
                     }},
                    {2, [&] {
                         bool failed = false;
                         auto job = print_text_hook.open(0, failed);
                         ASSERT_TRUE(job);
                         job->start_page();
                         job->draw_line(0, "lost");
                         job->end_page();
                         fs::create_directories(dir / "out.pdf/held");
                         job->end_job();
                     }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 9002);
    EXPECT_EQ(pages, 2);
    EXPECT_GE(line_height, 40) << "courier 10 at 300 pixels per inch";
    EXPECT_GT(page_height, 20 * line_height);
    EXPECT_TRUE(none_null);
    EXPECT_FALSE(none_failed) << "no printer: nothing to report";
    EXPECT_TRUE(refused_null);
    EXPECT_TRUE(refused_failed) << "a printer that cannot start the job";
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.pdf"}) << "only the folder in the way";
    EXPECT_FALSE(fs::is_regular_file(dir / "out.pdf"));
}

TEST_F(PrintTest, FontsAvailableListsFamilies) {
    obj_prog p;
    std::string k = p.call(9, "w", {"fonts available"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    auto n = nums(r, k);
    auto names = strs(r, k);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0], double(names.size()));
    EXPECT_LE(names.size(), 128u);
    EXPECT_NE(std::find(names.begin(), names.end(), "Liberation Mono"), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

}  // namespace

namespace {

// A CUPS scheduler of the test's own: its configuration, spool and socket
// in a scratch folder, one raw queue "yb_test" as the default printer, and
// CUPS_SERVER pointing this process (Qt's printer list and libcups) at it.
// The spool keeps each job's document as the queue received it.
struct private_cups {
    scratch_dir dir;
    pid_t pid = -1;
    std::string socket;
    bool up = false;
    private_cups() {
        socket = dir / "cups.sock";
        for (const char* d : {"root", "spool", "tmp", "cache", "state"}) fs::create_directories(dir / d);
        fs::permissions(dir / "tmp", fs::perms::all | fs::perms::sticky_bit);
        std::ofstream(dir / "root/cupsd.conf") << "Listen " << socket << "\nLogLevel warn\nWebInterface No\n"
                                               << "DefaultAuthType None\nPreserveJobFiles Yes\n"
                                               << "<Location />\n Order allow,deny\n Allow all\n</Location>\n"
                                               << "<Policy default>\n <Limit All>\n  Order deny,allow\n"
                                               << "  Allow all\n </Limit>\n</Policy>\n";
        std::ofstream(dir / "root/cups-files.conf")
            << "ServerRoot " << (dir / "root") << "\nRequestRoot " << (dir / "spool") << "\nTempDir "
            << (dir / "tmp") << "\nCacheDir " << (dir / "cache") << "\nStateDir " << (dir / "state")
            << "\nErrorLog " << (dir / "error_log") << "\nAccessLog " << (dir / "access_log")
            << "\nPageLog " << (dir / "page_log") << "\nSandboxing Relaxed\n";
        pid = toolkit_test::spawn({"cupsd", "-f", "-c", dir / "root/cupsd.conf", "-s", dir / "root/cups-files.conf"},
                                  toolkit_test::environment({}), "", dir / "stderr");
        if (pid < 0) return;
        for (int i = 0; i < 100 && !fs::exists(socket); i++) usleep(50000);
        setenv("CUPS_SERVER", socket.c_str(), 1);
        toolkit_test::shell("lpadmin -p yb_test -E -v file:///dev/null -m raw 2>&1; lpadmin -d yb_test 2>&1");
        up = toolkit_test::shell("lpstat -d 2>/dev/null").find("yb_test") != std::string::npos;
    }
    ~private_cups() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        unsetenv("CUPS_SERVER");
    }
    // The documents the queue has taken, oldest first.
    std::vector<std::string> documents() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir.path / "spool"))
            if (e.path().filename().string().rfind("d", 0) == 0) out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The system's default CUPS printer is the default printer: a printed
// window reaches its queue as a one-page PDF; a queue deleted while a
// printer window draws fails the job, and nothing reaches the queue or
// stays behind in the temporary folder.
TEST(PrintCups, DefaultQueueTakesJobsAndADeletedOneFailsThem) {
    if (!toolkit_test::have("cupsd") || !toolkit_test::have("lpadmin") || !toolkit_test::have("pdfinfo"))
        GTEST_SKIP() << "needs cupsd, lpadmin (cups-daemon, cups-client) and pdfinfo";
    unsetenv("YB_PRINT_PDF");
    private_cups cups;
    if (!cups.up) GTEST_SKIP() << "the private CUPS scheduler did not start";
    scratch_dir temp;
    setenv("TMPDIR", temp.path.c_str(), 1);
    xp_print_settings s;
    ASSERT_TRUE(xp_print_default_settings(s));
    EXPECT_FALSE(s.to_pdf);
    EXPECT_EQ(s.printer, "yb_test");

    obj_prog p;
    // A title in Latin-1, as programs write them: the queue gets it as UTF-8.
    p.call(0, "w", {"rectangle", "title"}, {"Caf\xe9 r\xe9sum\xe9"}, {1, 0, 99, 49, 0});
    p.call(4, "w", {}, {}, {});
    p.raw("bif 51(0, 0, 99, 49, 12)");
    p.call(10, "w", {}, {}, {});
    p.raw("bif 500(1)");
    p.call(0, "w2", {}, {"Lost"}, {5});
    p.raw("bif 51(0, 0, 99, 99, 12)\n bif 500(2)");
    std::string next = p.call(17, "w2", {}, {}, {9});
    p.call(99, "w2", {}, {}, {});
    // Deleting a queue purges its jobs: the first document is copied away
    // as soon as it arrived.
    scratch_dir kept;
    std::vector<std::string> arrived;
    std::string control;   // the job's attributes as the scheduler keeps them
    auto r = p.run({{1, [&] {
                         arrived = cups.documents();
                         if (!arrived.empty()) fs::copy_file(arrived[0], kept / "first.pdf");
                         for (int i = 0; i < 40 && control.find("Caf") == std::string::npos; i++) {
                             if (i) usleep(50000);
                             control = toolkit_test::shell("cat '" + cups.dir / "spool/c00001" + "' 2>/dev/null");
                         }
                     }},
                    {2, [&] { toolkit_test::shell("lpadmin -x yb_test 2>&1"); }}});
    unsetenv("TMPDIR");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 9002) << "the deleted queue";
    EXPECT_EQ(nums(r, next), std::vector<double>{0});
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_NE(control.find("Caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9"), std::string::npos) << "the job's title";
    EXPECT_EQ(pdf_pages(kept / "first.pdf"), 1);
    page_image page = render(kept / "first.pdf", 1, kept / "page");
    xp_rect ink = page.ink();
    EXPECT_EQ(page.at(ink.left + ink.width() / 2, ink.top + ink.height() / 2), colour_value(12));
    // The scheduler's log of requests: one document was sent, not two.
    std::ifstream log(cups.dir / "access_log");
    std::string line;
    int sent = 0;
    while (std::getline(log, line)) sent += line.find("Create-Job") != std::string::npos;
    EXPECT_EQ(sent, 1) << "the failed job never reached the queue";
    // (Qt may make its runtime folder there; the job's files start with a dot.)
    for (const std::string& n : temp.names()) EXPECT_NE(n[0], '.') << "a temporary file left: " << n;
    window_cleanup();
}

// Without libcups (it is loaded on first use, and may be missing) the
// system's default queue cannot take a job: documents go to PDF files, as
// on a machine without a printer, a queue named by a page setup counts as
// gone, and the debug log says once why.
TEST(PrintCups, WithoutLibcupsDocumentsGoToPdfFiles) {
    if (!toolkit_test::have("cupsd") || !toolkit_test::have("lpadmin") || !toolkit_test::have("pdfinfo"))
        GTEST_SKIP() << "needs cupsd, lpadmin (cups-daemon, cups-client) and pdfinfo";
    unsetenv("YB_PRINT_PDF");
    private_cups cups;
    if (!cups.up) GTEST_SKIP() << "the private CUPS scheduler did not start";
    scratch_dir dir;
    { std::ofstream(dir / "debug"); }
    debug_log_setup(dir / "prog");
    xp_test_hide_module("libcups.so.2");

    xp_print_settings s;
    ASSERT_TRUE(xp_print_default_settings(s));
    EXPECT_TRUE(s.to_pdf);
    EXPECT_EQ(s.printer, "");
    EXPECT_EQ(s.pdf_file, "") << "a file per document";
    xp_print_settings queue;
    queue.present = true;
    queue.printer = "yb_test";
    EXPECT_FALSE(xp_print_available(queue));

    fs::path was = fs::current_path();
    fs::current_path(dir.path);
    obj_prog p;
    p.call(0, "w", {}, {"Report"}, {5});
    p.raw("bif 51(0, 0, 99, 49, 12)");
    p.call(6, "w", {}, {}, {});
    auto r = p.run();
    fs::current_path(was);
    debug_log_disable();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(pdf_pages(dir / "Report.pdf"), 1);
    EXPECT_EQ(cups.documents().size(), 0u);
    std::ifstream log(dir / "debug");
    std::vector<std::string> said;
    for (std::string line; std::getline(log, line);)
        if (line.rfind("print: ", 0) == 0) said.push_back(line);
    EXPECT_EQ(said, std::vector<std::string>{"print: libcups.so.2 is not loaded (hidden by the test); documents go to "
                                             "PDF files"});
    window_cleanup();
}

}  // namespace
