#!/usr/bin/env python3
"""Draws zknew's logo and writes it as the Windows icon and as a PNG.

The picture is defined here and nowhere else: a sheet of paper with a folded
corner and lines of program text, and a green badge with a white "+".  Both
files carry the same 48 by 48 pixels, each either opaque or transparent.

  make_logo.py --ico logo.ico --png logo.png   write the files
  make_logo.py --check logo.ico                exit 1 unless the icon holds
                                               exactly this picture
"""

import argparse
import struct
import sys
import zlib

SIZE = 48
SUBSAMPLES = 4  # per axis, for smooth edges where shapes meet

OUTLINE = (46, 52, 84)
PAPER = (252, 250, 240)
FOLD = (206, 212, 228)
TEXT = (70, 110, 200)
KEYWORD = (200, 90, 60)
BADGE = (46, 160, 80)
BADGE_RIM = (24, 100, 50)
PLUS = (255, 255, 255)

SHEET_LEFT, SHEET_TOP, SHEET_RIGHT, SHEET_BOTTOM = 7.0, 3.0, 37.0, 45.0
FOLD_SIZE = 10.0
LINE_WIDTH = 1.5
BADGE_X, BADGE_Y, BADGE_RADIUS = 35.0, 35.0, 11.0
# Lines of "program text": (row, first column, last column, colour).
TEXT_LINES = [
    (14, 11, 16, KEYWORD), (14, 18, 26, TEXT),
    (19, 11, 30, TEXT),
    (24, 14, 22, KEYWORD), (24, 24, 31, TEXT),
    (29, 14, 24, TEXT),
    (34, 11, 20, TEXT),
    (39, 11, 18, KEYWORD),
]


def colour_at(x, y):
  """The colour of the picture at the point (x, y), or None outside it."""
  # The badge lies on top of everything.
  distance = ((x - BADGE_X) ** 2 + (y - BADGE_Y) ** 2) ** 0.5
  if distance <= BADGE_RADIUS:
    if abs(x - BADGE_X) <= 1.6 and abs(y - BADGE_Y) <= 6.5:
      return PLUS
    if abs(y - BADGE_Y) <= 1.6 and abs(x - BADGE_X) <= 6.5:
      return PLUS
    return BADGE_RIM if distance > BADGE_RADIUS - LINE_WIDTH else BADGE
  if not (SHEET_LEFT <= x <= SHEET_RIGHT and SHEET_TOP <= y <= SHEET_BOTTOM):
    return None
  # The folded corner: the sheet is cut along the diagonal, and the flap
  # lies below it.
  fold_edge = SHEET_RIGHT - FOLD_SIZE
  beyond_cut = (x - fold_edge) - (y - SHEET_TOP)
  if beyond_cut > 0:
    return None
  if x >= fold_edge and y <= SHEET_TOP + FOLD_SIZE:
    if beyond_cut > -LINE_WIDTH * 1.4:
      return OUTLINE
    if x >= fold_edge + LINE_WIDTH and y <= SHEET_TOP + FOLD_SIZE - LINE_WIDTH:
      return FOLD
    return OUTLINE
  if (x < SHEET_LEFT + LINE_WIDTH or x > SHEET_RIGHT - LINE_WIDTH or
      y < SHEET_TOP + LINE_WIDTH or y > SHEET_BOTTOM - LINE_WIDTH):
    return OUTLINE
  if beyond_cut > -LINE_WIDTH * 1.4:
    return OUTLINE
  for row, first, last, colour in TEXT_LINES:
    if abs(y - row) <= 1.0 and first <= x <= last:
      return colour
  return PAPER


def draw():
  """Rows of (r, g, b) or None (transparent), top row first."""
  rows = []
  for py in range(SIZE):
    row = []
    for px in range(SIZE):
      samples = [colour_at(px + (i + 0.5) / SUBSAMPLES,
                           py + (j + 0.5) / SUBSAMPLES)
                 for j in range(SUBSAMPLES) for i in range(SUBSAMPLES)]
      opaque = [s for s in samples if s is not None]
      if len(opaque) * 2 < len(samples):
        row.append(None)
      else:
        row.append(tuple(round(sum(c[k] for c in opaque) / len(opaque))
                         for k in range(3)))
    rows.append(row)
  return rows


def ico_bytes(rows):
  """A single-image icon: 48x48, 24 bits per pixel, with its AND mask."""
  colour_rows = []
  mask_rows = []
  for row in reversed(rows):  # bitmaps run bottom-up
    colour_rows.append(b''.join(bytes((0, 0, 0)) if p is None
                                else bytes((p[2], p[1], p[0])) for p in row))
    bits = 0
    for p in row:
      bits = (bits << 1) | (1 if p is None else 0)
    mask_rows.append(bits.to_bytes(SIZE // 8, 'big').ljust(8, b'\0'))
  pixels = b''.join(colour_rows) + b''.join(mask_rows)
  header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 24, 0,
                       len(pixels), 0, 0, 0, 0)
  image = header + pixels
  directory = struct.pack('<HHH', 0, 1, 1)
  entry = struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 24, len(image), 22)
  return directory + entry + image


def png_bytes(rows):
  """The same pixels as an RGBA PNG, alpha 0 or 255."""
  raw = b''.join(b'\0' + b''.join(bytes((0, 0, 0, 0)) if p is None
                                  else bytes(p) + b'\xff' for p in row)
                 for row in rows)

  def chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data +
            struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))

  header = struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0)
  return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
          chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
  parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
  parser.add_argument('--ico', help='write the icon here')
  parser.add_argument('--png', help='write the PNG here')
  parser.add_argument('--check', help='compare this icon with the picture')
  args = parser.parse_args()
  rows = draw()
  if args.ico:
    with open(args.ico, 'wb') as f:
      f.write(ico_bytes(rows))
  if args.png:
    with open(args.png, 'wb') as f:
      f.write(png_bytes(rows))
  if args.check:
    with open(args.check, 'rb') as f:
      if f.read() != ico_bytes(rows):
        print(f'{args.check} does not hold the picture make_logo.py draws; '
              'run make_logo.py --ico to write it anew', file=sys.stderr)
        return 1
  return 0


if __name__ == '__main__':
  sys.exit(main())
