// The drawing benchmark's work done with QPainter directly, as a native Qt
// program would: one 1024 x 768 RGB32 image, no antialiasing. bench/draw.sh
// runs it beside bench/draw.ybs.
//
// usage: draw_qpainter WORK [REPS]   (1 lines, 2 rectangles, 3 image copies,
// 4 fills, 0 nothing: the start-up alone; REPS times over, default 1)
// Prints the pixel at (500, 200) as draw.ybs writes it.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// QPainter has no flood fill: a plain scan-line fill over the pixels.
void flood(QImage& img, int x, int y, QRgb fill) {
    const QRgb target = img.pixel(x, y);
    if (target == fill) return;
    std::vector<std::pair<int, int>> stack{{x, y}};
    while (!stack.empty()) {
        auto [sx, sy] = stack.back();
        stack.pop_back();
        QRgb* p = reinterpret_cast<QRgb*>(img.scanLine(sy));
        if (p[sx] != target) continue;
        int l = sx, r = sx;
        while (l > 0 && p[l - 1] == target) --l;
        while (r + 1 < img.width() && p[r + 1] == target) ++r;
        for (int i = l; i <= r; i++) p[i] = fill;
        for (int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= img.height()) continue;
            const QRgb* q = reinterpret_cast<const QRgb*>(img.constScanLine(ny));
            bool run = false;
            for (int i = l; i <= r; i++) {
                if (q[i] == target) {
                    if (!run) stack.emplace_back(i, ny);
                    run = true;
                } else {
                    run = false;
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int work = argc > 1 ? std::atoi(argv[1]) : 1;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    QImage img(1024, 768, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int rep = 0; rep < reps; rep++) {
    if (work == 1) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::black, 0));
        for (int j = 0; j < 1000; j++)
            for (int i = 0; i < 1000; i++) p.drawLine(i, 10, i + 50, 300);
    } else if (work == 2) {
        QPainter p(&img);
        const QColor red(255, 0, 0);
        for (int j = 0; j < 100; j++)
            for (int i = 0; i < 1000; i++) p.fillRect(QRect(i, j, 41, 31), red);
    } else if (work == 3) {
        QImage pic(64, 64, QImage::Format_RGB32);
        pic.fill(QColor(0, 0, 255));
        QPainter p(&img);
        for (int j = 0; j < 100; j++)
            for (int i = 0; i < 100; i++) p.drawImage(i * 9, j * 6, pic);
    } else if (work == 4) {
        QRgb colour = qRgb(255, 0, 0);
        for (int j = 0; j < 10; j++) {
            flood(img, 5, 5, colour);
            colour = colour == qRgb(255, 0, 0) ? qRgb(0, 0, 255) : qRgb(255, 0, 0);
        }
    }
    }
    const QRgb v = img.pixel(500, 200) & 0xFFFFFF;
    std::printf("pixel %u\n", v);
    return 0;
}
