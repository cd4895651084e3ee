// The toolkit layer: the message box, application events and the rule that
// no exception unwinds through Qt.
#include <gtest/gtest.h>

#include <unistd.h>

#include "startup_support.h"
#include "window/msgbox.h"
#include "window/toolkit/xp.h"

using namespace startup_test;

namespace {

TEST(ToolkitMessageBox, GeometryTitleAndButton) {
    auto& boxes = record_boxes();
    msgbox_info("hello %d", 42);
    ASSERT_EQ(boxes.size(), 1u);
    const xp_box_view& b = boxes[0];
    int w, h;
    xp_screen_size(w, h);
    const int cx = w / 2, cy = h / 2;
    EXPECT_EQ(b.title, "Yarrow BASIC Studio Edition");
    EXPECT_EQ(b.kind, xp_box_kind::information);
    EXPECT_EQ(b.text, "hello 42");
    EXPECT_EQ(b.button, "Ok");
    EXPECT_TRUE(b.modal);
    // (cx - 180, cy - 100) to (cx + 180, cy + 20): 361 by 121 pixels.
    EXPECT_EQ(b.dialog.left, cx - 180);
    EXPECT_EQ(b.dialog.top, cy - 100);
    EXPECT_EQ(b.dialog.right - b.dialog.left, 361);
    EXPECT_EQ(b.dialog.bottom - b.dialog.top, 121);
    EXPECT_EQ(b.icon.left, 10);
    EXPECT_EQ(b.icon.top, 10);
    EXPECT_EQ((std::vector<int>{b.label.left, b.label.top, b.label.right, b.label.bottom}),
              (std::vector<int>{45, 10, 341, 71}));
    EXPECT_EQ((std::vector<int>{b.ok.left, b.ok.top, b.ok.right, b.ok.bottom}),
              (std::vector<int>{140, 81, 220, 111}));

    msgbox_error("%s", "bad");
    EXPECT_EQ(boxes.back().kind, xp_box_kind::error);
}

TEST(ToolkitMessageBox, TextIsCutTo255AndShownAsPlainText) {
    auto& boxes = record_boxes();
    const std::string long_text(300, 'x');
    msgbox_info("%s", long_text.c_str());
    EXPECT_EQ(boxes.back().text, std::string(255, 'x'));
    msgbox_info("%s", "<b>not bold</b> &amp;");
    EXPECT_EQ(boxes.back().text, "<b>not bold</b> &amp;");
    // Bytes above 0x7F come back as they went in.
    msgbox_info("%s", "caf\xE9");
    EXPECT_EQ(boxes.back().text, "caf\xE9");
}

// Headless with no hook: the text goes to standard error, the call returns.
TEST(ToolkitMessageBox, HeadlessWritesToStandardError) {
    ASSERT_TRUE(xp_headless());
    temp_dir dir;
    fflush(stderr);
    int saved = dup(2);
    FILE* f = fopen((dir / "err").c_str(), "w");
    dup2(fileno(f), 2);
    msgbox_error("code %d", 7);
    msgbox_info("%s", "two\n");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(f);
    EXPECT_EQ(read_text(dir / "err"), "error: code 7\ntwo\n");
}

std::vector<int> seen;
long app_cb(const xp_event& ev) {
    seen.push_back(ev.kind);
    if (ev.kind == xp_e_help) throw std::runtime_error("from a callback");
    return 0;
}

struct marker {};
long create_throws(const xp_event& ev) {
    if (ev.kind == xp_e_create) throw marker{};
    return 0;
}

TEST(ToolkitApp, CreationEventAndPostedEvents) {
    seen.clear();
    xp_app_desc d;
    d.task_title = "/x/prog";
    EXPECT_EQ(xp_app_create(1, nullptr, 0, app_cb, d), 0);
    EXPECT_EQ(seen, std::vector<int>{xp_e_create});

    xp_event ev;
    ev.kind = xp_e_close;
    xp_post_app_event(ev);
    EXPECT_EQ(seen.size(), 1u) << "delivered only when events are pumped";
    xp_pump_events();
    EXPECT_EQ(seen, (std::vector<int>{xp_e_create, xp_e_close}));

    // A callback's exception is kept while Qt runs, later callbacks are
    // skipped, and the pump rethrows it once Qt has returned.
    ev.kind = xp_e_help;
    xp_post_app_event(ev);
    ev.kind = xp_e_size;
    xp_post_app_event(ev);
    EXPECT_THROW(xp_pump_events(), std::runtime_error);
    EXPECT_EQ(seen.back(), xp_e_help);
    xp_pump_events();  // nothing kept any more
    EXPECT_EQ(seen.back(), xp_e_help);

    // The creation event runs with no Qt code below it, so its exceptions
    // (a test's process-end hook, say) reach the caller directly.
    EXPECT_THROW(xp_app_create(1, nullptr, 0, create_throws, d), marker);
}

TEST(ToolkitApp, AttributesAndErrorHandler) {
    xp_set_attr(28, 0);
    xp_set_attr(30, 1);
    EXPECT_EQ(xp_get_attr(30), 1);
    auto h = [](const xp_error_record&) -> long { return 1; };
    xp_set_attr_handler(xp_attr_error_handler, h);
    EXPECT_EQ(xp_error_handler(), static_cast<xp_error_fn>(h));
    xp_set_attr_handler(xp_attr_error_handler, nullptr);
}

}  // namespace
