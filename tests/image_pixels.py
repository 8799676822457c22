"""Pixels of 8-bit non-interlaced PNG files (gray, gray with alpha, RGB,
RGBA), as the module writes them into data URIs and pdfimages -png writes
them, for the image tests to compare."""
import base64
import struct
import zlib

_CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def png_pixels(data: bytes):
    """(width, height, channels, samples) of an 8-bit non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,), kind = struct.unpack(">I", data[pos:pos + 4]), data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour in _CHANNELS
    channels = _CHANNELS[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    out = bytearray()
    prior = bytearray(stride)
    for row in range(height):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prior[i]
            corner = prior[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 255
            elif kind == 4:
                line[i] = (line[i] + _paeth(left, up, corner)) & 255
        out += line
        prior = line
    return width, height, channels, bytes(out)


def data_uri_pixels(uri: str):
    prefix = "data:image/png;base64,"
    assert uri.startswith(prefix)
    return png_pixels(base64.b64decode(uri[len(prefix):]))


def colour_samples(width, height, channels, samples):
    """The colour samples alone: any alpha channel left out."""
    colour = channels - 1 if channels in (2, 4) else channels
    if colour == channels:
        return colour, samples
    out = bytearray()
    for i in range(width * height):
        out += samples[i * channels:i * channels + colour]
    return colour, bytes(out)
