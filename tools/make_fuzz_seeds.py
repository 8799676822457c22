#!/usr/bin/env python3
"""Writes the seeds of the fuzz targets for single parsers under
tests/fuzz/seeds/: stream filters, predictors, functions and ICC profiles,
and the deeply nested insertion request.

Each seed is laid out as its target reads its input (see the comment at the
top of tests/fuzz/NAME_fuzzer.cpp). Files are written only for the names
below; files placed in a folder by hand (reduced fuzzer findings) are left
alone.

    tools/make_fuzz_seeds.py [--out FOLDER]
"""
import argparse
import base64
import pathlib
import random
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT_DIR = ROOT / "tests" / "fuzz" / "seeds"

TEXT = (b"BT /F1 12 Tf 72 712 Td (The quick brown fox jumps over the lazy dog) Tj ET\n" * 3
        + bytes(range(256)) + b"q 1 0 0 1 0 0 cm 0.5 g 10 10 100 100 re f Q\n" * 5)


def deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15, mem_level=8):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem_level, strategy)
    return c.compress(data) + c.flush()


def deflate_flushed(data, wbits=15):
    """Several blocks: a sync flush after each part ends its block with an
    empty stored one."""
    c = zlib.compressobj(6, zlib.DEFLATED, wbits)
    out = b""
    for i in range(0, len(data), 200):
        out += c.compress(data[i:i + 200]) + c.flush(zlib.Z_SYNC_FLUSH)
    return out + c.flush()


def inflate_seeds():
    return {
        "stored.bin": deflate(TEXT[:300], level=0),
        "fixed.bin": deflate(TEXT[:300], strategy=zlib.Z_FIXED),
        "dynamic.bin": deflate(TEXT),
        "runs.bin": deflate(b"a" * 3000 + b"ab" * 700, strategy=zlib.Z_RLE),
        "blocks.bin": deflate_flushed(TEXT),
        "raw-stored.bin": deflate(TEXT[:100], level=0, wbits=-15),
        "raw-fixed.bin": deflate(TEXT[:200], strategy=zlib.Z_FIXED, wbits=-15),
        "raw-dynamic.bin": deflate(TEXT, wbits=-9, mem_level=1),
        # Cut off within its last block.
        "cut.bin": deflate(TEXT)[:-20],
    }


