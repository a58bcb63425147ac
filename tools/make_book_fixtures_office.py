#!/usr/bin/env python3
"""Makes the small office and e-book fixtures under tests/fixtures/book/.

  pandoc.epub         pandoc from Markdown: a title, two chapters, footnotes as
                      noterefs with back-links in a notes section at the end
  calibre.epub        calibre's ebook-convert from the HTML book below
                      (footnote links with back-links, a figure caption)
  calibre.mobi        calibre's ebook-convert from the same HTML book
  libreoffice.docx    LibreOffice Writer from the flat XML document below: a
  libreoffice.rtf     heading, paragraphs with a tab and a line break, two
  libreoffice.doc     footnotes
  altchunk-rtf.docx   a two-paragraph LibreOffice DOCX with an RTF altChunk
  altchunk-mht.docx   the same with an MHT (web archive) altChunk

Needs pandoc, calibre and LibreOffice (Debian packages "pandoc", "calibre",
"libreoffice-writer-nogui"); CI does not, the files are committed.
Run from the checkout's root:  python3 tools/make_book_fixtures_office.py
"""
import base64
import pathlib
import re
import shutil
import subprocess
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "book"

MARKDOWN = """---
title: Тихий берег
author: Иван Петров
lang: ru
---

# Глава 1

Утром над рекой стоял туман[^1], и лодки не выходили.

Старик сидел на берегу и чинил сеть.

# Глава 2

К полудню ветер разогнал облака[^2].

[^1]: Так бывает в конце лета.

[^2]: Ветер с востока.
"""

HTML = """<html><head><meta charset="utf-8"><title>Тихий берег</title></head><body>
<h1>Глава 1</h1>
<p>Утром над рекой стоял туман<a href="#n1" id="r1">1</a>, и лодки не выходили.</p>
<p>Старик сидел на берегу и чинил сеть.</p>
<figure><img src="most.png" alt=""/><figcaption>Рис. 1. Старый мост</figcaption></figure>
<h1>Глава 2</h1>
<p>К полудню ветер разогнал облака<a href="#n2" id="r2">2</a>.</p>
<h2>Примечания</h2>
<p id="n1"><a href="#r1">1</a> Так бывает в конце лета.</p>
<p id="n2"><a href="#r2">2</a> Ветер с востока.</p>
</body></html>
"""

# A 1x1 grey PNG, so that calibre keeps the figure.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCBd81ytgAAAABJRU5ErkJggg==")

# Writer's own flat XML, so that the tab, the line break and the footnotes are
# exactly Writer's and not an import's guess.
def fodt(body):
    return """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
""" + body + """
</office:text></office:body></office:document>
"""


WRITER = fodt("""<text:h text:outline-level="1">Глава 1</text:h>
<text:p>Утром над рекой стоял туман<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Так бывает в конце лета.</text:p></text:note-body></text:note>, и лодки не выходили.</text:p>
<text:p>Старик сидел на берегу<text:tab/>и чинил сеть.<text:line-break/>Солнце поднималось.</text:p>
<text:h text:outline-level="1">Глава 2</text:h>
<text:p>К полудню ветер разогнал облака<text:note text:id="ftn2" text:note-class="footnote"><text:note-citation>2</text:note-citation><text:note-body><text:p>Ветер с востока.</text:p></text:note-body></text:note>.</text:p>""")

SHORT = fodt("""<text:h text:outline-level="1">Глава 1</text:h>
<text:p>Начало книги в самом документе.</text:p>""")

CHUNK_RTF = (r"{\rtf1\ansi\ansicpg1251\deff0{\fonttbl{\f0 Times New Roman;}}"
             r"{\*\generator Selvarin fixtures;}" "\r\n"
             r"\pard \'c3\'eb\'e0\'e2\'e0 2\par" "\r\n"
             r"\pard \'d2\'e5\'ea\'f1\'f2 \'e8\'e7 RTF-\'e2\'f1\'f2\'e0\'e2\'ea\'e8.\par" "\r\n"
             r"\pard \u1045?\u1097?\u1105? \u1086?\u1076?\u1080?\u1085? \u1072?\u1073?\u1079?\u1072?\u1094?.\par}"
             "\r\n")

CHUNK_HTML = """<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1251">
<title>Вставка</title></head><body>
<h1>Глава 2</h1>
<p>Текст из веб-архива.</p>
<p>Ещё один абзац.</p>
</body></html>
"""


