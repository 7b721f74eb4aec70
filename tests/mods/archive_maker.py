#!/usr/bin/env python3
"""Makes the archives and DEFLATE streams the mod-archive tests read, at test
time, with Python's own zipfile, zlib and struct as independent writers.

  corpus OUT                    sources and raw DEFLATE streams of them
  zipfile SRC OUT [stream] [comment N]
                                SRC's files in a deflated ZIP (stream: written
                                to a pipe, so sizes go into data descriptors)
  craft OUT MANIFEST            one hand-made archive per refusal
  zlib FILE SIZE...             zlib's verdict on raw streams: ok or fail, a line each
  testzip FILE                  zipfile's own test of an archive
"""
import concurrent.futures
import os
import random
import struct
import subprocess
import sys
import zipfile
import zlib


def corpus_sources():
    rnd = random.Random(1)
    words = ["mod", "track", "lap", "kestrel", "boost", "the", "and", "shadow", "palette", "sprite", "a", "of"]
    text = " ".join(rnd.choice(words) for _ in range(14000)).encode()[:65536]
    noise = bytes(rnd.getrandbits(8) for _ in range(65536))
    # de Bruijn sequence B(4, 8) over "ACGT": every 8-letter word exactly once.
    # At some levels libdeflate sends it as literal-only blocks whose distance
    # code has no lengths at all, which the decoder must take.
    k, n = 4, 8
    a = [0] * k * n
    seq = []

    def db(t, p):
        if t > n:
            if n % p == 0:
                seq.extend(a[1:p + 1])
        else:
            a[t] = a[t - p]
            db(t + 1, p)
            for j in range(a[t - p] + 1, k):
                a[t] = j
                db(t + 1, t)

    db(1, 1)
    debruijn = bytes(b"ACGT"[i] for i in seq)
    runs = bytearray()
    while len(runs) < 65536:
        runs += bytes([rnd.getrandbits(8)]) * rnd.randint(1, 300)
    runs = bytes(runs[:65536])
    # A random 32 KiB block three times: matches of 258 bytes at distance 32768.
    block = bytes(rnd.getrandbits(8) for _ in range(32768))
    farthest = block * 3
    return {
        "text": text,
        "random": noise,
        "debruijn": debruijn,
        "runs": runs,
        "farthest": farthest,
        "zeros": bytes(65536),
        "one": b"x",
        "empty": b"",
    }


def gunzip_payload(gz):
    # Header: magic, method, flags, mtime, xfl, os; then the optional fields.
    flags = gz[3]
    at = 10
    if flags & 4:
        at += 2 + struct.unpack_from("<H", gz, at)[0]
    if flags & 8:
        at = gz.index(b"\0", at) + 1
    if flags & 16:
        at = gz.index(b"\0", at) + 1
    if flags & 2:
        at += 2
    return gz[at:-8]


def corpus(out):
    os.makedirs(out, exist_ok=True)
    strategies = {
        "default": zlib.Z_DEFAULT_STRATEGY,
        "filtered": zlib.Z_FILTERED,
        "huffman": zlib.Z_HUFFMAN_ONLY,
        "rle": zlib.Z_RLE,
        "fixed": zlib.Z_FIXED,
    }
    jobs = []
    for name, data in corpus_sources().items():
        src = os.path.join(out, name + ".raw")
        with open(src, "wb") as f:
            f.write(data)
        for level in range(10):
            for sname, strategy in strategies.items():
                c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
                stream = c.compress(data) + c.flush()
                assert zlib.decompress(stream, -15) == data
                with open(os.path.join(out, "%s.zlib%d-%s.deflate" % (name, level, sname)), "wb") as f:
                    f.write(stream)
        jobs.append((["zopfli", "--i3", "--deflate", "-c", src], name + ".zopfli.deflate", False))
        for level in range(1, 13):
            jobs.append((["libdeflate-gzip", "-%d" % level, "-c", src], "%s.libdeflate%d.deflate" % (name, level),
                         True))

    def run(job):
        argv, target, gzipped = job
        data = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout
        with open(os.path.join(out, target), "wb") as f:
            f.write(gunzip_payload(data) if gzipped else data)

    # The outside encoders are the slow part; they run side by side.
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(run, jobs))


def write_zipfile(src, out, stream=False, comment=0):
    files = []
    for base, _dirs, names in os.walk(src):
        for n in sorted(names):
            full = os.path.join(base, n)
            files.append((full, os.path.relpath(full, src)))

    def fill(z):
        for full, rel in sorted(files, key=lambda p: p[1]):
            z.write(full, rel)
        if comment:
            z.comment = b"c" * comment

    if stream:
        # A pipe cannot seek back: zipfile writes data descriptors instead.
        p = subprocess.Popen(["sh", "-c", 'cat > "$1"', "sh", out], stdin=subprocess.PIPE)
        with zipfile.ZipFile(p.stdin, "w", zipfile.ZIP_DEFLATED) as z:
            fill(z)
        p.stdin.close()
        assert p.wait() == 0
    else:
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            fill(z)


def local(name, data, method=0, flags=0, comp=None, crc=None, usize=None):
    comp = data if comp is None else comp
    crc = zlib.crc32(data) if crc is None else crc
    usize = len(data) if usize is None else usize
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0, crc, len(comp), usize,
                       len(name), 0) + name + comp


