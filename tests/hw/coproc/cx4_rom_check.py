#!/usr/bin/env python3
"""Recomputes the CX4 data ROM from its closed forms at 50 significant digits
with mpmath and compares every entry with the table the C++ code synthesises
(dumped by the test executable given as the argument). Entries whose exact
value lies within 1e-6 of an integer are listed: there a double-precision
evaluation could fall on the other side of the floor."""
import math
import os
import subprocess
import sys
import tempfile

from mpmath import mp, mpf, floor, sin, cos, tan, asin, pi

mp.dps = 50


def exact():
    out, near = [0] * 1024, []
    out[0] = 0xFFFFFF
    for i in range(1, 256):
        out[i] = 0x800000 // i
    for i in range(256):
        out[256 + i] = math.isqrt(i << 40) & 0xFFFFFF
    scale = mpf(2) ** 24
    forms = [
        (512, lambda i: sin(i * pi / 256) * scale),
        (640, lambda i: asin(mpf(i) / 128) * mpf("5340353.715440872")),
        (768, lambda i: tan(i * pi / 256) * 65536),
        (896, lambda i: cos(i * pi / 256) * scale),
    ]
    for base, f in forms:
        for i in range(128):
            x = f(i)
            v = int(floor(x))
            frac = x - v
            if base == 768 and i == 64:
                v = 0x10000
            if base == 896:
                v = min(v, 0xFFFFFF)
            out[base + i] = v & 0xFFFFFF
            if min(frac, 1 - frac) < mpf("1e-6"):
                near.append((base + i, mp.nstr(x, 25)))
    return out, near


def main():
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "cx4.txt")
        env = dict(os.environ, TESSERA_CX4_DUMP=dump)
        subprocess.run([sys.argv[1], "--gtest_filter=cx4.data_rom_dump"], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=600)
        with open(dump) as f:
            synth = [int(line, 16) for line in f if line.strip()]
    want, near = exact()
    bad = [i for i in range(1024) if synth[i] != want[i]]
    for index, value in near:
        print(f"floor boundary: entry {index} exact {value} -> {want[index]:#08x}")
    for i in bad:
        print(f"MISMATCH entry {i}: synthesised {synth[i]:#08x}, exact {want[i]:#08x}")
    print(f"cx4 data ROM: {1024 - len(bad)}/1024 entries equal to the mpmath recomputation")
    return 1 if bad or len(synth) != 1024 else 0


if __name__ == "__main__":
    sys.exit(main())
