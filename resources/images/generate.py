#!/usr/bin/env python3
"""Draws every image of the panel from vector sources and renders them to PNG.

    python3 resources/images/generate.py          # rewrite src/*.svg, *.png, manifest.txt
    python3 resources/images/generate.py --check  # render into a temporary folder and
                                                  # compare byte for byte; exit 1 on a difference

The drawings are described below in code (one builder per image family); each
image's SVG is written to src/ and rendered with rsvg-convert at fixed settings,
so a rerun gives identical bytes. Needs Python 3 and rsvg-convert (librsvg2-bin).

Key images are grids of cells: column 0 normal, 1 active, 2 normal with the
pointer or the indication, 3 active with the pointer or the indication, 4
disabled; one row per look of a two-look key.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)
import icons  # noqa: E402

# ---------------------------------------------------------------- palette

BAR = "#1E2846"            # both bars (the Modern bar fill)
BAR_LINE = "#33457A"
AREA_MODERN = "#141A2B"    # selector-area background image
AREA_CLASSIC = "#DDE5F1"   # the Classic selector-area fill
# Lit colours dark enough that white and the Classic yellow text on them
# reach a contrast of 4.5:1 or more.
TALK = ("#C0392B", "#8E1F19")     # (lit, legend tab)
LISTEN = ("#197A42", "#0E5A30")
TOGGLE = ("#7A4FCC", "#4A2C82")
ICON = "#EEF3FF"
ICON_FLAT = "#C9D3EA"
ICON_OFF = "#59627D"
ALERT = "#FF5A4F"
FOCUS = "#FFFFFF"

# plate colours of control keys: normal, pointer, pressed
TONES = {
    "plain": ("#2B3A63", "#3A4F88", "#141D36"),
    "go": ("#1E8A4C", "#27A65D", "#12603A"),
    "mode": ("#C47A12", "#DE8F1E", "#8A5509"),
}
DISABLED_PLATE = "#222A40"


# ---------------------------------------------------------------- SVG helpers

def num(v):
    text = f"{v:.3f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def rr(x, y, w, h, r):
    """Path of a rounded rectangle."""
    r = max(0.0, min(r, w / 2, h / 2))
    if r == 0:
        return f"M{num(x)} {num(y)}h{num(w)}v{num(h)}h{num(-w)}Z"
    a = f"a{num(r)} {num(r)} 0 0 1 "
    return (f"M{num(x + r)} {num(y)}h{num(w - 2 * r)}{a}{num(r)} {num(r)}v{num(h - 2 * r)}"
            f"{a}{num(-r)} {num(r)}h{num(-(w - 2 * r))}{a}{num(-r)} {num(-r)}"
            f"v{num(-(h - 2 * r))}{a}{num(r)} {num(-r)}Z")


def path(d, fill, opacity=None, rule=None):
    o = f' fill-opacity="{num(opacity)}"' if opacity is not None else ""
    r = f' fill-rule="{rule}"' if rule else ""
    return f'<path d="{d}" fill="{fill}"{o}{r}/>'


def rect(x, y, w, h, fill, opacity=None):
    return path(f"M{num(x)} {num(y)}h{num(w)}v{num(h)}h{num(-w)}Z", fill, opacity)


def ring(x, y, w, h, r, bw, fill, opacity=None):
    """A border of width bw inside the rounded rectangle."""
    return path(rr(x, y, w, h, r) + rr(x + bw, y + bw, w - 2 * bw, h - 2 * bw, max(0, r - bw)),
                fill, opacity, "evenodd")


def corners(w, h, r, fill):
    """Paints what lies outside a rounded rectangle of the whole cell."""
    return path(f"M0 0h{w}v{h}h{-w}Z" + rr(0, 0, w, h, r), fill, None, "evenodd")


def place_icon(fn, x, y, size, fg, accent, sw=2.0, knock=None):
    s = size / 24
    kw = {"knock": knock} if knock and "knock" in fn.__code__.co_varnames else {}
    return f'<g transform="translate({num(x)} {num(y)}) scale({num(s)})">{fn(fg, accent, sw, **kw)}</g>'


class Canvas:
    """One SVG of columns x rows cells of w x h pixels."""

    def __init__(self, w, h, cols=1, rows=1, view_scale=1.0):
        self.w, self.h, self.cols, self.rows = w, h, cols, rows
        self.view_scale = view_scale
        self.defs, self.body, self.clips = [], [], 0

    def clip(self, d):
        self.clips += 1
        cid = f"c{self.clips}"
        self.defs.append(f'<clipPath id="{cid}"><path d="{d}"/></clipPath>')
        return cid

    def cell(self, col, row, content):
        self.body.append(f'<g transform="translate({col * self.w} {row * self.h})">{content}</g>')

    def svg(self):
        W, H = self.w * self.cols, self.h * self.rows
        inner = "".join(self.body)
        if self.view_scale != 1.0:
            inner = f'<g transform="scale({num(self.view_scale)})">{inner}</g>'
        defs = f"<defs>{''.join(self.defs)}</defs>" if self.defs else ""
        return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" '
                f'viewBox="0 0 {W} {H}">{defs}{inner}</svg>\n')


# ---------------------------------------------------------------- control keys

def control_key(w, h, looks, flat=False, danger=False, icon_scale=None):
    """A control key: looks is a list of (icon function, tone) per row."""
    cv = Canvas(w, h, 5, len(looks))
    r = max(2, round(min(w, h) * 0.22))
    size = min(w, h) * (icon_scale or (0.86 if flat else 0.68))
    sw = 2.4 if size < 14 else 2.0
    for row, (fn, tone) in enumerate(looks):
        normal, hover, pressed = TONES[tone]
        for col in range(5):
            active, pointer, disabled = col in (1, 3), col in (2, 3), col == 4
            parts = []
            fg = ICON_FLAT if flat else ICON
            knock = None
            if disabled:
                if not flat:
                    parts.append(path(rr(0, 0, w, h, r), DISABLED_PLATE))
                fg = ICON_OFF
                knock = None if flat else DISABLED_PLATE
            elif flat and tone == "plain":
                if active:
                    parts.append(path(rr(0, 0, w, h, r), "#A3231B" if danger else "#0D1427"))
                elif pointer:
                    parts.append(path(rr(0, 0, w, h, r), "#D9362B" if danger else "#34457A"))
                if active or pointer:
                    fg = ICON
            else:
                plate = pressed if active else hover if pointer else normal
                knock = plate
                parts.append(path(rr(0, 0, w, h, r), plate))
                cid = cv.clip(rr(0, 0, w, h, r))
                if active:
                    depth = max(2, round(h * 0.1))
                    shade = "".join(rect(0, i, w, 1, "#000000", 0.38 * (1 - i / depth)) for i in range(depth))
                    parts.append(f'<g clip-path="url(#{cid})">{shade}</g>')
                else:
                    parts.append(f'<g clip-path="url(#{cid})">{rect(0, 0, w, 1, "#FFFFFF", 0.16)}</g>')
            if pointer and not disabled and (active or not flat):
                parts.append(ring(0, 0, w, h, r, 1.5 if min(w, h) >= 24 else 1, "#9DB8FF"))
            dy = 1 if active and not disabled else 0
            accent = ICON_OFF if disabled else ALERT
            parts.append(place_icon(fn, (w - size) / 2, (h - size) / 2 + dy, size, fg, accent, sw, knock))
            cv.cell(col, row, "".join(parts))
    return cv.svg()


def volume_track(w, h):
    """The master volume track: column 0 normal, 1 active."""
    cv = Canvas(w, h, 2, 1)
    for col in range(2):
        wedge = path(f"M4 {h - 6}L{w - 4} {h - 6}L{w - 4} 4Z", "#4C8DFF" if col else "#33457A")
        groove = path(rr(2, h - 7, w - 4, 3, 1.5), "#0D1427")
        cv.cell(col, 0, wedge + groove)
    return cv.svg()


def volume_thumb(w, h):
    cv = Canvas(w, h, 5, 1)
    for col in range(5):
        active, pointer, disabled = col in (1, 3), col in (2, 3), col == 4
        fill = ICON_OFF if disabled else "#BFD0FF" if active else "#EEF3FF"
        parts = [path(rr(1, 0, w - 2, h, 4), fill), ring(1, 0, w - 2, h, 4, 1, "#0D1427", 0.55)]
        if pointer and not disabled:
            parts.append(ring(1, 0, w - 2, h, 4, 2, "#4C8DFF"))
        grip = "#3A4F88" if not disabled else "#3A4158"
        for y in (h / 2 - 3, h / 2, h / 2 + 3):
            parts.append(rect(4, y - 0.5, w - 8, 1, grip))
        cv.cell(col, 0, "".join(parts))
    return cv.svg()


# ---------------------------------------------------------------- bands and backgrounds

def top_bar(w, h):
    r = 6
    d = (f"M0 {h}V{r}a{r} {r} 0 0 1 {r} {-r}H{w - r}a{r} {r} 0 0 1 {r} {r}V{h}Z")
    cv = Canvas(w, h)
    cv.cell(0, 0, path(d, BAR) + rect(r, 0, w - 2 * r, 1, "#FFFFFF", 0.08) + rect(0, h - 1, w, 1, BAR_LINE))
    return cv.svg()


def bottom_bar(w, h):
    r = 6
    d = (f"M0 0H{w}V{h - r}a{r} {r} 0 0 1 {-r} {r}H{r}a{r} {r} 0 0 1 {-r} {-r}Z")
    cv = Canvas(w, h)
    cv.cell(0, 0, path(d, BAR) + rect(0, 0, w, 1, BAR_LINE))
    return cv.svg()


def area_background(w, h):
    cv = Canvas(w, h)
    cv.cell(0, 0, rect(0, 0, w, h, AREA_MODERN))
    return cv.svg()


def key_background(w, h):
    cv = Canvas(w, h)
    r = 5
    cid = cv.clip(rr(0, 0, w, h, r))
    cv.cell(0, 0, path(rr(0, 0, w, h, r), "#2F5FE8")
            + f'<g clip-path="url(#{cid})">{rect(0, 0, w, 1, "#FFFFFF", 0.22)}{rect(0, h - 2, w, 2, "#000000", 0.18)}</g>')
    return cv.svg()


def logo(scale):
    """An abstract mark: a speech disc beside a small grid of keys. Design size 60 x 26."""
    s = scale / 100
    parts = [path(rr(2, 2, 22, 22, 6), "#3D7BFF"),
             f'<circle cx="9.5" cy="13" r="2.6" fill="#FFFFFF"/>',
             icons._stroke("M13 8.5a6 6 0 0 1 0 9M16 5.5a10 10 0 0 1 0 15", "#FFFFFF", 2)]
    lit = {(0, 1): "#22A55B", (1, 2): "#E0443A"}
    for row in range(2):
        for col in range(3):
            parts.append(path(rr(29 + col * 10, 4 + row * 10, 8, 8, 2), lit.get((row, col), "#C9D3EA")))
    cv = Canvas(round(60 * s), round(26 * s), view_scale=s)
    cv.cell(0, 0, "".join(parts))
    return cv.svg()


# ---------------------------------------------------------------- selector keys

MODES = {  # mode: (left part, right part) lit in the active column; tabs shown
    0: ((TALK, TALK), ("talk",)),
    1: ((LISTEN, LISTEN), ("listen",)),
    2: ((LISTEN, TALK), ("listen", "talk")),
    3: ((LISTEN, None), ("listen", "talk")),
    4: ((None, TALK), ("listen", "talk")),
    5: ((TOGGLE, TOGGLE), ("toggle",)),
}


def selector_strip(style, scale, mode):
    """Five cells of a selector key, drawn at `scale` percent in whole pixels."""
    s = scale / 100
    W, H = round(100 * s), round(34 * s)
    px = lambda v: round(v * s)  # noqa: E731
    r, line = px(5), max(1, px(1))
    cv = Canvas(W, H, 5, 1)
    (left, right), tabs = MODES[mode]
    classic = style == "classic"
    # legend tabs sit behind the "L" and "T" legends
    tab_y = px(18) if classic else px(21)
    tab_h = px(13) if classic else px(12)
    tab_w = px(10)
    for col in range(5):
        active, pointer, disabled = col in (1, 3), col in (2, 3), col == 4
        cid = cv.clip(rr(0, 0, W, H, r))
        inner = []
        if disabled:
            inner.append(rect(0, 0, W, H, "#C3C8D0" if classic else "#A9B0BC"))
        elif classic:
            inner.append(rect(0, 0, W, H, "#3C424D" if pointer else "#2E323A"))
        if active and not disabled:
            half = W // 2
            for x, w, part in ((0, half, left), (half, W - half, right)):
                if part:
                    inner.append(rect(x, 0, w, H, part[0]))
            depth = px(4)
            inner.extend(rect(0, i, W, 1, "#000000", 0.42 * (1 - i / depth)) for i in range(depth))
        elif not disabled:
            inner.append(rect(0, 0, W, line, "#FFFFFF", 0.16))
            stripe = px(3)
            half = W // 2
            for x, w, part in ((0, half, left or LISTEN), (half, W - half, right or TALK)):
                inner.append(rect(x, H - stripe, w, stripe, part[0]))
        for tab in tabs:
            # bright tabs on a dark body, dark tabs on a lit one
            lit = active and (right if tab == "talk" else left if tab == "listen" else True)
            shade = 1 if lit else 0
            colour = "#8C939F" if disabled else {"talk": TALK, "listen": LISTEN, "toggle": TOGGLE}[tab][shade]
            if tab == "listen":
                inner.append(path(rr(px(3), tab_y, tab_w, tab_h, px(2)), colour))
            elif tab == "talk":
                inner.append(path(rr(W - px(3) - tab_w, tab_y, tab_w, tab_h, px(2)), colour))
            else:  # a corner flag marks the toggle key
                f = px(10)
                inner.append(path(f"M{W - f} 0H{W}V{f}Z", colour if not disabled else "#8C939F"))
        # Classic cells are opaque: the area colour shows round the corners
        parts = [rect(0, 0, W, H, AREA_CLASSIC)] if classic else []
        parts.append(f'<g clip-path="url(#{cid})">{"".join(inner)}</g>')
        if disabled:
            parts.append(ring(0, 0, W, H, r, line, "#7E8694"))
        elif classic:
            parts.append(ring(0, 0, W, H, r, line, "#14161A"))
        else:
            parts.append(ring(0, 0, W, H, r, line, "#FFFFFF" if not active else "#000000", 0.2 if not active else 0.3))
        if pointer and not disabled:
            parts.append(ring(0, 0, W, H, r, max(2, px(2)), FOCUS))
        if not classic:
            parts.append(corners(W, H, r, AREA_MODERN))
        cv.cell(col, 0, "".join(parts))
    return cv.svg()


# ---------------------------------------------------------------- the table

def ck(fn, tone="plain"):
    return (fn, tone)


def table():
    """Every image: (identifier, file, columns, rows, base scale, group, purpose, svg text)."""
    out = []

    def add(ident, name, cols, rows, base, group, purpose, svg):
        out.append((ident, name, cols, rows, base, group, purpose, svg))

    def key(ident, purpose, w, h, looks, **kw):
        add(ident, f"key_{ident}", 5, len(looks), 100, "-", purpose, control_key(w, h, looks, **kw))

    key(344, "control key 0 minimise", 14, 14, [ck(icons.minimise)], flat=True)
    key(346, "control key 1 maximise (row 0, look 1000) / restore (row 1, look 1002)", 14, 14,
        [ck(icons.maximise), ck(icons.restore)], flat=True)
    key(345, "control key 2 close", 14, 14, [ck(icons.close)], flat=True, danger=True)
    key(32880, "control key 3 microphone on (row 0, look 1004) / off (row 1, look 1005)", 40, 32,
        [ck(icons.microphone_on, "go"), ck(icons.microphone_off)])
    key(590, "control key 4 speaker connected (row 0, look 1006) / disconnected (row 1, look 1007)", 32, 32,
        [ck(icons.speaker_on), ck(icons.speaker_off)])
    key(560, "control key 5 configuration", 20, 16, [ck(icons.gear)], flat=True)
    key(619, "control key 6 (created hidden, never shown)", 20, 16, [ck(lambda f, a, sw=2: "")], flat=True)
    key(609, "control key 7 statistics", 20, 16, [ck(icons.statistics)], flat=True)
    key(618, "control key 9 logout", 24, 22, [ck(icons.logout)], flat=True, icon_scale=0.8)
    add(561, "key_561", 5, 1, 100, "-", "control key 10 master volume thumb", volume_thumb(12, 20))
    add(562, "key_562", 2, 1, 100, "-", "control key 10 master volume track", volume_track(72, 20))
    key(628, "control key 12 microphone selection headset (row 0, look 1008) / speakerphone (row 1, look 1009)",
        32, 32, [ck(icons.headset), ck(icons.speakerphone)])
    key(610, "control key 13 party line mode (row 1, look 1011: leave the mode)", 32, 32,
        [ck(icons.party_line), ck(icons.party_line, "mode")])
    key(686, "control key 14 selector assignment mode (row 1, look 1019: leave the mode)", 32, 32,
        [ck(icons.assignment), ck(icons.assignment, "mode")])
    key(693, "control key 15 selector arrangement mode (row 1, look 1023: leave the mode)", 32, 32,
        [ck(icons.arrangement), ck(icons.arrangement, "mode")])
    key(691, "control key 16 geo-mapping", 32, 32, [ck(icons.geo_mapping)])
    key(692, "control key 17 reveal inactive: shown (row 0, look 1020) / hidden (row 1, look 1021)", 32, 32,
        [ck(icons.reveal_shown), ck(icons.reveal_hidden)])
    key(629, "control key 18 next page", 32, 32, [ck(icons.page_next)])
    key(630, "control key 19 previous page", 32, 32, [ck(icons.page_previous)])
    key(637, "control key 20 selector volume reset", 32, 32, [ck(icons.volume_reset)])
    key(631, "control key 21 selector volume up", 32, 32, [ck(icons.volume_up)])
    key(632, "control key 22 selector volume down", 32, 32, [ck(icons.volume_down)])
    key(633, "control key 23 dial pad", 32, 32, [ck(icons.dial_pad)])

    for ident, scale in ((645, 100), (646, 150), (647, 200)):
        add(ident, f"logo_{ident}", 1, 1, scale, "logo", f"control key 8 logo at {scale} %", logo(scale))

    add(594, "band_594", 1, 1, 100, "-", "top bar (stretch column x 264)", top_bar(340, 20))
    add(600, "band_600", 1, 1, 100, "-", "bottom bar (stretch column x 298); its width is the design width",
        bottom_bar(340, 48))
    add(694, "background_694", 1, 1, 100, "-", "selector area background", area_background(340, 220))
    add(695, "background_695", 1, 1, 100, "-", "selector key background", key_background(100, 34))

    names = ["talk", "listen", "talk-and-listen (both on)", "talk-and-listen (listen on)",
             "talk-and-listen (talk on)", "toggle"]
    strips = [("classic100", "classic", 100, (593, 597, 613, 614, 617, 654)),
              ("classic150", "classic", 150, (651, 652, 648, 649, 650, 656)),
              ("classic200", "classic", 200, (620, 624, 621, 622, 623, 655)),
              ("modern", "modern", 100, (671, 670, 672, 673, 674, 675))]
    for tag, style, scale, idents in strips:
        for mode, ident in enumerate(idents):
            add(ident, f"strip_{tag}_{ident}", 5, 1, scale, f"selector.{style}.mode{mode}",
                f"selector key mode {mode} {names[mode]}, {style} style", selector_strip(style, scale, mode))
    return out


# ---------------------------------------------------------------- output

def render(svg_path, png_path, rsvg):
    subprocess.run([rsvg, "--format=png", "--dpi-x=96", "--dpi-y=96", "--background-color=none",
                    f"--output={png_path}", svg_path], check=True)


def manifest_text(entries):
    lines = ["# Images of the panel, one a line:",
             "# identifier file columns rows base-scale group purpose",
             "# columns: 0 normal, 1 active, 2 normal with pointer or indication,",
             "# 3 active with pointer or indication, 4 disabled; rows: one per look.",
             "# group: images of one drawing at several base scales (- for none)."]
    for ident, name, cols, rows, base, group, purpose, _ in entries:
        lines.append(f"{ident} {name}.png {cols} {rows} {base} {group} {purpose}")
    return "\n".join(lines) + "\n"


def write_all(root, rsvg):
    entries = table()
    os.makedirs(os.path.join(root, "src"), exist_ok=True)
    for ident, name, *_rest, svg in entries:
        svg_path = os.path.join(root, "src", name + ".svg")
        with open(svg_path, "w", encoding="utf-8", newline="\n") as f:
            f.write(svg)
        render(svg_path, os.path.join(root, name + ".png"), rsvg)
    with open(os.path.join(root, "manifest.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write(manifest_text(entries))
    return entries


def generated_files(root):
    files = ["manifest.txt"]
    files += sorted(n for n in os.listdir(root) if n.endswith(".png"))
    src = os.path.join(root, "src")
    if os.path.isdir(src):
        files += sorted("src/" + n for n in os.listdir(src) if n.endswith(".svg"))
    return files


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--check", action="store_true", help="compare a fresh rendering with the committed files")
    ap.add_argument("--rsvg", default=shutil.which("rsvg-convert") or "rsvg-convert")
    args = ap.parse_args()
    if not shutil.which(args.rsvg) and not os.path.exists(args.rsvg):
        print("generate.py: rsvg-convert not found (package librsvg2-bin)", file=sys.stderr)
        return 2
    if not args.check:
        for name in generated_files(HERE):
            if name != "manifest.txt":
                os.remove(os.path.join(HERE, name))
        entries = write_all(HERE, args.rsvg)
        print(f"generate.py: {len(entries)} images written")
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        write_all(tmp, args.rsvg)
        want, have = generated_files(tmp), generated_files(HERE)
        problems = [f"missing: {n}" for n in want if n not in have]
        problems += [f"not generated: {n}" for n in have if n not in want]
        for n in want:
            if n in have:
                with open(os.path.join(tmp, n), "rb") as a, open(os.path.join(HERE, n), "rb") as b:
                    if a.read() != b.read():
                        problems.append(f"differs: {n}")
    for p in problems:
        print("generate.py --check:", p, file=sys.stderr)
    if problems:
        return 1
    print(f"generate.py --check: {len(want)} files identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
