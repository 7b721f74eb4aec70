#!/usr/bin/env python3
"""Reference model of the GSU screen layout and plotting rules, written from
the hardware description without looking at the emulator's code.

Input (stdin, JSON): {"ram_size": N, "cases": [{"scmr": b, "por": b, "scbr": b, "fill": "zero"?,
"colr": b?, "plots": [[x, y, colour value], ...], "probes": [[x, y], ...]}, ...]}
Output (stdout, JSON): one entry per case: {"changes": {"<ram offset>": byte},
"probes": [colour, ...]} where the RAM starts from the shared fill pattern.
"""
import json
import sys


def fill_pattern(i):
    return (i * 73 + 19) & 0xFF


def bitplanes(scmr):
    return {0: 2, 1: 4, 2: 4, 3: 8}[scmr & 3]


def tile_row_offset(scmr, por, scbr, x, y):
    """RAM offset (from $70:0000) of the first plane byte of pixel (x, y)'s row."""
    x &= 0xFF
    y &= 0xFF
    height = (((scmr >> 5) & 1) << 1) | ((scmr >> 2) & 1)
    if (por & 0x10) or height == 3:
        # 16x16 tiles per 128x128 quarter, quarters side by side.
        tile = (x // 8) % 16 + ((y // 8) % 16) * 16
        if x >= 128:
            tile += 256
        if y >= 128:
            tile += 512
    else:
        lines = {0: 128, 1: 160, 2: 192}[height]
        tile = (x // 8) * (lines // 8) + y // 8
    return scbr * 1024 + tile * bitplanes(scmr) * 8 + (y % 8) * 2


def plane_offset(row, plane):
    return row + (plane % 2) + (plane // 2) * 16


def colour_for(scmr, por, colr, x, y):
    """The colour a PLOT writes, or None when the pixel is transparent."""
    eight_bit = (scmr & 3) == 3
    if not (por & 1):
        if eight_bit:
            if por & 8:
                if colr % 16 == 0:
                    return None
            elif colr == 0:
                return None
        elif colr % 16 == 0:
            return None
    if (por & 2) and not eight_bit:
        return colr // 16 if (x ^ y) % 2 == 1 else colr % 16
    return colr


def run_case(ram_size, case):
    scmr, por, scbr = case["scmr"], case["por"], case["scbr"]
    if case.get("fill", "pattern") == "zero":
        ram = bytearray(ram_size)
    else:
        ram = bytearray(fill_pattern(i) for i in range(ram_size))
    start = bytes(ram)
    colr = case.get("colr", 0)  # the plot colour register before the first plot
    for x, y, value in case["plots"]:
        # COLOR with the nibble options: bit 2 takes the high nibble of the
        # value into the low one, bit 3 keeps the register's high nibble.
        if por & 4:
            colr = (value >> 4) | (colr & 0xF0)
        elif por & 8:
            colr = (value & 0x0F) | (colr & 0xF0)
        else:
            colr = value & 0xFF
        c = colour_for(scmr, por, colr, x & 0xFF, y & 0xFF)
        if c is None:
            continue
        row = tile_row_offset(scmr, por, scbr, x, y)
        bit = 7 - (x % 8)
        for p in range(bitplanes(scmr)):
            at = plane_offset(row, p) % ram_size
            if (c >> p) & 1:
                ram[at] |= 1 << bit
            else:
                ram[at] &= ~(1 << bit) & 0xFF
    probes = []
    for x, y in case.get("probes", []):
        row = tile_row_offset(scmr, por, scbr, x, y)
        bit = 7 - (x % 8)
        c = 0
        for p in range(bitplanes(scmr)):
            if (ram[plane_offset(row, p) % ram_size] >> bit) & 1:
                c |= 1 << p
        probes.append(c)
    changes = {str(i): ram[i] for i in range(ram_size) if ram[i] != start[i]}
    return {"changes": changes, "probes": probes}


def main():
    job = json.load(sys.stdin)
    out = [run_case(job["ram_size"], c) for c in job["cases"]]
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
