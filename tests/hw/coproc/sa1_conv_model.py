#!/usr/bin/env python3
"""Reference model of the SA-1's two character conversions, written from the
hardware description without looking at the emulator's code.

Input (stdin, JSON): {"type1": [{"depth": c, "width": w, "sda": a, "bwram_size": n,
"chars": [k, ...]}, ...], "type2": [{"depth": c, "dda": a, "rows": [[8 bytes], ...]}]}
Output (stdout, JSON): {"type1": [[[bytes of character k], ...], ...],
"type2": [{"<I-RAM offset>": byte, ...}, ...]}
BW-RAM holds the shared fill pattern.
"""
import json
import sys


def fill_pattern(i):
    return (i * 29 + 7) & 0xFF


def pixels_of_line(raw, depth):
    """Eight pixel values from one bitmap line of 8 >> depth bytes."""
    bits = 8 >> depth  # bits per pixel
    per_byte = 8 // bits
    out = []
    for x in range(8):
        byte = raw[x // per_byte]
        shift = (x % per_byte) * bits
        out.append((byte >> shift) & ((1 << bits) - 1))
    return out


def planar(pixels, plane):
    value = 0
    for x, p in enumerate(pixels):
        if (p >> plane) & 1:
            value |= 0x80 >> x
    return value


def snes_char(lines, depth):
    """A bitplane character: planes 2q/2q+1 of line i at 2i + 16q."""
    planes = 8 >> depth
    out = bytearray(8 * planes)
    for i, px in enumerate(lines):
        for p in range(planes):
            out[2 * i + (p % 2) + 16 * (p // 2)] = planar(px, p)
    return list(out)


def type1(job):
    depth, width, sda, size = job["depth"], job["width"], job["sda"], job["bwram_size"]
    line_bytes = (8 << width) >> depth  # one bitmap line across all characters of the row
    chars_per_row = 1 << width
    bytes_per_char_line = 8 >> depth
    result = []
    for k in job["chars"]:
        row, col = divmod(k, chars_per_row)
        start = sda + row * 8 * line_bytes + col * bytes_per_char_line
        lines = []
        for i in range(8):
            at = start + i * line_bytes
            raw = [fill_pattern((at + j) % size) for j in range(bytes_per_char_line)]
            lines.append(pixels_of_line(raw, depth))
        result.append(snes_char(lines, depth))
    return result


def type2(job):
    depth, dda = job["depth"], job["dda"]
    planes = 8 >> depth
    iram = {}
    # A character is 8 * planes bytes; rows 0-7 fill one, rows 8-15 the next,
    # in a two-character buffer aligned to its size.
    char_bytes = 8 * planes
    base = dda - dda % (2 * char_bytes)
    for n, row in enumerate(job["rows"]):
        r = n % 16
        char = r // 8
        line = r % 8
        for p in range(planes):
            at = (base + char * char_bytes + 2 * line + (p % 2) + 16 * (p // 2)) & 0x7FF
            iram[str(at)] = planar(row, p)
    return iram


def main():
    job = json.load(sys.stdin)
    out = {"type1": [type1(j) for j in job.get("type1", [])], "type2": [type2(j) for j in job.get("type2", [])]}
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
