#!/usr/bin/env python3
"""Reads 8-bit RGB or RGBA PNG files (non-interlaced, as the run-time writes
them) without any library, for the end-to-end tests.

  png_pixels.py size A.png                 width height
  png_pixels.py diff A.png B.png TOP BOTTOM   pixels that differ in rows TOP..BOTTOM-1
  png_pixels.py ink A.png TOP BOTTOM          non-white pixels in rows TOP..BOTTOM-1
  png_pixels.py box A.png                     left top right bottom of the non-white pixels
  png_pixels.py pixel A.png X Y               the colour at (X, Y) as six hex digits
  png_pixels.py rows A.png TOP BOTTOM         non-white pixels of each row TOP..BOTTOM-1
  png_pixels.py xwd2png A.xwd B.png           a 24/32-bit ZPixmap window dump (xwd) as PNG
  png_pixels.py count A.png RRGGBB L T R B    pixels of that colour (hex) in the rectangle
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit('%s: not a PNG file' % path)
    pos, idat, head = 8, b'', None
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            head = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    w, h, depth, colour, _, _, interlace = head
    if depth != 8 or colour not in (2, 6) or interlace:
        raise SystemExit('%s: unsupported PNG form' % path)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def write_png(path, w, h, rows):
    def chunk(kind, data):
        c = struct.pack('>I', len(data)) + kind + data
        return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    raw = b''.join(b'\0' + bytes(v for p in row for v in p) for row in rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(raw)))
        f.write(chunk(b'IEND', b''))


def read_xwd(path):
    data = open(path, 'rb').read()
    hdr = struct.unpack('>25I', data[:100])
    header_size, fmt, w, h = hdr[0], hdr[2], hdr[4], hdr[5]
    byte_order, bpp, bpl, ncolors = hdr[7], hdr[11], hdr[12], hdr[19]
    if fmt != 2 or bpp not in (24, 32):
        raise SystemExit('not a 24/32-bit ZPixmap dump')
    at = header_size + 12 * ncolors
    step = bpp // 8
    rows = []
    for y in range(h):
        line = data[at + y * bpl: at + y * bpl + w * step]
        row = []
        for x in range(w):
            px = line[x * step: x * step + step]
            if byte_order == 0:
                row.append((px[2], px[1], px[0]))
            else:
                row.append((px[-3], px[-2], px[-1]))
        rows.append(row)
    return w, h, rows


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'size':
        print(*struct.unpack('>II', open(sys.argv[2], 'rb').read()[16:24]))
    elif cmd == 'diff':
        _, _, a = read_png(sys.argv[2])
        _, _, b = read_png(sys.argv[3])
        top, bottom = int(sys.argv[4]), int(sys.argv[5])
        print(sum(1 for y in range(top, bottom) for x in range(len(a[y])) if a[y][x] != b[y][x]))
    elif cmd == 'ink':
        _, _, a = read_png(sys.argv[2])
        top, bottom = int(sys.argv[3]), int(sys.argv[4])
        print(sum(1 for y in range(top, bottom) for p in a[y] if p != (255, 255, 255)))
    elif cmd == 'box':
        w, h, a = read_png(sys.argv[2])
        pts = [(x, y) for y in range(h) for x in range(w) if a[y][x] != (255, 255, 255)]
        if not pts:
            print('empty')
        else:
            print(min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts) + 1, max(p[1] for p in pts) + 1)
    elif cmd == 'rows':
        _, _, a = read_png(sys.argv[2])
        top, bottom = int(sys.argv[3]), int(sys.argv[4])
        print(*(sum(1 for p in a[y] if p != (255, 255, 255)) for y in range(top, bottom)))
    elif cmd == 'xwd2png':
        w, h, rows = read_xwd(sys.argv[2])
        write_png(sys.argv[3], w, h, rows)
    elif cmd == 'pixel':
        _, _, a = read_png(sys.argv[2])
        print('%02x%02x%02x' % a[int(sys.argv[4])][int(sys.argv[3])])
    elif cmd == 'count':
        w, h, a = read_png(sys.argv[2])
        c = int(sys.argv[3], 16)
        want = (c >> 16 & 255, c >> 8 & 255, c & 255)
        l, t, r, b = (int(v) for v in sys.argv[4:8])
        print(sum(1 for y in range(max(t, 0), min(b, h)) for x in range(max(l, 0), min(r, w)) if a[y][x] == want))