def central(name, data, offset, method=0, flags=0, comp_size=None, crc=None, usize=None, extra=b""):
    comp_size = len(data) if comp_size is None else comp_size
    crc = zlib.crc32(data) if crc is None else crc
    usize = len(data) if usize is None else usize
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, 0, crc, comp_size, usize,
                       len(name), len(extra), 0, 0, 0, 0, offset) + name + extra


def end(count, dir_size, dir_offset, comment=b"", total=None):
    total = count if total is None else total
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count & 0xFFFF, total & 0xFFFF, dir_size, dir_offset,
                       len(comment)) + comment


def archive(entries, comment=b""):
    """entries: (name, data, options for local, options for central)."""
    body = b""
    records = b""
    for name, data, lopt, copt in entries:
        offset = len(body)
        body += local(name, data, **lopt)
        records += central(name, data, offset, **copt)
    return body + records + end(len(entries), len(records), len(body), comment)


def craft(out, manifest_path):
    os.makedirs(out, exist_ok=True)
    manifest = open(manifest_path, "rb").read()
    m = (b"manifest.toml", manifest, {}, {})
    cases = {}
    cases["short"] = b"PK\x05\x06" + bytes(17)
    cases["empty_end"] = end(0, 0, 0)
    cases["no_end"] = bytes(200)
    cases["end_outside_window"] = end(0, 0, 0) + bytes(65536)
    cases["entries_4097"] = end(4097, 0, 0)
    cases["entries_65535"] = end(65535, 0, 0)
    cases["dir_beyond"] = end(1, 100, 0)
    cases["bad_record"] = bytes(46) + end(1, 46, 0)
    enc_dir = central(b"sub/", b"", 0, flags=1)
    cases["encrypted_dir"] = enc_dir + end(1, len(enc_dir), 0)
    bz = central(b"x.bin", b"data", 0, method=12)
    cases["method12"] = bz + end(1, len(bz), 0)
    trunc = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0)
    cases["name_truncated"] = trunc + end(1, len(trunc), 0)
    for i, name in enumerate([b"/etc/x", b"\\x", b"Z:x", b"../x", b"a/../../x", b"", b"n" * 513, b"a//"]):
        cases["unsafe%d" % i] = archive([m, (name, b"x", {}, {})])
    big = 134217728
    two = [(b"a.bin", b"", {}, {"usize": big, "method": 8}), (b"b.bin", b"", {}, {"usize": big, "method": 8})]
    cases["exactly_256m"] = archive(two)
    two[1] = (b"b.bin", b"", {}, {"usize": big + 1, "method": 8})
    cases["above_256m"] = archive(two)
    cases["nested_manifest"] = archive([(b"mymod/manifest.toml", manifest, {}, {})])
    body = local(b"manifest.toml", manifest)
    rec = central(b"manifest.toml", manifest, 7)
    cases["bad_local"] = body + rec + end(1, len(rec), len(body))
    rec = central(b"manifest.toml", manifest, 0, comp_size=len(manifest) + 1000)
    cases["bad_payload"] = body + rec + end(1, len(rec), len(body))
    cases["stored_sizes"] = archive([(b"manifest.toml", manifest, {}, {"usize": len(manifest) + 1})])
    junk = b"\xff\xff\xff"
    cases["bad_deflate"] = archive([m, (b"d.bin", b"abc", {"comp": junk, "method": 8},
                                        {"comp_size": 3, "method": 8})])
    bad = bytearray(manifest)
    bad[0] ^= 1
    cases["bad_crc"] = archive([(b"manifest.toml", bytes(bad), {"crc": zlib.crc32(manifest)},
                                 {"crc": zlib.crc32(manifest)})])
    cases["file_then_child"] = archive([m, (b"a", b"1", {}, {}), (b"a/b", b"2", {}, {})])
    cases["dir_then_file"] = archive([m, (b"a/", b"", {}, {}), (b"a", b"2", {}, {})])
    cases["bad_manifest"] = archive([(b"manifest.toml", b"oops\n", {}, {})])
    for name, data in cases.items():
        with open(os.path.join(out, name + ".snesmod"), "wb") as f:
            f.write(data)


def zlib_verdict(path, size):
    data = open(path, "rb").read()
    d = zlib.decompressobj(-15)
    try:
        out = d.decompress(data)
    except zlib.error:
        print("fail")
        return
    print("ok" if d.eof and len(out) == size else "fail")


def main():
    cmd = sys.argv[1]
    if cmd == "corpus":
        corpus(sys.argv[2])
    elif cmd == "zipfile":
        args = sys.argv[4:]
        comment = int(args[args.index("comment") + 1]) if "comment" in args else 0
        write_zipfile(sys.argv[2], sys.argv[3], "stream" in args, comment)
    elif cmd == "craft":
        craft(sys.argv[2], sys.argv[3])
    elif cmd == "zlib":
        for i in range(2, len(sys.argv), 2):
            zlib_verdict(sys.argv[i], int(sys.argv[i + 1]))
    elif cmd == "testzip":
        with zipfile.ZipFile(sys.argv[2]) as z:
            print("ok" if z.testzip() is None else "bad")
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
