"""A small PDF writer for test fixtures.

Objects are given as text (or bytes); the writer numbers nothing itself and
lays out the header, the objects, a cross-reference section and the trailer.
"""
from __future__ import annotations

import hashlib
import os
import pathlib
import re
import zlib
from typing import Dict, Iterable, Optional, Union

Body = Union[str, bytes]


def _b(x: Body) -> bytes:
    return x.encode("latin-1") if isinstance(x, str) else x


def dump_fixture(pdf: bytes) -> bytes:
    """Also writes pdf to $TOLVANE_FIXTURE_DUMP when that is set, where make
    fuzz-seeds collects the tests' fixtures as seeds for the fuzzer."""
    folder = os.environ.get("TOLVANE_FIXTURE_DUMP")
    if folder:
        (pathlib.Path(folder) / (hashlib.sha1(pdf).hexdigest()[:16] + ".pdf")).write_bytes(pdf)
    return pdf


def stream_obj(data: Body, extra: str = "", compress: bool = False) -> bytes:
    """Object body of a stream with a correct /Length."""
    raw = _b(data)
    if compress:
        raw = zlib.compress(raw)
        extra = "/Filter /FlateDecode " + extra
    return b"<< /Length %d %s>>\nstream\n" % (len(raw), _b(extra)) + raw + b"\nendstream"


class PdfBuilder:
    def __init__(self, version: str = "1.7"):
        self.version = version
        self.objects: Dict[int, bytes] = {}

    def add(self, num: int, body: Body) -> int:
        self.objects[num] = _b(body)
        return num

    def next_id(self) -> int:
        return max(self.objects, default=0) + 1

    def build(self, root: Optional[int] = 1, xref: str = "table",
              trailer_extra: str = "", order: Optional[Iterable[int]] = None) -> bytes:
        """xref: "table", "stream" or "none" (no cross-reference data at all)."""
        return dump_fixture(self._lay_out(root, xref, trailer_extra, order))

    def _lay_out(self, root: Optional[int], xref: str, trailer_extra: str,
                 order: Optional[Iterable[int]]) -> bytes:
        out = bytearray(b"%PDF-" + self.version.encode() + b"\n%\xe2\xe3\xcf\xd3\n")
        offsets: Dict[int, int] = {}
        for num in (order or sorted(self.objects)):
            offsets[num] = len(out)
            out += b"%d 0 obj\n" % num + self.objects[num] + b"\nendobj\n"
        size = max(offsets, default=0) + 1
        root_entry = b"/Root %d 0 R " % root if root else b""
        if xref == "none":
            out += b"trailer\n<< /Size %d %s%s>>\n%%%%EOF\n" % (size, root_entry, _b(trailer_extra))
            return bytes(out)
        if xref == "stream":
            xnum = size
            size += 1
            xoff = len(out)
            offsets[xnum] = xoff
            rows = bytearray()
            for n in range(size):
                if n in offsets:
                    rows += bytes([1]) + offsets[n].to_bytes(4, "big") + b"\x00"
                else:
                    rows += bytes([0, 0, 0, 0, 0, 0])
            data = zlib.compress(bytes(rows))
            out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 1] %s/Filter /FlateDecode /Length %d >>\nstream\n"
                    % (xnum, size, root_entry + _b(trailer_extra) + b" ", len(data)))
            out += data + b"\nendstream\nendobj\n"
            out += b"startxref\n%d\n%%%%EOF\n" % xoff
            return bytes(out)
        xoff = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for n in range(1, size):
            if n in offsets:
                out += b"%010d 00000 n \n" % offsets[n]
            else:
                out += b"0000000000 00000 f \n"
        out += b"trailer\n<< /Size %d %s%s>>\nstartxref\n%d\n%%%%EOF\n" % (
            size, root_entry, _b(trailer_extra), xoff)
        return bytes(out)

    def update(self, base: bytes, root: int = 1, compressed: Optional[Dict[int, Body]] = None) -> bytes:
        """base with these objects appended as an incremental update and a
        section that lists only them, chained with /Prev. With compressed
        objects (number to body), they go into one object stream and the
        section is a cross-reference stream; otherwise it is a classic table."""
        prev = int(base[base.rindex(b"startxref") + 9:].split()[0])
        out = bytearray(base if base.endswith(b"\n") else base + b"\n")
        offsets = {}
        for num in sorted(self.objects):
            offsets[num] = len(out)
            out += b"%d 0 obj\n" % num + self.objects[num] + b"\nendobj\n"
        if not compressed:
            section = bytearray(b"xref\n")
            for num, off in offsets.items():
                section += b"%d 1\n%010d 00000 n \n" % (num, off)
            xoff = len(out)
            size = max(offsets, default=0) + 1
            out += section + b"trailer\n<< /Size %d /Root %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
                size, root, prev, xoff)
            return dump_fixture(bytes(out))
        sizes = re.findall(rb"/Size (\d+)", bytes(base))
        stream_num = max([int(sizes[-1]) if sizes else 0] + [n + 1 for n in list(offsets) + list(compressed)])
        header, payload = b"", b""
        for num in sorted(compressed):
            header += b"%d %d " % (num, len(payload))
            payload += _b(compressed[num]) + b"\n"
        offsets[stream_num] = len(out)
        out += b"%d 0 obj\n" % stream_num + stream_obj(
            header + payload, "/Type /ObjStm /N %d /First %d " % (len(compressed), len(header)), compress=True)
        out += b"\nendobj\n"
        xnum = stream_num + 1
        offsets[xnum] = len(out)
        rows = {num: b"\x01" + off.to_bytes(4, "big") + b"\x00\x00" for num, off in offsets.items()}
        for k, num in enumerate(sorted(compressed)):
            rows[num] = b"\x02" + stream_num.to_bytes(4, "big") + k.to_bytes(2, "big")
        index = b" ".join(b"%d 1" % num for num in sorted(rows))
        data = zlib.compress(b"".join(rows[num] for num in sorted(rows)))
        out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Index [%s] /Root %d 0 R /Prev %d "
                b"/Filter /FlateDecode /Length %d >>\nstream\n" % (xnum, xnum + 1, index, root, prev, len(data)))
        out += data + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % offsets[xnum]
        return dump_fixture(bytes(out))