def mht(html_bytes):
    qp = base64.encodebytes(html_bytes).decode("ascii")
    return ("MIME-Version: 1.0\r\n"
            "Content-Type: multipart/related; boundary=\"----=_NextPart_000\"; type=\"text/html\"\r\n"
            "\r\n"
            "------=_NextPart_000\r\n"
            "Content-Type: text/html; charset=\"windows-1251\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Location: file:///C:/chunk.htm\r\n"
            "\r\n" + qp.replace("\n", "\r\n") + "\r\n"
            "------=_NextPart_000--\r\n").encode("ascii")


def run(args, tmp):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                   cwd=tmp, env={"HOME": str(tmp), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})


def soffice(src, fmt, tmp):
    run(["soffice", "--headless", "--norestore", "-env:UserInstallation=file://%s/lo" % tmp,
         "--convert-to", fmt, "--outdir", str(tmp), str(src)], tmp)
    return (tmp / src.name).with_suffix("." + fmt.split(":")[0]).read_bytes()


def with_chunk(docx, name, data):
    """The DOCX with one altChunk part `word/<name>` appended to its body."""
    src = zipfile.ZipFile(docx)
    out_path = docx.with_name("chunk-" + name + ".docx")
    with zipfile.ZipFile(out_path, "w", zipfile.ZIP_DEFLATED) as out:
        for item in src.infolist():
            body = src.read(item.filename)
            if item.filename == "word/_rels/document.xml.rels":
                body = body.replace(
                    b"</Relationships>",
                    b'<Relationship Id="rIdChunk1" Type="http://schemas.openxmlformats.org/officeDocument/'
                    b'2006/relationships/aFChunk" Target="' + name.encode() + b'"/></Relationships>')
            elif item.filename == "word/document.xml":
                body, n = re.subn(rb"<w:sectPr", b'<w:altChunk r:id="rIdChunk1"/><w:sectPr', body, count=1)
                assert n == 1, "LibreOffice's document.xml changed"
            elif item.filename == "[Content_Types].xml":
                ext = name.rsplit(".", 1)[1]
                ctype = {"rtf": "application/rtf", "mht": "message/rfc822"}[ext]
                body = body.replace(b"</Types>", b'<Default Extension="' + ext.encode() +
                                    b'" ContentType="' + ctype.encode() + b'"/></Types>')
            out.writestr(item, body)
        out.writestr("word/" + name, data)
    return out_path.read_bytes()


def main():
    for tool in ("pandoc", "ebook-convert", "soffice"):
        assert shutil.which(tool), tool + " is needed"
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as t:
        tmp = pathlib.Path(t)
        (tmp / "book.md").write_text(MARKDOWN, encoding="utf-8")
        run(["pandoc", "book.md", "-o", "pandoc.epub"], tmp)
        (OUT / "pandoc.epub").write_bytes((tmp / "pandoc.epub").read_bytes())

        (tmp / "book.html").write_text(HTML, encoding="utf-8")
        (tmp / "most.png").write_bytes(PNG)
        for ext in ("epub", "mobi"):
            run(["ebook-convert", "book.html", "calibre." + ext, "--title", "Тихий берег", "--authors",
                 "Иван Петров", "--language", "ru"]
                + (["--no-inline-toc"] if ext == "mobi" else ["--no-default-epub-cover"]), tmp)
            (OUT / ("calibre." + ext)).write_bytes((tmp / ("calibre." + ext)).read_bytes())

        (tmp / "writer.fodt").write_text(WRITER, encoding="utf-8")
        for fmt, ext in (("docx:MS Word 2007 XML", "docx"), ("rtf:Rich Text Format", "rtf"), ("doc:MS Word 97", "doc")):
            (OUT / ("libreoffice." + ext)).write_bytes(soffice(tmp / "writer.fodt", fmt, tmp))

        (tmp / "short.fodt").write_text(SHORT, encoding="utf-8")
        soffice(tmp / "short.fodt", "docx:MS Word 2007 XML", tmp)
        short = tmp / "short.docx"
        (OUT / "altchunk-rtf.docx").write_bytes(with_chunk(short, "afchunk.rtf", CHUNK_RTF.encode("ascii")))
        (OUT / "altchunk-mht.docx").write_bytes(with_chunk(short, "afchunk.mht", mht(CHUNK_HTML.encode("cp1251"))))


if __name__ == "__main__":
    main()
