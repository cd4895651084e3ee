#!/usr/bin/env python3
"""Pictures for the clipboard tests, made and read without any library.

  clip_pictures.py gradient W H OUT.png   an RGB PNG: pixel (x, y) = (8x, 8y, 128) mod 256
  clip_pictures.py huge OUT.png           a 65535 x 65535 grey PNG (all black, about 0.5 MB)
  clip_pictures.py same A B               "same" when the pictures A and B (PNG, BMP, or an
                                          image block file with its 24-byte header) have
                                          the same size and pixels; else what differs
"""
import struct
import sys
import zlib

sys.path.insert(0, __file__.rsplit('/', 1)[0])
import png_pixels  # noqa: E402


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))


def write_png(path, w, h, colour, depth, rows):
    comp = zlib.compressobj(9)
    data = b''.join(comp.compress(b'\0' + r) for r in rows) + comp.flush()
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, 0)))
        f.write(chunk(b'IDAT', data))
        f.write(chunk(b'IEND', b''))


def gradient(x, y):
    return ((8 * x) % 256, (8 * y) % 256, 128)


def read_dib(d, at):
    """Pixels of a packed bitmap at offset `at` of d (1/4/8/24 bits)."""
    hs, w, h, _, bits, comp, _, _, _, used, _ = struct.unpack('<IiiHHIIiiII', d[at:at + 40])
    if comp != 0:
        raise SystemExit('compressed bitmap')
    entries = used or (1 << bits if bits <= 8 else 0)
    table = [d[at + hs + 4 * i:at + hs + 4 * i + 3][::-1] for i in range(entries)]
    rows_at = at + hs + 4 * entries
    stride = (w * bits + 31) // 32 * 4
    pix = []
    for y in range(abs(h)):
        r = rows_at + (y if h < 0 else abs(h) - 1 - y) * stride
        row = []
        for x in range(w):
            if bits == 24:
                b, g, rr = d[r + 3 * x:r + 3 * x + 3]
                row.append((rr, g, b))
            else:
                per = 8 // bits
                v = (d[r + x // per] >> (8 - bits * (x % per + 1))) & ((1 << bits) - 1)
                row.append(tuple(table[v]))
        pix.append(row)
    return w, abs(h), pix


def read_any(path):
    d = open(path, 'rb').read()
    if d[:8] == b'\x89PNG\r\n\x1a\n':
        w, h, rows = png_pixels.read_png(path)
        return w, h, [[tuple(p[:3]) for p in r] for r in rows]
    if d[:2] == b'BM':
        return read_dib(d, 14)
    return read_dib(d, 24)


def main():
    cmd = sys.argv[1]
    if cmd == 'gradient':
        w, h = int(sys.argv[2]), int(sys.argv[3])
        rows = [bytes(c for x in range(w) for c in gradient(x, y)) for y in range(h)]
        write_png(sys.argv[4], w, h, 2, 8, rows)
    elif cmd == 'huge':
        w = h = 65535
        zero = bytes((w + 7) // 8)
        write_png(sys.argv[2], w, h, 0, 1, (zero for _ in range(h)))
    elif cmd == 'same':
        a, b = read_any(sys.argv[2]), read_any(sys.argv[3])
        if a[:2] != b[:2]:
            print('size %dx%d against %dx%d' % (a[0], a[1], b[0], b[1]))
            return
        differ = sum(pa != pb for ra, rb in zip(a[2], b[2]) for pa, pb in zip(ra, rb))
        print('same' if differ == 0 else '%d pixels differ' % differ)


main()
