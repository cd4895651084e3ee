// The clipboard through QClipboard (xp_clipboard.h).
//
// A picture put here is offered twice: as image/bmp, the packed bitmap
// exactly as the program gave it behind a BMP file header (so a picture
// taken back, by this program or another run-time, is the same bytes), and
// as a QImage, which Qt offers in every format it can write. A picture from
// elsewhere is measured before it is decoded, so one too big for memory is
// refused rather than attempted.
#include "window/toolkit/xp_clipboard.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <new>

#include "window/toolkit/qt_app.h"

namespace {

uint32_t rd16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t rd32(const uint8_t* p) { return rd16(p) | rd16(p + 2) << 16; }
void wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

QClipboard* clipboard() {
    xp_detail::ensure_app();
    return QGuiApplication::clipboard();
}

// Where the X11 or Wayland clipboard is in use, taking it can fail (the
// system refused the ownership); Qt's own clipboard on the offscreen
// platform always takes what it is given.
bool taken(QClipboard* cb) {
    if (QGuiApplication::platformName() == "offscreen") return true;
    return cb->ownsClipboard();
}

// The colour table's bytes of a packed bitmap, by the usual reading of its
// header: the colours-used count, else all that the depth indexes; the
// three masks of a 40-byte header with bit fields.
uint64_t table_bytes(const uint8_t* p, size_t n) {
    if (n < 40) return 0;
    const uint32_t hs = rd32(p), bits = rd16(p + 14), compression = rd32(p + 16), used = rd32(p + 32);
    if (bits <= 8) return 4ull * (used != 0 ? used : 1u << bits);
    if (hs == 40 && (compression == 3 || compression == 6)) return compression == 3 ? 12 : 16;
    return 4ull * used;
}

// Whether the rows of an uncompressed packed bitmap lie inside its n bytes.
// Qt's reader would fill the missing rows of a short one with whatever its
// memory held, and other programs would be offered that.
bool rows_inside(const uint8_t* p, size_t n) {
    if (n < 40) return false;
    const uint32_t hs = rd32(p), bits = rd16(p + 14), compression = rd32(p + 16);
    const int64_t w = int32_t(rd32(p + 4)), h = int32_t(rd32(p + 8));
    if (hs < 40 || hs > n || w <= 0 || h == 0) return false;
    if (compression != 0 && compression != 3 && compression != 6) return true;  // run lengths
    const uint64_t stride = (uint64_t(w) * bits + 31) / 32 * 4;
    return hs + table_bytes(p, n) + stride * uint64_t(h < 0 ? -h : h) <= n;
}

// A BMP file of a packed bitmap: the 14-byte file header in front.
QByteArray bmp_file(const uint8_t* p, size_t n) {
    QByteArray f(14, '\0');
    auto* h = reinterpret_cast<uint8_t*>(f.data());
    h[0] = 'B';
    h[1] = 'M';
    wr32(h + 2, uint32_t(std::min<uint64_t>(14 + uint64_t(n), 0xFFFFFFFFu)));
    const uint64_t offset = 14 + (n >= 4 ? uint64_t(rd32(p)) : 0) + table_bytes(p, n);
    wr32(h + 10, uint32_t(std::min<uint64_t>(offset, 0xFFFFFFFFu)));
    f.append(reinterpret_cast<const char*>(p), qsizetype(n));
    return f;
}

// An image/bmp offer taken as it is: one the image block holds whole, with
// a table size that its colours-used count gives (so the block's header
// words describe it), rows where the file header says.
bool plain_dib(const QByteArray& bmp, std::vector<uint8_t>& out, size_t max_bytes) {
    if (bmp.size() < 14 + 40 || bmp[0] != 'B' || bmp[1] != 'M') return false;
    const auto* f = reinterpret_cast<const uint8_t*>(bmp.constData());
    const uint8_t* d = f + 14;
    const size_t n = size_t(bmp.size()) - 14;
    const int32_t w = int32_t(rd32(d + 4)), h = int32_t(rd32(d + 8));
    const uint32_t bits = rd16(d + 14), used = rd32(d + 32);
    if (rd32(d) != 40 || w <= 0 || h == 0 || h == INT32_MIN || rd16(d + 12) != 1 || rd32(d + 16) != 0)
        return false;
    if (bits == 24 ? used != 0 : (bits != 1 && bits != 4 && bits != 8) || used == 0 || used > (1u << bits))
        return false;
    const uint64_t table = 4ull * used;
    const uint64_t stride = (uint64_t(w) * bits + 31) / 32 * 4;
    const uint64_t need = 40 + table + stride * uint64_t(h < 0 ? -int64_t(h) : h);
    if (rd32(f + 10) != 14 + 40 + table || need > n || need > max_bytes) return false;
    out.assign(d, d + need);
    return true;
}

// The picture as a 24-bit bottom-up packed bitmap. Transparent parts are
// laid on white, as a picture pasted onto a page would show them.
xp_clip_picture dib_of(QImage img, std::vector<uint8_t>& out) {
    if (img.isNull()) return xp_clip_picture::none;
    const int w = img.width(), h = img.height();
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    if (img.hasAlphaChannel()) {
        QImage flat(img.size(), QImage::Format_RGB32);
        if (flat.isNull()) return xp_clip_picture::too_large;
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, img);
        img = flat;
    }
    img = img.convertToFormat(QImage::Format_RGB888);
    if (img.isNull()) return xp_clip_picture::too_large;
    try {
        out.assign(40 + stride * size_t(h), 0);
    } catch (const std::bad_alloc&) {
        out.clear();
        return xp_clip_picture::too_large;
    }
    uint8_t* hd = out.data();
    wr32(hd, 40);
    wr32(hd + 4, uint32_t(w));
    wr32(hd + 8, uint32_t(h));
    hd[12] = 1;
    hd[14] = 24;
    wr32(hd + 20, uint32_t(stride * size_t(h)));
    for (int y = 0; y < h; y++) {
        const uchar* src = img.constScanLine(h - 1 - y);
        uint8_t* dst = hd + 40 + size_t(y) * stride;
        for (int x = 0; x < w; x++) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return xp_clip_picture::ok;
}

// An encoded picture (PNG, BMP, JPEG ...): its size first, from the header
// alone, then the decoding, with Qt's allocation limit raised as far as
// that size needs.
xp_clip_picture decode(const QByteArray& bytes, const QByteArray& format, std::vector<uint8_t>& out,
                       size_t max_bytes) {
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, format);
    const QSize size = reader.size();
    if (size.isValid()) {
        const uint64_t stride = (uint64_t(size.width()) * 3 + 3) & ~uint64_t(3);
        if (40 + stride * uint64_t(size.height()) > max_bytes) return xp_clip_picture::too_large;
    }
    const int limit = QImageReader::allocationLimit();
    const uint64_t mb = size.isValid() ? uint64_t(size.width()) * uint64_t(size.height()) * 4 / (1 << 20) + 1 : 0;
    if (limit != 0 && mb > uint64_t(limit)) QImageReader::setAllocationLimit(int(std::min<uint64_t>(mb, 1 << 20)));
    QImage img = reader.read();
    QImageReader::setAllocationLimit(limit);
    return dib_of(img, out);
}

