#!/usr/bin/env python3
"""Layout facts of a panel window screenshot (binary PPM of the window only).

    window-e2e-layout.py PANEL.ppm N1 N2 ...

Finds the rows of selector keys (runs of pixels that stand out from the
selector area's background along a line), checks that the rows hold N1, N2 ...
keys, that the page's first key starts at the area's left edge right below
the top bar, and that a bottom bar (a band unlike the selector area) closes
the window. Prints the centres "x,y" of the keys, one line per row; exits 1
with a reason otherwise.
"""
import sys


def read_ppm(path):
    data = open(path, "rb").read()
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    pos += 1
    if parts[0] != b"P6" or parts[3] != b"255":
        sys.exit("not an 8-bit P6 image")
    w, h = int(parts[1]), int(parts[2])
    return w, h, data[pos:pos + w * h * 3]


def main():
    path, expected = sys.argv[1], [int(n) for n in sys.argv[2:]]
    w, h, px = read_ppm(path)

    def at(x, y):
        i = (y * w + x) * 3
        return px[i], px[i + 1], px[i + 2]

    def differs(a, b, limit=90):
        return sum(abs(p - q) for p, q in zip(a, b)) > limit

    # The selector area's background: the left inset in the middle of the window.
    background = at(0, h // 2)

    def stands_out(x, y):
        return differs(at(x, y), background)

    # Bands of lines holding something other than the area: the key rows
    # (and, at the edges, the bars, which are wider than any key).
    def band_rows():
        rows, start = [], None
        for y in range(h):
            busy = any(stands_out(x, y) for x in range(w))
            if busy and start is None:
                start = y
            elif not busy and start is not None:
                rows.append((start, y))
                start = None
        if start is not None:
            rows.append((start, h))
        return rows

    rows = []
    for top, bottom in band_rows():
        if bottom - top < 15:
            continue
        # A column belongs to a key when most of the band's lines stand out
        # there (names and legends do not split a key).
        columns = [sum(stands_out(x, y) for y in range(top, bottom)) * 2 > bottom - top
                   for x in range(w)]
        runs, begin = [], None
        for x, key in enumerate(columns + [False]):
            if key and begin is None:
                begin = x
            elif not key and begin is not None:
                runs.append((begin, x))
                begin = None
        runs = [r for r in runs if 40 <= r[1] - r[0] <= w * 0.6]
        if runs:
            rows.append({"count": len(runs), "start": top, "end": bottom, "runs": runs})
    counts = [r["count"] for r in rows]
    if counts[:len(expected)] != expected:
        sys.exit(f"keys per row {counts}, expected {expected}")

    first = rows[0]
    if first["runs"][0][0] > 8:
        sys.exit(f"the first key starts at x={first['runs'][0][0]}, not at the area's left edge")
    # Above the first row: only the area's inset, then the top bar.
    bar_top = first["start"] - 1
    while bar_top > 0 and not differs(at(0, bar_top), background, 30):
        bar_top -= 1
    if first["start"] - bar_top > 12:
        sys.exit(f"the first row starts {first['start'] - bar_top} px below the top bar")
    # The bottom bar: the last rows differ from the area across the width.
    if not all(differs(at(x, h - 3), background, 30) for x in (0, w // 2, w - 1)):
        sys.exit("no bottom bar at the window's foot")
    bar_bottom_top = h - 3
    while bar_bottom_top > 0 and differs(at(0, bar_bottom_top), background, 30):
        bar_bottom_top -= 1
    if rows[len(expected) - 1]["end"] > bar_bottom_top + 1:
        sys.exit("selector keys reach into the bottom bar")

    for row in rows[:len(expected)]:
        y = (row["start"] + row["end"]) // 2
        print(" ".join(f"{(a + b) // 2},{y}" for a, b in row["runs"]))


if __name__ == "__main__":
    main()
