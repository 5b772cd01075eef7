# Draws the application icons (a white V on a blue rounded square) without any image library, and the
# setup program's side picture (the icon on a light panel, the 164x314 24-bit BMP of its Welcome and
# Finish pages):
# python3 icons/make_icons.py icons
import struct, zlib, math, sys, os

def render(size):
    ss = 4
    n = size * ss
    px = []
    r = 0.22 * n  # corner radius
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    X = x * ss + sx + 0.5
                    Y = y * ss + sy + 0.5
                    # rounded square
                    dx = max(r - X, 0, X - (n - r))
                    dy = max(r - Y, 0, Y - (n - r))
                    inside = dx * dx + dy * dy <= r * r
                    if not inside:
                        continue
                    t = Y / n
                    base = (47 + 20 * t, 91 - 30 * t, 234 - 40 * t)
                    # the V: two strokes from the top corners to the bottom centre
                    u, v = X / n, Y / n
                    def seg(ax, ay, bx, by):
                        px_, py_ = u - ax, v - ay
                        vx, vy = bx - ax, by - ay
                        h = max(0, min(1, (px_ * vx + py_ * vy) / (vx * vx + vy * vy)))
                        return math.hypot(px_ - vx * h, py_ - vy * h)
                    d = min(seg(0.27, 0.27, 0.5, 0.75), seg(0.73, 0.27, 0.5, 0.75))
                    col = (255, 255, 255) if d < 0.075 else base
                    acc[0] += col[0]; acc[1] += col[1]; acc[2] += col[2]; acc[3] += 255
            k = ss * ss
            a = acc[3] / k
            if a > 0:
                row.append((int(acc[0] / (acc[3] / 255)), int(acc[1] / (acc[3] / 255)), int(acc[2] / (acc[3] / 255)), int(a)))
            else:
                row.append((0, 0, 0, 0))
        px.append(row)
    return px

def png(px):
    h = len(px); w = len(px[0])
    raw = b''.join(b'\x00' + bytes(c for p in row for c in p) for row in px)
    def chunk(t, d):
        c = struct.pack('>I', len(d)) + t + d
        return c + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

out = sys.argv[1]
cache = {}
def image(size):
    if size not in cache:
        cache[size] = png(render(size))
    return cache[size]
open(os.path.join(out, '32x32.png'), 'wb').write(image(32))
open(os.path.join(out, '128x128.png'), 'wb').write(image(128))
open(os.path.join(out, '128x128@2x.png'), 'wb').write(image(256))
sizes = [32, 16, 24, 48, 64, 256]
header = struct.pack('<HHH', 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
entries = b''; data = b''
for s in sizes:
    img = image(s)
    entries += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(img), offset + len(data))
    data += img
open(os.path.join(out, 'icon.ico'), 'wb').write(header + entries + data)

# The setup program's side picture: the icon, 112 pixels, in the upper part of a panel that lightens
# towards the bottom. A bottom-up 24-bit BMP, as NSIS's Modern UI takes it.
def side_picture(width=164, height=314, icon_size=112, icon_top=56):
    icon = render(icon_size)
    left = (width - icon_size) // 2
    rows = []
    for y in range(height):
        t = y / (height - 1)
        back = (232 + 18 * t, 239 + 12 * t, 252 + 3 * t)
        row = bytearray()
        for x in range(width):
            r, g, b = back
            iy, ix = y - icon_top, x - left
            if 0 <= iy < icon_size and 0 <= ix < icon_size:
                ir, ig, ib, ia = icon[iy][ix]
                a = ia / 255
                r, g, b = ir * a + r * (1 - a), ig * a + g * (1 - a), ib * a + b * (1 - a)
            row += bytes((int(round(b)), int(round(g)), int(round(r))))
        row += b'\x00' * (-len(row) % 4)
        rows.append(bytes(row))
    pixels = b''.join(reversed(rows))
    header = struct.pack('<2sIHHI', b'BM', 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels
open(os.path.join(out, 'installer-side.bmp'), 'wb').write(side_picture())
