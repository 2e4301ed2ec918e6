#!/usr/bin/env python3
# Regenerates ntrip-logo.png: python3 ntrip-logo.py ntrip-logo.png
# Draws the KTE logo: a reference-station antenna under a dark sky sending its stream (arcs)
# to the caster, with the short name below. 64x64, 8-bit palette, Adam7 interlaced.
import math, struct, zlib, sys

W = H = 64
palette = [
    (0, 0, 0),        # 0 transparent-ish corner (black)
    (18, 40, 84),     # 1 night blue
    (32, 72, 140),    # 2 lighter blue ring
    (250, 250, 250),  # 3 white
    (255, 196, 0),    # 4 amber waves
    (60, 170, 90),    # 5 green ground
    (200, 60, 50),    # 6 red antenna tip
    (120, 120, 130),  # 7 grey mast
]
img = [[0] * W for _ in range(H)]
cx, cy = 31.5, 31.5
for y in range(H):
    for x in range(W):
        r = math.hypot(x - cx, y - cy)
        if r <= 31.5:
            img[y][x] = 2 if r > 29 else 1

def put(x, y, c):
    if 0 <= x < W and 0 <= y < H and img[y][x] != 0:
        img[y][x] = c

# ground
for y in range(40, 64):
    for x in range(W):
        if img[y][x] == 1 and y < 44:
            img[y][x] = 5
# mast (a tripod) and antenna
for t in range(0, 14):
    put(20, 26 + t, 7); put(21, 26 + t, 7)
for t in range(0, 8):
    put(20 - t // 2, 36 + t // 2, 7); put(21 + t // 2, 36 + t // 2, 7)
for x in range(15, 27):
    put(x, 25, 3); put(x, 24, 3)
put(20, 23, 6); put(21, 23, 6); put(20, 22, 6); put(21, 22, 6)
# waves towards the upper right
for radius in (7, 12, 17):
    for a in range(-70, 0):
        ang = math.radians(a)
        for dr in (0, 0.7):
            x = int(round(20.5 + (radius + dr) * math.cos(ang)))
            y = int(round(23 + (radius + dr) * math.sin(ang)))
            put(x, y, 4)

# "KTE" in a 5x7 font, doubled horizontally... 3 letters of 5 cols + gaps
font = {
    'K': ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    'T': ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
}
x0, y0 = 17, 46
for i, ch in enumerate("KTE"):
    for row, bits in enumerate(font[ch]):
        for col, b in enumerate(bits):
            if b == '1':
                for dx in (0, 1):
                    put(x0 + i * 11 + col * 2 + dx, y0 + row * 2, 3)
                    put(x0 + i * 11 + col * 2 + dx, y0 + row * 2 + 1, 3)

def chunk(tag, data):
    c = struct.pack(">I", len(data)) + tag + data
    return c + struct.pack(">I", zlib.crc32(tag + data) & 0xffffffff)

passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
raw = bytearray()
for x0p, y0p, dx, dy in passes:
    xs = list(range(x0p, W, dx))
    if not xs:
        continue
    for y in range(y0p, H, dy):
        raw.append(0)
        raw.extend(img[y][x] for x in xs)

png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 3, 0, 0, 1))
png += chunk(b"PLTE", b"".join(struct.pack("BBB", *c) for c in palette))
png += chunk(b"tRNS", bytes([0]))  # corners outside the disc are transparent
png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
png += chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
