#!/usr/bin/env python3
"""Makes the seed corpora under tests/fuzz/corpus/ from the book fixtures.

Package targets (epub, docx) get the fixture archives as they are and the
same packages written as member lists (the fuzz targets' own input form: a
name line, the content, members separated by lines "@@"), which the fuzzer
mutates far better than compressed archives.
The PDF rows seed is printed by build/selvarin --pdf-lines.
Run from the checkout's root:  python3 tests/fuzz/make_corpus.py
"""
import json
import pathlib
import shutil
import subprocess
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
BOOKS = ROOT / "tests" / "fixtures" / "book"
PDFS = ROOT / "tests" / "fixtures" / "pdf"
OUT = ROOT / "tests" / "fuzz" / "corpus"

TEXT = (".opf", ".html", ".xhtml", ".xml", ".rels", ".rtf", ".mht", ".ncx")


def members(archive, keep=TEXT):
    z = zipfile.ZipFile(archive)
    parts = []
    for name in z.namelist():
        if name.endswith(keep):
            parts.append(name.encode() + b"\n" + z.read(name))
    return b"\n@@\n".join(parts)


def chunk(archive, suffix):
    z = zipfile.ZipFile(archive)
    return next(z.read(n) for n in z.namelist() if n.endswith(suffix))


def main():
    if OUT.exists():
        shutil.rmtree(OUT)
    seeds = {
        "epub": {"pandoc.epub": (BOOKS / "pandoc.epub").read_bytes(),
                 "calibre.epub": (BOOKS / "calibre.epub").read_bytes(),
                 "pandoc.txt": members(BOOKS / "pandoc.epub"),
                 "calibre.txt": members(BOOKS / "calibre.epub")},
        "docx": {"libreoffice.docx": (BOOKS / "libreoffice.docx").read_bytes(),
                 "altchunk-mht.docx": (BOOKS / "altchunk-mht.docx").read_bytes(),
                 "libreoffice.txt": members(BOOKS / "libreoffice.docx", ("document.xml", "footnotes.xml", ".rels")),
                 "altchunk-rtf.txt": members(BOOKS / "altchunk-rtf.docx", ("document.xml", ".rels", ".rtf")),
                 "altchunk-mht.txt": members(BOOKS / "altchunk-mht.docx", ("document.xml", ".rels", ".mht"))},
        "mobi": {"calibre.mobi": (BOOKS / "calibre.mobi").read_bytes()},
        "rtf": {"libreoffice.rtf": (BOOKS / "libreoffice.rtf").read_bytes(),
                "chunk.rtf": chunk(BOOKS / "altchunk-rtf.docx", ".rtf")},
        "mime": {"chunk.mht": chunk(BOOKS / "altchunk-mht.docx", ".mht"),
                 "qp.mht": b"MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
                           b"--b1\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n"
                           b"--b2\r\nContent-Type: text/plain\r\n\r\nplain\r\n--b2\r\n"
                           b"Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                           b"\r\n<p>=D0=A2=D0=B5=D0=BA=D1=81=D1=82 =\r\n=3D</p>\r\n--b2--\r\n--b1--\r\n"},
        "json": {"settings.json": json.dumps({"язык": "ru", "паузы": [0.5, 1e-7, -3], "вкл": True,
                                              "нет": None, "вложено": {"a": [[], {}], "\u00e9": "\\u0000"}},
                                             ensure_ascii=False, indent=2).encode(),
                 "escapes.json": b'["\\ud83d\\ude00", "\\ud800", 1e400, -0.0, 18446744073709551616, NaN]'},
        "zip": {"small.zip": (BOOKS / "calibre.epub").read_bytes()},
        "pdf": {name: (PDFS / name).read_bytes() for name in ("two.pdf", "empty.pdf", "truncated.pdf", "scan.pdf")},
        # The text rows of the PDF book, as the program prints them.
        "pdf_rows": {"book.tsv": subprocess.run([str(ROOT / "build" / "selvarin"), "--pdf-lines",
                                                 str(PDFS / "book.pdf")], check=True, capture_output=True).stdout},
    }
    for target, files in seeds.items():
        (OUT / target).mkdir(parents=True)
        for name, data in files.items():
            (OUT / target / name).write_bytes(data)


if __name__ == "__main__":
    main()