def simple_pdf(pages: Iterable[dict] = ({},), xref: str = "table") -> bytes:
    """A document with one page per dict; keys: content (text), mediabox, cropbox,
    rotate, font (True adds Helvetica as /F1)."""
    pages = list(pages)
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    font_id = 3
    b.add(font_id, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    kids = []
    num = 4
    for p in pages:
        page_id, content_id = num, num + 1
        num += 2
        kids.append(page_id)
        entries = ["/Type /Page", "/Parent 2 0 R", "/Contents %d 0 R" % content_id,
                   "/Resources << /Font << /F1 %d 0 R >> >>" % font_id]
        if "mediabox" in p:
            entries.append("/MediaBox [%s]" % " ".join(str(v) for v in p["mediabox"]))
        if "cropbox" in p:
            entries.append("/CropBox [%s]" % " ".join(str(v) for v in p["cropbox"]))
        if "rotate" in p:
            entries.append("/Rotate %d" % p["rotate"])
        b.add(page_id, "<< " + " ".join(entries) + " >>")
        b.add(content_id, stream_obj(p.get("content", "BT /F1 12 Tf 72 720 Td (Hello) Tj ET"),
                                     compress=p.get("compress", False)))
    b.add(2, "<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>"
          % (" ".join("%d 0 R" % k for k in kids), len(kids)))
    return b.build(xref=xref)


def encrypted_pdf() -> bytes:
    """One page with an /Encrypt entry in the trailer (nothing is encrypted)."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R >>")
    b.add(9, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>")
    return b.build(trailer_extra="/Encrypt 9 0 R /ID [<01> <01>] ")