def lzw_encode(data, early_change=1, clear_every=None):
    """PDF LZWDecode: codes most significant bit first, a clear code first, one
    before the table fills (or every clear_every codes), and 257 at the end."""
    out_bits = []

    def put(code, width):
        out_bits.append((code, width))

    width = 9
    table = {bytes([i]): i for i in range(256)}
    next_code = 258
    put(256, width)
    current = b""
    emitted = 0
    for byte in data:
        candidate = current + bytes([byte])
        if candidate in table:
            current = candidate
            continue
        put(table[current], width)
        emitted += 1
        table[candidate] = next_code
        next_code += 1
        # The decoder adds each entry one code later than the encoder.
        if next_code - 1 + early_change >= (1 << width) and width < 12:
            width += 1
        if next_code >= 4000 or (clear_every and emitted % clear_every == 0):
            put(256, width)
            table = {bytes([i]): i for i in range(256)}
            next_code = 258
            width = 9
        current = bytes([byte])
    if current:
        put(table[current], width)
        if next_code + early_change >= (1 << width) and width < 12:
            width += 1
    put(257, width)
    value = 0
    count = 0
    for code, w in out_bits:
        value = value << w | code
        count += w
    pad = -count % 8
    return (value << pad).to_bytes((count + pad) // 8, "big")


def lzw_seeds():
    long_text = TEXT * 4 + bytes(range(256)) * 8
    # The first byte chooses /EarlyChange.
    return {
        "short.bin": b"\x01" + lzw_encode(TEXT[:120]),
        "early1.bin": b"\x01" + lzw_encode(long_text, 1),
        "early0.bin": b"\x00" + lzw_encode(long_text, 0),
        "cleared.bin": b"\x01" + lzw_encode(TEXT, 1, clear_every=100),
        # Mostly single-byte codes: the width reaches 12 bits.
        "wide.bin": b"\x01" + lzw_encode(random.Random(7).randbytes(2300)),
    }


def ascii85_seeds():
    return {
        "text.txt": base64.a85encode(TEXT[:200], adobe=True, wrapcol=64),
        "zeros.txt": base64.a85encode(b"\0" * 12 + b"abc" + b"\0" * 8 + b"x", adobe=True),
        "tail.txt": base64.a85encode(b"abcdefg", adobe=False) + b"~>",
        "bytes.txt": base64.a85encode(bytes(range(256)), adobe=True, wrapcol=75),
    }


def asciihex_seeds():
    hexed = TEXT[:120].hex().upper().encode()
    return {
        "text.txt": b"\n".join(hexed[i:i + 64] for i in range(0, len(hexed), 64)) + b">",
        "odd.txt": b"48 65 6c 6C 6f 7>",
        "bytes.txt": bytes(range(256)).hex().encode(),
    }


def run_length_encode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run > 1:
            out += bytes([257 - run, data[i]])
            i += run
            continue
        j = i
        while j < len(data) and j - i < 128 and not (j + 1 < len(data) and data[j + 1] == data[j]):
            j += 1
        j = max(j, i + 1)
        out += bytes([j - i - 1]) + data[i:j]
        i = j
    return bytes(out) + b"\x80"


def runlength_seeds():
    return {
        "text.bin": run_length_encode(TEXT[:300]),
        "runs.bin": run_length_encode(b"\0" * 300 + b"abc" + b"\xff" * 129 + bytes(range(200))),
        "no-end.bin": run_length_encode(b"xxxxyz")[:-1],
    }


def png_rows(parms_text, rows, bpp):
    """The rows (lists of bytes) under the PNG filter types 0 to 4 in turn."""
    out = bytearray()
    prior = bytes(len(rows[0]))
    for n, row in enumerate(rows):
        kind = n % 5
        enc = bytearray()
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            enc.append((x - pred) & 0xFF)
        out += bytes([kind]) + enc
        prior = bytes(row)
    return parms_text + b"\n" + bytes(out)


def predictor_seeds():
    rows = [bytes((x * 7 + y * 13) & 0xFF for x in range(12)) for y in range(10)]
    return {
        "png-rgb.bin": png_rows(b"<< /Predictor 15 /Colors 3 /Columns 4 >>", rows, 3),
        "png-gray.bin": png_rows(b"<< /Predictor 12 /Columns 12 >>", rows, 1),
        "png-16bit.bin": png_rows(b"<< /Predictor 10 /Colors 2 /BitsPerComponent 16 /Columns 3 >>", rows, 4),
        "png-1bit.bin": png_rows(b"<< /Predictor 11 /BPC 1 /Columns 96 >>", rows, 1),
        "tiff-rgb.bin": b"<< /Predictor 2 /Colors 3 /BitsPerComponent 8 /Columns 2 >>\n" + bytes(range(60)),
        "tiff-4bit.bin": b"<< /Predictor 2 /Colors 1 /BitsPerComponent 4 /Columns 8 >>\n" + bytes(range(40)),
        "xref-stream.bin": png_rows(b"<</Columns 4/Predictor 12>>", [bytes([1, 0, y, 0]) for y in range(8)], 1),
    }


def calculator_seeds():
    return {
        "tint.txt": b"{ dup 0.5 mul exch 1 exch sub dup mul 0 }",
        "branches.txt": b"{ dup 0.5 gt { 1 sub 2 mul } { 2 mul 1 exch sub } ifelse dup 0 lt { pop 0 } if }",
        "stack.txt": b"{ 1 2 3 4 4 -1 roll 3 index 2 copy exch pop 5 1 roll add mul }",
        "math.txt": b"{ dup sin exch dup cos exch 2 sqrt mul atan 3 exp ln 2 log add abs neg ceiling floor }",
        "integers.txt": b"{ 360 mul cvi 7 idiv 5 mod 3 bitshift 255 and 16 xor 1 or cvr truncate round }",
        "logic.txt": b"{ dup 0.25 ge exch 0.75 le and { true } { false } ifelse not { 1 } { 0 } ifelse"
                     b" 0 eq 1 ne 2 lt 3 le pop pop pop pop 1 2 3 }",
    }


def function_seeds():
    samples = bytes([0, 0, 0, 0, 0xFF, 0x80, 0x00, 0x40])
    return {
        "exponential.txt": b"<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>",
        "exponential-gamma.txt": b"<< /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.1 0.9 0.3 0.2 0.7] /N 2.2"
                                 b" /Range [0 1 0 1 0 1] >>",
        "sampled.bin": b"<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2]"
                       b" /BitsPerSample 8 /Length 8 >>stream\n" + samples,
        "sampled-12bit.bin": b"<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [5]"
                             b" /BitsPerSample 12 /Encode [0 4] /Decode [0 1 1 0 0 1] >>stream\n" + bytes(range(23)),
        "sampled-2in.bin": b"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 3] /BitsPerSample 4 >>"
                           b"stream\n" + bytes([0x12, 0x34, 0x56]),
        "stitching.txt": b"<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions ["
                         b"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0 0] /N 1 >>"
                         b"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [1 1 0] /N 3 >>] >>",
        "calculator.txt": b"<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>stream\n"
                          b"{ dup 0.84 mul exch 0 exch dup 0.44 mul exch 0.21 mul }",
        "calculator-2in.txt": b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>stream\n"
                              b"{ 2 copy add 2 div 3 1 roll }",
    }


def icc_profile(curves, matrix=None, extra_tags=()):
    """An RGB display profile: the three colorant tags, the three curves
    given as tag bodies, and any extra (signature, body) tags."""
    matrix = matrix or [(0.4361, 0.2225, 0.0139), (0.3851, 0.7169, 0.0971), (0.1431, 0.0606, 0.7141)]

    def xyz(x, y, z):
        return b"XYZ \0\0\0\0" + b"".join(struct.pack(">i", round(v * 65536)) for v in (x, y, z))

    tags = [(b"rXYZ", xyz(*matrix[0])), (b"gXYZ", xyz(*matrix[1])), (b"bXYZ", xyz(*matrix[2])),
            (b"rTRC", curves[0]), (b"gTRC", curves[1]), (b"bTRC", curves[2]),
            (b"wtpt", xyz(0.9642, 1.0, 0.8249)), *extra_tags]
    table = bytearray(struct.pack(">I", len(tags)))
    body = bytearray()
    offset = 128 + 4 + 12 * len(tags)
    for sig, data in tags:
        while (offset + len(body)) % 4:
            body.append(0)
        table += sig + struct.pack(">II", offset + len(body), len(data))
        body += data
    size = 128 + len(table) + len(body)
    header = bytearray(128)
    header[0:4] = struct.pack(">I", size)
    header[8:12] = bytes([4, 0x20, 0, 0])
    header[12:16] = b"mntr"
    header[16:20] = b"RGB "
    header[20:24] = b"XYZ "
    header[36:40] = b"acsp"
    return bytes(header + table + body)


def icc_seeds():
    gamma = b"curv\0\0\0\0" + struct.pack(">IH", 1, 0x0233) + b"\0\0"
    table = b"curv\0\0\0\0" + struct.pack(">I", 16) + b"".join(struct.pack(">H", i * 4369) for i in range(16))
    identity = b"curv\0\0\0\0" + struct.pack(">I", 0)
    para0 = b"para\0\0\0\0" + struct.pack(">HHi", 0, 0, round(2.2 * 65536))
    para3 = b"para\0\0\0\0" + struct.pack(">HH", 3, 0) + b"".join(
        struct.pack(">i", round(v * 65536)) for v in (2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045))
    return {
        "gamma.icc": icc_profile([gamma, gamma, gamma]),
        "tables.icc": icc_profile([table, identity, gamma]),
        "para.icc": icc_profile([para0, para0, para0]),
        "para3.icc": icc_profile([para3, para0, gamma]),
        # One curve shared by the three tags, as many profiles do.
        "shared.icc": icc_profile([table, table, table], extra_tags=[(b"desc", b"desc\0\0\0\0" + bytes(12))]),
    }


def request_seeds():
    # Nesting that once exhausted the stack: 100,000 levels, 200 KB.
    depth = 100000
    return {"deep-nesting.json": b'{"0": [{"text": "a", "rect": [0, 0, 9, 9], "notes": '
            + b"[" * depth + b"]" * depth + b"}]}"}


SEEDS = {
    "inflate": inflate_seeds,
    "lzw": lzw_seeds,
    "ascii85": ascii85_seeds,
    "asciihex": asciihex_seeds,
    "runlength": runlength_seeds,
    "predictor": predictor_seeds,
    "calculator": calculator_seeds,
    "function": function_seeds,
    "icc": icc_seeds,
    "request": request_seeds,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=OUT_DIR)
    args = parser.parse_args()
    for target, make in SEEDS.items():
        folder = args.out / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in make().items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
