// The modal message box: information or error icon, the text, one "Ok".
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <cstdio>

#include "window/toolkit/qt_app.h"

using namespace xp_detail;

namespace {

struct box_state {
    xp_box_answer_fn answer_hook = nullptr;  // tests: boxes go here instead of the screen
};
box_state boxes;

constexpr const char* box_title = "Yarrow BASIC Studio Edition";


// Headless: nobody can click, so the text goes where a person reading the
// run's output will see it, and the box counts as confirmed.
void write_headless(xp_box_kind kind, const std::string& text) {
    if (kind == xp_box_kind::error) std::fputs("error: ", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void xp_set_box_answer_hook(xp_box_answer_fn hook) { boxes.answer_hook = hook; }

void xp_message_box(xp_box_kind kind, const std::string& text) {
    ensure_app();
    if (!boxes.answer_hook && xp_headless()) {
        write_headless(kind, text);
        return;
    }

    // The dialog is 361 by 121 pixels, centred a little above the middle of
    // the screen; the controls sit at fixed places in it.
    int sw, sh;
    xp_screen_size(sw, sh);
    const int cx = sw / 2, cy = sh / 2;
    QDialog dlg(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                             Qt::MSWindowsFixedSizeDialogHint);
    dlg.setWindowTitle(QString::fromLatin1(box_title));
    dlg.setModal(true);
    dlg.setFixedSize(361, 121);
    dlg.move(cx - 180, cy - 100);

    auto* icon = new QLabel(&dlg);
    icon->setGeometry(10, 10, 32, 32);
    QStyle::StandardPixmap sp = kind == xp_box_kind::error ? QStyle::SP_MessageBoxCritical
                                                           : QStyle::SP_MessageBoxInformation;
    icon->setPixmap(dlg.style()->standardIcon(sp, nullptr, &dlg).pixmap(32, 32));

    auto* label = new QLabel(&dlg);
    label->setTextFormat(Qt::PlainText);  // a program's text is never markup
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(45, 10, 341 - 45, 71 - 10);
    label->setText(to_qstring(text));

    auto* ok = new QPushButton(QStringLiteral("Ok"), &dlg);
    ok->setGeometry(140, 81, 220 - 140, 111 - 81);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);

    if (boxes.answer_hook) {
        xp_box_view v;
        v.kind = kind;
        v.title = from_qstring(dlg.windowTitle());
        v.text = from_qstring(label->text());
        v.button = from_qstring(ok->text());
        v.dialog = rect_of(dlg.geometry());
        v.icon = rect_of(icon->geometry());
        v.label = rect_of(label->geometry());
        v.ok = rect_of(ok->geometry());
        v.modal = dlg.isModal();
        boxes.answer_hook(v);
        return;
    }
    // Callbacks that run meanwhile keep their exceptions for the next pump:
    // a fatal stop shows this box and must still reach its end.
    dlg.exec();
}