// Every question to another program's clipboard waits for its answer, up
// to Qt's time-out (5 s): the formats are asked for once, and nothing is
// fetched that they do not list, so an owner that stopped answering costs
// one time-out, not one per question.
bool has_text(const QStringList& formats) {
    for (const QString& f : formats)
        if (f == "text/plain" || f.startsWith("text/plain;")) return true;
    return false;
}

}  // namespace

bool xp_clip_get_text(std::string& out) {
    out.clear();
    QClipboard* cb = clipboard();
    if (!cb) return false;
    const QMimeData* md = cb->mimeData(QClipboard::Clipboard);
    if (!md || !has_text(md->formats())) return true;
    out = xp_detail::from_qstring(md->text());
    out.resize(std::min(out.size(), out.find('\0')));
    return true;
}

bool xp_clip_put_text(const std::string& text) {
    QClipboard* cb = clipboard();
    if (!cb) return false;
    cb->setText(xp_detail::to_qstring(text.substr(0, text.find('\0'))), QClipboard::Clipboard);
    return taken(cb);
}

xp_clip_picture xp_clip_get_dib(std::vector<uint8_t>& out, size_t max_bytes) {
    out.clear();
    QClipboard* cb = clipboard();
    if (!cb) return xp_clip_picture::none;
    const QMimeData* md = cb->mimeData(QClipboard::Clipboard);
    if (!md) return xp_clip_picture::none;
    const QStringList formats = md->formats();
    if (formats.contains("image/bmp")) {
        const QByteArray bmp = md->data("image/bmp");
        if (plain_dib(bmp, out, max_bytes)) return xp_clip_picture::ok;
        xp_clip_picture r = decode(bmp, "bmp", out, max_bytes);
        if (r != xp_clip_picture::none) return r;
    }
    // Lossless formats first, then whatever else Qt reads.
    QStringList order;
    for (const char* f : {"image/png", "image/tiff", "image/x-portable-pixmap", "image/ppm"})
        if (formats.contains(f)) order << f;
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString& f : formats)
        if (f.startsWith("image/") && !order.contains(f) && f != "image/bmp" && readable.contains(f.toLatin1()))
            order << f;
    for (const QString& f : order) {
        const QByteArray bytes = md->data(f);
        if (bytes.isEmpty()) continue;
        QByteArray fmt;
        const QList<QByteArray> names = QImageReader::imageFormatsForMimeType(f.toLatin1());
        if (!names.isEmpty()) fmt = names.first();
        xp_clip_picture r = decode(bytes, fmt, out, max_bytes);
        if (r != xp_clip_picture::none) return r;
    }
    if (formats.contains("application/x-qt-image")) {
        const QImage img = qvariant_cast<QImage>(md->imageData());
        if (img.isNull()) return xp_clip_picture::none;
        const uint64_t stride = (uint64_t(img.width()) * 3 + 3) & ~uint64_t(3);
        if (40 + stride * uint64_t(img.height()) > max_bytes) return xp_clip_picture::too_large;
        return dib_of(img, out);
    }
    return xp_clip_picture::none;
}

bool xp_clip_put_dib(const uint8_t* p, size_t n) {
    QClipboard* cb = clipboard();
    if (!cb) return false;
    const QByteArray bmp = bmp_file(p, n);
    QImage img;
    if (!rows_inside(p, n) || !img.loadFromData(bmp, "BMP")) {
        cb->clear(QClipboard::Clipboard);
        return false;
    }
    auto* md = new QMimeData;
    md->setImageData(img);
    md->setData("image/bmp", bmp);
    cb->setMimeData(md, QClipboard::Clipboard);
    return taken(cb);
}

void xp_clip_clear() {
    if (QClipboard* cb = clipboard()) cb->clear(QClipboard::Clipboard);
}
