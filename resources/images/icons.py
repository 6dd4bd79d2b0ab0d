"""Vector icons of the panel's control keys.

Every icon is drawn in a 24 x 24 box with strokes of `sw` units (2 by default)
and returned as an SVG fragment; `fg` is the main colour and `accent` the colour
of marks that change a key's meaning (a slash, a cross). The caller places the
box with a transform.
"""

import math


def _num(v):
    text = f"{v:.3f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def _stroke(d, fg, sw, extra=""):
    return (f'<path d="{d}" fill="none" stroke="{fg}" stroke-width="{_num(sw)}" '
            f'stroke-linecap="round" stroke-linejoin="round"{extra}/>')


def _fill(d, fg, rule=None):
    r = f' fill-rule="{rule}"' if rule else ""
    return f'<path d="{d}" fill="{fg}"{r}/>'


def _circle(cx, cy, r, fg):
    return f'<circle cx="{_num(cx)}" cy="{_num(cy)}" r="{_num(r)}" fill="{fg}"/>'


def minimise(fg, accent, sw=2):
    return _stroke("M6 17H18", fg, sw)


def maximise(fg, accent, sw=2):
    return _stroke("M6 6H18V18H6Z", fg, sw)


def restore(fg, accent, sw=2):
    return _stroke("M5 9H15V19H5Z", fg, sw) + _stroke("M9 9V5H19V15H15", fg, sw)


def close(fg, accent, sw=2):
    return _stroke("M6.5 6.5L17.5 17.5M17.5 6.5L6.5 17.5", fg, sw)


def _mic_body(fg, sw):
    return (_stroke("M12 2.5a3.5 3.5 0 0 1 3.5 3.5v5a3.5 3.5 0 0 1 -7 0v-5a3.5 3.5 0 0 1 3.5 -3.5Z",
                    fg, sw)
            + _stroke("M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21.5M8.5 21.5H15.5", fg, sw))


def microphone_on(fg, accent, sw=2):
    return _fill("M12 2.5a3.5 3.5 0 0 1 3.5 3.5v5a3.5 3.5 0 0 1 -7 0v-5a3.5 3.5 0 0 1 3.5 -3.5Z", fg) \
        + _mic_body(fg, sw)


def _slash(d, accent, sw, knock):
    """A crossing line, with a gap in the key's own colour when one is given."""
    gap = _stroke(d, knock, sw * 2.6) if knock else ""
    return gap + _stroke(d, accent, sw * 1.25)


def microphone_off(fg, accent, sw=2, knock=None):
    return _mic_body(fg, sw) + _slash("M3.5 3.5L20.5 20.5", accent, sw, knock)


def _speaker_cone(fg, sw):
    return _fill("M3 9H7L12 4.5V19.5L7 15H3Z", fg) + _stroke("M3 9H7L12 4.5V19.5L7 15H3Z", fg, sw * 0.5)


def speaker_on(fg, accent, sw=2):
    return _speaker_cone(fg, sw) + _stroke("M15.5 9a4 4 0 0 1 0 6M18.5 6a8 8 0 0 1 0 12", fg, sw)


def speaker_off(fg, accent, sw=2):
    return _speaker_cone(fg, sw) + _stroke("M15.5 9L21.5 15M21.5 9L15.5 15", accent, sw * 1.1)


def gear(fg, accent, sw=2):
    teeth, outer, inner, hole = 8, 10.5, 7.6, 3.2
    pts = []
    for i in range(teeth * 4):
        a = (i / (teeth * 4)) * 2 * math.pi - math.pi / 2
        rad = outer if (i % 4) in (1, 2) else inner
        pts.append((12 + rad * math.cos(a), 12 + rad * math.sin(a)))
    d = "M" + "L".join(f"{_num(x)} {_num(y)}" for x, y in pts) + "Z"
    d += f"M{_num(12 + hole)} 12a{_num(hole)} {_num(hole)} 0 1 0 {_num(-2 * hole)} 0a{_num(hole)} {_num(hole)} 0 1 0 {_num(2 * hole)} 0Z"
    return _fill(d, fg, "evenodd")


def statistics(fg, accent, sw=2):
    return (_fill("M3.5 13h4v7.5h-4Z", fg) + _fill("M10 8h4v12.5h-4Z", fg)
            + _fill("M16.5 3.5h4v17h-4Z", fg))


def logout(fg, accent, sw=2):
    return _stroke("M13 3.5H5V20.5H13", fg, sw) + _stroke("M10 12H21M17 8L21 12L17 16", fg, sw)


def headset(fg, accent, sw=2):
    return (_stroke("M4.5 14V11.5a7.5 7.5 0 0 1 15 0V14", fg, sw)
            + _fill("M3 13.5a1.5 1.5 0 0 1 1.5 -1.5h2a1 1 0 0 1 1 1v6a1 1 0 0 1 -1 1h-2a1.5 1.5 0 0 1 -1.5 -1.5Z", fg)
            + _fill("M21 13.5a1.5 1.5 0 0 0 -1.5 -1.5h-2a1 1 0 0 0 -1 1v6a1 1 0 0 0 1 1h2a1.5 1.5 0 0 0 1.5 -1.5Z", fg)
            + _stroke("M17.5 19.5Q17 22 13 22", fg, sw * 0.8) + _circle(12.5, 22, 1.3, fg))


def speakerphone(fg, accent, sw=2):
    body = "M6.5 3h11a2.5 2.5 0 0 1 2.5 2.5v13a2.5 2.5 0 0 1 -2.5 2.5h-11a2.5 2.5 0 0 1 -2.5 -2.5v-13a2.5 2.5 0 0 1 2.5 -2.5Z"
    grille = "M16.5 14.5a4.5 4.5 0 1 1 -9 0a4.5 4.5 0 1 1 9 0ZM13.6 14.5a1.6 1.6 0 1 0 -3.2 0a1.6 1.6 0 1 0 3.2 0Z"
    tweeter = "M13.4 6.8a1.4 1.4 0 1 1 -2.8 0a1.4 1.4 0 1 1 2.8 0Z"
    return _fill(body + grille + tweeter, fg, "evenodd")


def party_line(fg, accent, sw=2):
    people = "".join(_circle(x, 7.5, 2.2, fg) + _fill(f"M{x - 3} 15.5a3 3 0 0 1 6 0Z", fg) for x in (5, 12, 19))
    return people + _stroke("M2.5 19H21.5", fg, sw)


def assignment(fg, accent, sw=2):
    return (_stroke("M4 5.5H15a1.5 1.5 0 0 1 1.5 1.5v6.5a1.5 1.5 0 0 1 -1.5 1.5H4a1.5 1.5 0 0 1 -1.5 -1.5"
                    "V7a1.5 1.5 0 0 1 1.5 -1.5Z", fg, sw)
            + _stroke("M18.5 13.5V21.5M14.5 17.5H22.5", fg, sw))


def arrangement(fg, accent, sw=2):
    return _stroke("M12 2.5V21.5M2.5 12H21.5M9 5.5L12 2.5L15 5.5M9 18.5L12 21.5L15 18.5"
                   "M5.5 9L2.5 12L5.5 15M18.5 9L21.5 12L18.5 15", fg, sw)


def geo_mapping(fg, accent, sw=2):
    return (_stroke("M12 21.5C12 21.5 4.5 14.5 4.5 9.5a7.5 7.5 0 0 1 15 0C19.5 14.5 12 21.5 12 21.5Z", fg, sw)
            + _circle(12, 9.5, 2.6, fg))


def _eye(fg, sw):
    return _stroke("M2 12C5 6 19 6 22 12C19 18 5 18 2 12Z", fg, sw) + _circle(12, 12, 3.2, fg)


def reveal_shown(fg, accent, sw=2):
    return _eye(fg, sw)


def reveal_hidden(fg, accent, sw=2, knock=None):
    return _eye(fg, sw) + _slash("M4 4L20 20", accent, sw, knock)


def page_next(fg, accent, sw=2):
    return _stroke("M5.5 5.5L12 12L18.5 5.5M5.5 12.5L12 19L18.5 12.5", fg, sw)


def page_previous(fg, accent, sw=2):
    return _stroke("M5.5 18.5L12 12L18.5 18.5M5.5 11.5L12 5L18.5 11.5", fg, sw)


def _small_speaker(fg, sw):
    return _fill("M2 9.5H5L9 6V18L5 14.5H2Z", fg)


def volume_up(fg, accent, sw=2):
    return _small_speaker(fg, sw) + _stroke("M17 7.5V16.5M12.5 12H21.5", fg, sw * 1.1)


def volume_down(fg, accent, sw=2):
    return _small_speaker(fg, sw) + _stroke("M12.5 12H21.5", fg, sw * 1.1)


def volume_reset(fg, accent, sw=2):
    return (_stroke("M19 12a7 7 0 1 1 -2.05 -4.95", fg, sw) + _fill("M20.5 3.5V9.5H14.5Z", fg)
            + _circle(12, 12, 2.2, fg))


def dial_pad(fg, accent, sw=2):
    return "".join(_circle(x, y, 1.9, fg) for y in (4, 9.3, 14.6) for x in (6.5, 12, 17.5)) + _circle(12, 20, 1.9, fg)
