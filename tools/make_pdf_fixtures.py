#!/usr/bin/env python3
"""Makes the PDF book fixtures in tests/fixtures/pdf/ with LibreOffice.

A flat ODT is written here and converted by `soffice --headless
--convert-to pdf`, so the text layer is a real office program's:
  book.pdf         an A5 book: title page, dot-leader contents, five short
                   chapters opening pages without running head, drop
                   capitals, running head, page numbers, footnotes, soft
                   hyphens, dialogue, an indented epigraph, "* * *", "II"
  two.pdf          a two-page book, and from it (qpdf):
  locked.pdf       a user password
  owner.pdf        an owner password only (reads without one)
  empty.pdf        no pages (qpdf --empty)
  truncated.pdf    the first half of two.pdf
  scan.pdf         a page image only (pdftoppm of two.pdf in a flat ODT)
  rotated.pdf      book.pdf with page 2 turned (qpdf --rotate=+90:2)
  caps_a5.pdf      four chapters in Liberation Serif on A5 and A4: real drop
  caps_a4.pdf      capitals (one a word of its own), a small-type epigraph
                   with hyphens, a note continued on the next page
  block.pdf        the same sentences as a DOCX with python-docx's default
                   styles (no indents, space between paragraphs)
  caps_a5.txt, caps_a4.txt, block.txt   the paragraphs each should read as

  tools/make_pdf_fixtures.py               everything into tests/fixtures/pdf/
  tools/make_pdf_fixtures.py caps block    only those (book: the rest)
  tools/make_pdf_fixtures.py --bench DIR   a 300-, 500- and 1000-page book into DIR
  tools/make_pdf_fixtures.py --producers [NAME...]
                                           one short book as each producer a
                                           narrator meets makes it, into
                                           producers/: NAME.pdf and NAME.txt;
                                           "tex" names the LaTeX ones (pdftex,
                                           xetex, pdftex_type3, ps2pdf; need
                                           texlive-latex-extra, texlive-lang-cyrillic,
                                           cm-super, texlive-xetex, ghostscript),
                                           "office" the rest (lo_odt, lo_docx,
                                           chromium_heads, chromium_soft,
                                           calibre_fb2, wkhtml, gs_lo after lo_odt);
                                           no name, all of them

Needs LibreOffice (libreoffice-writer-nogui), fonts-liberation, qpdf,
poppler-utils and, for block.pdf, python3-docx under Debian's own
/usr/bin/python3; the producers' books also pandoc, hyphen-ru, chromium,
calibre, wkhtmltopdf and ghostscript.
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures", "pdf")

STYLES = """
<office:font-face-decls>
 <style:font-face style:name="DejaVu Serif" svg:font-family="'DejaVu Serif'" style:font-family-generic="roman"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="paragraph">
  <style:paragraph-properties fo:hyphenation-ladder-count="no-limit"/>
  <style:text-properties style:font-name="DejaVu Serif" fo:font-size="11pt" fo:language="ru" fo:country="RU"/>
 </style:default-style>
 <style:style style:name="Standard" style:family="paragraph">
  <style:paragraph-properties fo:text-align="justify" fo:text-indent="0.8cm" fo:margin-top="0cm" fo:margin-bottom="0cm"/>
 </style:style>
 <style:style style:name="Cap" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-indent="0cm">
   <style:drop-cap style:lines="3" style:length="1" style:distance="0.1cm"/>
  </style:paragraph-properties>
 </style:style>
 <style:style style:name="Chapter" style:family="paragraph" style:master-page-name="Opening">
  <style:paragraph-properties fo:text-align="center" fo:margin-top="2cm" fo:margin-bottom="1cm" style:page-number="auto"/>
  <style:text-properties fo:font-size="16pt" fo:font-weight="bold"/>
 </style:style>
 <style:style style:name="Title" style:family="paragraph" style:master-page-name="Plain">
  <style:paragraph-properties fo:text-align="center" fo:margin-top="3cm" fo:margin-bottom="1cm"/>
  <style:text-properties fo:font-size="20pt" fo:font-weight="bold"/>
 </style:style>
 <style:style style:name="Center" style:family="paragraph">
  <style:paragraph-properties fo:text-align="center" fo:margin-top="0.4cm" fo:margin-bottom="0.4cm"/>
 </style:style>
 <style:style style:name="Stars" style:family="paragraph" style:parent-style-name="Center">
  <style:text-properties fo:font-size="14pt"/>
 </style:style>
 <style:style style:name="Scan" style:family="paragraph" style:master-page-name="Plain"/>
 <style:style style:name="Toc" style:family="paragraph" style:master-page-name="Plain">
  <style:paragraph-properties fo:break-before="page"/>
 </style:style>
 <style:style style:name="TocLine" style:family="paragraph">
  <style:paragraph-properties>
   <style:tab-stops>
    <style:tab-stop style:position="10.8cm" style:type="right" style:leader-style="dotted" style:leader-text="."/>
   </style:tab-stops>
  </style:paragraph-properties>
 </style:style>
 <style:style style:name="Epigraph" style:family="paragraph">
  <style:paragraph-properties fo:margin-left="4cm" fo:text-align="justify" fo:text-align-last="justify" fo:margin-bottom="0.4cm"/>
  <style:text-properties fo:font-style="italic"/>
 </style:style>
 <style:style style:name="Footnote" style:family="paragraph">
  <style:paragraph-properties fo:text-align="justify"/>
  <style:text-properties fo:font-size="9pt"/>
 </style:style>
 <style:style style:name="Header" style:family="paragraph">
  <style:paragraph-properties fo:text-align="center"/>
  <style:text-properties fo:font-size="9pt" fo:font-style="italic"/>
 </style:style>
 <style:style style:name="Footer" style:family="paragraph">
  <style:paragraph-properties fo:text-align="center"/>
  <style:text-properties fo:font-size="10pt"/>
 </style:style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="A5">
  <style:page-layout-properties fo:page-width="14.8cm" fo:page-height="21cm"
    fo:margin-top="1.5cm" fo:margin-bottom="1.5cm" fo:margin-left="1.8cm" fo:margin-right="1.8cm"/>
  <style:header-style><style:header-footer-properties fo:min-height="0cm" fo:margin-bottom="0.6cm"/></style:header-style>
  <style:footer-style><style:header-footer-properties fo:min-height="0cm" fo:margin-top="0.6cm"/></style:footer-style>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="A5">
  <style:header><text:p text:style-name="Header">Проба пера</text:p></style:header>
  <style:footer><text:p text:style-name="Footer"><text:page-number text:select-page="current"/></text:p></style:footer>
 </style:master-page>
 <style:master-page style:name="Opening" style:page-layout-name="A5" style:next-style-name="Standard">
  <style:footer><text:p text:style-name="Footer"><text:page-number text:select-page="current"/></text:p></style:footer>
 </style:master-page>
 <style:master-page style:name="Plain" style:page-layout-name="A5"/>
</office:master-styles>
"""

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
"""

SENTENCES = [
    "Старый дом стоял у самой реки, и по вечерам из окон было видно воду.",
    "Никто уже не помнил, кто его построил и когда.",
    "Весной река разливалась, и тогда к дому можно было подойти только по мосткам.",
    "Летом здесь пахло травой, смолой и тёплым деревом.",
    "Дед говорил, что в хорошую погоду с крыльца видно колокольню соседнего села.",
    "Мы ему верили, хотя сами ни разу её не видели.",
    "По утрам над водой стоял туман, белый и густой, как молоко.",
    "Лодка у берега рассохлась, но отец каждую весну обещал её починить.",
    "Осенью в саду падали яблоки, и мы собирали их в большие плетёные корзины.",
    "Зимой дорогу заметало так, что почтальон приходил раз в неделю.",
    "Письма он приносил в кожаной сумке, потёртой на углах.",
    "Мать читала их вслух, а мы сидели у печки и слушали.",
    "В одном письме дядя писал о море, которого никто из нас не видел.",
    "Он обещал приехать летом и привезти с собой большую морскую раковину.",
    "Мы долго ждали его, считая дни до конца учебного года.",
    "Но лето прошло, а дядя так и не приехал.",
    "Только в сентябре пришла короткая открытка с видом на гавань.",
    "На ней были корабли, чайки и высокий белый маяк.",
    "Я повесил её над кроватью и часто смотрел на неё перед сном.",
    "С тех пор прошло много лет, но я помню эту открытку до сих пор.",
    "Вечером отец выходил на крыльцо и долго курил, глядя на реку.",
    "Иногда он рассказывал нам о войне, но чаще молчал.",
    "Соседи заходили к нам за солью, за спичками или просто поговорить.",
    "Старая учительница жила через два дома и знала всех детей по именам.",
    "Она учила ещё нашего отца и любила вспоминать, каким он был озорником.",
    "Когда выпадал первый снег, мы бежали на горку с санками.",
    "Горка была крутая, и внизу нас ждал замёрзший ручей.",
    "Однажды лёд треснул, и мой брат провалился по колено в холодную воду.",
    "Дома его растёрли водкой и напоили горячим чаем с малиной.",
    "Он даже не заболел, только неделю ходил гордый, как герой.",
]


def sentence(k):
    return SENTENCES[k % len(SENTENCES)]


def para(k, n=4):
    return " ".join(sentence(k + i) for i in range(n))


def soft(text):
    """Soft hyphens in the middle of the long words, as a typesetter puts them."""
    return " ".join(w[:len(w) // 2] + "\u00ad" + w[len(w) // 2:] if len(w) >= 7 else w for w in text.split())


def p(style, body):
    return f'<text:p text:style-name="{style}">{body}</text:p>'


def note(n, body):
    return (f'<text:note text:id="n{n}" text:note-class="footnote"><text:note-citation>{n}</text:note-citation>'
            f'<text:note-body>{p("Footnote", body)}</text:note-body></text:note>')


CHAPTERS = ["Вечер", "Дорога", "Письмо", "Зима", "Берег"]


def chapter(c, k):
    """One chapter; k spreads the sentences so chapters differ."""
    out = [p("Chapter", f"Глава {c + 1}. {CHAPTERS[c]}")]
    first = escape(para(k, 4))
    if c == 0:
        out.append(p("Epigraph", escape("Всё проходит, и это пройдёт, как проходят дожди над "
                                        "полями, как уходят реки к морю и как тает снег "
                                        "весной на старых дорогах. Всё проходит, и только память "
                                        "остаётся с нами, как остаётся свет в окне, когда все уже спят.")))
        out.append(p("Standard", first))
    else:
        out.append(p("Cap", first))
    if c == 1:
        out.append(p("Standard", "— Ты придёшь завтра? — спросил он."))
        out.append(p("Standard", "— Приду, — ответила она. — Жди у моста."))
        out.append(p("Standard", "— Жду, — сказал он и ушёл."))
    if c == 2:
        out.append(p("Standard", escape(para(k + 5, 3)) + " Письмо пришло поздно" +
                     note(1, "Это было в конце вой-<text:line-break/>ны, когда почта шла неделями.") +
                     ", но его ждали."))
    if c == 3:
        out.append(p("Standard", "Зимой в доме было тихо" + note(2, "Дом стоял у самой реки.") +
                     ", и только ветер шумел за окном." + " " + escape(para(k + 7, 2))))
    out.append(p("Standard", escape(soft(para(k + 10, 5)))))
    out.append(p("Stars", "* * *"))
    out.append(p("Standard", escape(para(k + 20, 4))))
    if c == 4:
        out.append(p("Center", "II"))
    out.append(p("Standard", escape(para(k + 30, 6))))
    out.append(p("Standard", escape(para(k + 40, 5))))
    out.append(p("Standard", escape(para(k + 50, 4))))
    out.append(p("Standard", escape(para(k + 60, 3))))
    return out


def book(chapters=5):
    out = [p("Title", "Проба пера"), p("Center", "Рассказы"),
           p("Center", "© Иван Петров, 2024"), p("Center", "Издательство «Книга», Москва")]
    out.append(p("Toc", "Содержание"))
    for c in range(min(chapters, 5)):
        out.append(p("TocLine", f"Глава {c + 1}. {CHAPTERS[c]}<text:tab/>{3 + 2 * c}"))
    for c in range(chapters):
        out += chapter(c % 5, 7 * c)
    return out


def two_pages():
    return [p("Standard", escape(para(k * 3, 5))) for k in range(9)]


def image_page(png):
    data = base64.b64encode(open(png, "rb").read()).decode()
    return [p("Scan", '<draw:frame draw:name="scan" text:anchor-type="paragraph" svg:width="11cm" '
              'svg:height="15.6cm"><draw:image><office:binary-data>' + data +
              '</office:binary-data></draw:image></draw:frame>')]


SMALL = """ <style:style style:name="Small" style:family="paragraph">
  <style:paragraph-properties fo:margin-left="4cm" fo:text-align="justify" fo:margin-bottom="0.4cm"/>
  <style:text-properties fo:font-size="9pt"/>
 </style:style>
"""


def styles(font, size, a4):
    """The book's styles in another face and size, on A5 or A4, with a small-type block style."""
    s = STYLES.replace("DejaVu Serif", font).replace('fo:font-size="11pt"', f'fo:font-size="{size}"')
    if a4:
        s = s.replace('<style:text-properties fo:font-size="16pt" fo:font-weight="bold"/>',
                      '<style:text-properties fo:font-size="20pt" fo:font-weight="bold"/>')
        s = s.replace('<style:text-properties fo:font-size="14pt"/>', '<style:text-properties fo:font-size="18pt"/>')
        s = s.replace('fo:page-width="14.8cm" fo:page-height="21cm"', 'fo:page-width="21cm" fo:page-height="29.7cm"')
        s = s.replace('fo:margin-left="1.8cm" fo:margin-right="1.8cm"', 'fo:margin-left="2cm" fo:margin-right="2cm"')
    return s.replace("</office:styles>", SMALL + "</office:styles>")


# A long note that cannot end on its own page, and what the reader makes of
# a paragraph with notes: the note in place of its mark.
LONG_NOTE = " ".join(SENTENCES[k] for k in range(30))


def noted(pieces):
    """The text (text, note or None) pieces should read as: each note at its mark."""
    return "".join(t + (" {Сноска: " + n + "}" if n else "") for t, n in pieces)


def with_notes(pieces):
    """Paragraph XML and its expected text from (text, note or None) pieces."""
    xml = ""
    for i, (t, n) in enumerate(pieces):
        xml += escape(t)
        if n:
            xml += note(f"{i}{len(t)}", escape(n))
    return xml, noted(pieces)


def caps_book(tail=3):
    """Four chapters in Liberation Serif: drop capitals at each chapter and
    after each break (one of them a word of its own), a small-type epigraph
    with hyphens, a note continued on the next page and one of that page's
    own; `tail` paragraphs end each chapter. Returns the paragraphs' XML
    and the text each should read as."""
    xml, want = [], []
    start = iter(range(1000))  # every paragraph from another sentence

    def add(style, n, shown=lambda t: t):
        t = para(next(start), n)
        xml.append(p(style, escape(shown(t))))
        want.append(t)

    epigraph = ("Всё проходит, и это пройдёт, как проходят дожди над полями, как уходят реки к морю "
                "и как тает снег весной на старых дорогах. Всё проходит, и только память остаётся с "
                "нами, как остаётся свет в окне, когда все уже спят, и равнодушен к нему только ветер.")
    for c in range(4):
        xml.append(p("Chapter", f"Глава {c + 1}. {CHAPTERS[c]}"))
        want.append(f"# Глава {c + 1}. {CHAPTERS[c]}")
        if c == 0:
            xml.append(p("Small", escape(soft(epigraph))))
            want.append(epigraph)
        add("Cap", 4)
        add("Standard", 5, soft)
        if c == 1:
            t = para(next(start), 6) + " "
            body, text = with_notes([(t + "Лодку так и не починили", LONG_NOTE), (", и она сгнила у берега.", None)])
            xml.append(p("Standard", body))
            want.append(text)
            body, text = with_notes([(para(next(start), 2) + " Осенью снова приехал дядя", "Брат отца, моряк."),
                                     (" и привёз раковину.", None)])
            xml.append(p("Standard", body))
            want.append(text)
        xml.append(p("Stars", "* * *"))
        want.append("# * * *")
        if c == 2:
            t = "В одном письме дядя писал о море. " + para(next(start), 3)
            xml.append(p("Cap", escape(t)))
            want.append(t)
        else:
            add("Cap", 4)
        for j in range(tail):
            add("Standard", 3 + j % 3)
    return xml, want


def block_docx(path):
    """The same chapters as a word-processor document with the default
    styles: no first-line indents, space between paragraphs."""
    import docx  # python3-docx
    d = docx.Document()
    want = []
    # Only the faces are named, so the fonts do not depend on the machine's
    # substitutes for the template's theme fonts.
    for name in ("Normal", "Heading 1"):
        d.styles[name].font.name = "Liberation Serif"
        fonts = d.styles[name].element.rPr.rFonts
        for a in list(fonts.attrib):
            if a.endswith("Theme"):
                del fonts.attrib[a]
    for c in range(3):
        k = 11 * c
        d.add_heading(f"Глава {c + 1}. {CHAPTERS[c]}", level=1)
        want.append(f"# Глава {c + 1}. {CHAPTERS[c]}")
        texts = [para(k, 4), soft(para(k + 4, 5))]
        if c == 1:
            texts += ["— Ты придёшь завтра? — спросил он.", "— Приду, — ответила она. — Жди у моста.",
                      "— Жду, — сказал он и ушёл."]
        texts += [para(k + 9 + 4 * j, 4 + j % 3) for j in range(6)]
        for t in texts:
            d.add_paragraph(t)
            want.append(t.replace("\u00ad", ""))
    d.save(path)
    return want


def convert(paras, name, outdir, tmp, style=STYLES):
    src = os.path.join(tmp, name + ".fodt")
    with open(src, "w", encoding="utf-8") as f:
        f.write(HEAD + style + "<office:body><office:text>" + "\n".join(paras) +
                "</office:text></office:body></office:document>\n")
    return office(src, outdir, tmp)


def office(src, outdir, tmp):
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp}/profile",
                    "--convert-to", "pdf", "--outdir", outdir, src], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(outdir, os.path.splitext(os.path.basename(src))[0] + ".pdf")


def expected(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))


# ---- LaTeX producers -------------------------------------------------------
# The same short book set by pdfTeX (book class, T2A, cm-super, babel,
# lettrine), by XeTeX (polyglossia, fontspec, fancyhdr, A4), by pdfTeX with
# bitmap Type 3 fonts (no font map: the LH fonts rendered by METAFONT, no
# ToUnicode), and as PostScript through Ghostscript's ps2pdf. Each book
# beside the paragraphs it should read as, under producers/.

PRODUCERS = os.path.join(OUT, "producers")

TEX_CHAPTERS = ["Вечер", "Дорога", "Письмо", "Зима"]

TEX_NOTES = [
    "Это было в конце войны, когда почта шла неделями.",
    "Дом стоял у самой реки.",
    "Брат отца, моряк.",
    "Так говорили в деревне.",
    "Колокольня была разрушена позже.",
    "Письма хранились в сундуке.",
    "Снег лежал до апреля.",
    "Ручей звали Студёным.",
]

TEX_EPIGRAPH = ("Всё проходит, и это пройдёт, как проходят дожди над полями, как уходят реки к морю "
                "и как тает снег весной на старых дорогах.")


def tex_book():
    """Chapters as lists of paragraphs; a paragraph is a list of (text,
    note or None) pieces; the first paragraph of a chapter opens with a
    drop capital, chapter 1 with an epigraph, chapter 2 with dialogue."""
    start = iter(range(1000))
    notes = iter(TEX_NOTES * 3)
    chapters = []
    for c, title in enumerate(TEX_CHAPTERS):
        ps = []
        for j in range(8):
            t = para(next(start), 3 + (c + j) % 3)
            if j in (1, 3):
                # A note after a word within the paragraph, one before a comma.
                words = t.split(" ")
                k = len(words) // 2
                if j == 1:
                    k = next((i for i in range(k, len(words)) if words[i].endswith(",")), k)
                a, rest = " ".join(words[:k + 1]), " ".join(words[k + 1:])
                if a.endswith(","):
                    ps.append([(a[:-1], next(notes)), (", " + rest, None)])
                else:
                    ps.append([(a, next(notes)), (" " + rest, None)])
            else:
                ps.append([(t, None)])
            if c == 1 and j == 2:
                for line in ("— Ты придёшь завтра? — спросил он.", "— Приду, — ответила она. — Жди у моста.",
                             "— Жду, — сказал он и ушёл."):
                    ps.append([(line, None)])
        chapters.append((title, ps))
    return chapters


def tex_escape(t):
    return t.replace("\\", "\\textbackslash{}").replace("&", "\\&").replace("%", "\\%").replace("$", "\\$")


def tex_source(engine, chapters, contents_last):
    if engine == "xetex":
        pre = [r"\documentclass[a4paper,12pt]{book}", r"\usepackage{fontspec}",
               r"\setmainfont{DejaVu Serif}", r"\usepackage{polyglossia}",
               r"\setdefaultlanguage{russian}", r"\usepackage{lettrine}", r"\usepackage{fancyhdr}",
               r"\pagestyle{fancy}", r"\fancyhf{}", r"\fancyhead[LE,RO]{\small\thepage}",
               r"\fancyhead[RE,LO]{\small\itshape Проба пера}", r"\renewcommand{\headrulewidth}{0pt}"]
    else:
        pre = [r"\documentclass[a5paper,11pt]{book}", r"\usepackage[T2A]{fontenc}",
               r"\usepackage[utf8]{inputenc}", r"\usepackage[russian]{babel}", r"\usepackage{lettrine}",
               r"\pagestyle{myheadings}", r"\markboth{Проба пера}{Проба пера}"]
        if engine == "type3":
            # No font map: every font a METAFONT bitmap, without ToUnicode.
            pre.insert(1, r"\pdfmapfile{}")
    body = [r"\begin{document}", r"\frontmatter", r"\title{Проба пера}", r"\author{Иван Петров}",
            r"\date{2024}", r"\maketitle"]
    if not contents_last:
        body.append(r"\tableofcontents")
    body.append(r"\mainmatter")
    for c, (title, ps) in enumerate(chapters):
        body.append(r"\chapter{" + title + "}")
        if c == 0:
            body.append(r"\begin{flushright}\begin{minipage}{0.6\textwidth}\small\itshape " +
                        tex_escape(TEX_EPIGRAPH) + r"\end{minipage}\end{flushright}")
            body.append(r"\bigskip")
        for j, pieces in enumerate(ps):
            out = ""
            for t, n in pieces:
                out += tex_escape(t) + (r"\footnote{" + tex_escape(n) + "}" if n else "")
            if j == 0:
                first, rest = out[0], out[1:]
                word = rest.split(" ", 1)
                out = r"\lettrine{" + first + "}{" + word[0] + "} " + (word[1] if len(word) > 1 else "")
            body.append(out)
            body.append("")
    if contents_last:
        body.append(r"\tableofcontents")
    body.append(r"\end{document}")
    return "\n".join(pre + body) + "\n"


def tex_expected(chapters):
    want = []
    for c, (title, ps) in enumerate(chapters):
        want += [f"# Глава {c + 1}", f"# {title}"]
        if c == 0:
            want.append(TEX_EPIGRAPH)
        for pieces in ps:
            want.append(noted(pieces))
    return want


def tex_make(engine, name, tmp, contents_last):
    src = os.path.join(tmp, name + ".tex")
    open(src, "w", encoding="utf-8").write(tex_source(engine, tex_book(), contents_last))
    prog = "xelatex" if engine == "xetex" else "pdflatex"
    for _ in range(2):  # the contents need a second run
        subprocess.run([prog, "-interaction=nonstopmode", "-halt-on-error", name + ".tex"], cwd=tmp, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pdf = os.path.join(tmp, name + ".pdf")
    shutil.copy(pdf, os.path.join(PRODUCERS, name + ".pdf"))
    expected(os.path.join(PRODUCERS, name + ".txt"), tex_expected(tex_book()))
    return pdf


TEX_PRODUCERS = ["pdftex", "xetex", "pdftex_type3", "ps2pdf"]


def tex_producers(tmp, names):
    os.makedirs(PRODUCERS, exist_ok=True)
    env_tmp = os.path.join(tmp, "tex")
    os.makedirs(env_tmp, exist_ok=True)
    # Russian books often keep their contents at the end.
    if "pdftex" in names:
        tex_make("pdftex", "pdftex", env_tmp, contents_last=True)
    if "xetex" in names:
        tex_make("xetex", "xetex", env_tmp, contents_last=False)
    if "pdftex_type3" in names:
        tex_make("type3", "pdftex_type3", env_tmp, contents_last=False)
    if "ps2pdf" not in names:
        return
    src = os.path.join(env_tmp, "ps.tex")
    open(src, "w", encoding="utf-8").write(tex_source("pdftex", tex_book(), True))
    for _ in range(2):
        subprocess.run(["latex", "-interaction=nonstopmode", "-halt-on-error", "ps.tex"], cwd=env_tmp, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    open(os.path.join(env_tmp, "none.map"), "w").close()
    subprocess.run(["dvips", "-q", "-u", "none.map", "ps.dvi", "-o", "ps.ps"], cwd=env_tmp, check=True)
    subprocess.run(["ps2pdf", "ps.ps", os.path.join(PRODUCERS, "ps2pdf.pdf")], cwd=env_tmp, check=True)



# ---- The one short book, as every producer a narrator meets makes it ----
#
# A book is a list of items: ("h", title), ("epi", text), ("attr", text),
# ("cap", text) a paragraph opening with a drop capital, ("p", pieces) with
# pieces (text, note or None), ("say", text) a line of dialogue, ("stars",).

OFFICE_PRODUCERS = ["lo_odt", "lo_docx", "chromium_heads", "chromium_soft", "calibre_fb2", "wkhtml", "gs_lo"]

PROSE = [
    "Почтальон торопливо шёл вдоль реки, придерживая тяжёлую сумку, и думал о том, что непредсказуемость "
    "здешней погоды давно перестала его удивлять.",
    "Дорога петляла между огородами, мимо покосившихся заборов и старых яблонь, которые каждую осень "
    "обещали обильный урожай, а приносили только мелкие кислые плоды.",
    "В деревне его знали все: и председатель, и учительница, и вечно недовольный сторож, охранявший "
    "достопримечательности заброшенной усадьбы.",
    "Он приносил письма, газеты, извещения о посылках и иногда что-то совсем неожиданное, о чём потом "
    "говорили целую неделю.",
    "Обстоятельства складывались так, что почту привозили только по четвергам, и к вечеру среды у "
    "почтового отделения уже собиралась очередь нетерпеливых жителей.",
    "Старики рассказывали, что когда-то здесь проходила большая дорога, по которой ездили купцы с "
    "товарами, и что в трактире у переправы останавливались самые знаменитые путешественники.",
    "Теперь от трактира остался только фундамент, заросший крапивой и лопухами, а переправу заменил "
    "узкий деревянный мост, скрипевший под каждым шагом.",
    "Учительница жила в маленьком доме с голубыми ставнями и выписывала сразу несколько журналов, "
    "которые потом передавала соседям, чтобы никто не скучал длинными зимними вечерами.",
    "Сторож получал только одно письмо в год, всегда в конце декабря, и никогда не говорил, от кого оно.",
    "Почтальон догадывался, что письмо приходит от сына, уехавшего много лет назад куда-то на север, "
    "но не решался спросить об этом прямо.",
    "Весной река разливалась так широко, что мост скрывался под водой, и тогда приходилось добираться "
    "до дальних домов на лодке, которую одалживал рыбак.",
    "Рыбак был человеком молчаливым и основательным, он никогда не торопился и всегда знал, что-то "
    "такое о реке, чего не знал никто другой.",
    "Однажды в сумке оказалась посылка без обратного адреса, перевязанная бечёвкой и запечатанная "
    "сургучом, как в старинных романах.",
    "Адресатом значилась учительница, и почтальон, сгорая от любопытства, отнёс посылку первой, хотя "
    "обычно начинал обход с противоположного конца деревни.",
    "Учительница долго рассматривала печать, потом осторожно разрезала бечёвку и достала из коробки "
    "потрёпанную книгу в кожаном переплёте.",
    "На титульном листе стояла дарственная надпись, сделанная выцветшими чернилами почти столетие "
    "назад, и подпись, которую невозможно было разобрать.",
    "Вечером вся деревня уже знала о таинственной посылке, и каждый предлагал собственное объяснение, "
    "одно невероятнее другого.",
    "Председатель считал, что книгу прислал музей, разыскивающий наследников усадьбы, а сторож только "
    "качал головой и повторял, что всему своё время.",
    "Прошло несколько недель, и история понемногу забылась, уступив место разговорам о предстоящем "
    "сенокосе и о ценах на городском рынке.",
    "Но почтальон часто вспоминал ту посылку, особенно когда проходил мимо дома с голубыми ставнями и "
    "видел в окне свет допоздна.",
    "Осенью пришло ещё одно письмо без обратного адреса, на этот раз адресованное сторожу, и почтальон "
    "понял, что эти истории как-то связаны между собой.",
    "Сторож прочитал письмо прямо на крыльце, аккуратно сложил его вчетверо и впервые за много лет "
    "улыбнулся так, будто помолодел на добрый десяток лет.",
    "Зимой почтальон заболел, и почту разносил его племянник, неторопливый и рассеянный юноша, который "
    "путал адреса и забывал закрывать калитки.",
    "Жители терпеливо ждали выздоровления своего почтальона, передавая ему через племянника варенье, "
    "мёд и сушёные травы от простуды.",
]

NOTES = [
    "Почту в те годы возили на телеге, а зимой на санях.",
    "Усадьба принадлежала семье, уехавшей из этих мест ещё до революции.",
    "Сургуч в деревне видели впервые за много лет.",
    "Такие надписи обычно делали на память о важном событии.",
    "Рынок открывался по субботам и работал до полудня.",
]

DIALOGUE = [
    "— Опять ничего? — спросил сторож, не поднимая глаз.",
    "— Опять, — ответил почтальон. — Может, в четверг придёт.",
    "— Может, и придёт, — согласился сторож и отвернулся к окну.",
]


def producer_book():
    """Three chapters: an epigraph with its attribution, drop capitals,
    footnotes (marks mid-sentence and at a sentence end), dialogue, a break."""
    prose = iter(PROSE)
    notes = iter(NOTES)
    items = [("h", "Глава 1. Почтальон"),
             ("epi", "Кто приносит вести, тот сам никогда не бывает равнодушен, и не помнит, сколько "
                     "дорог прошёл за свою долгую жизнь."),
             ("attr", "Старая поговорка"),
             ("cap", next(prose) + " " + next(prose)),
             ("p", [("В деревне его знали все: и председатель, и учительница", None)]),
             ("p", [(next(prose) + " " + next(prose), None)])]
    items[-2] = ("p", [(next(prose) + " Почту привозили по четвергам", next(notes)),
                       (", и к вечеру среды у почтового отделения уже собиралась очередь.", None)])
    items += [("say", d) for d in DIALOGUE]
    items += [("p", [(next(prose), None)]), ("stars",), ("cap", next(prose) + " " + next(prose))]
    items += [("h", "Глава 2. Посылка"), ("cap", next(prose) + " " + next(prose)),
              ("p", [(next(prose) + " Сторож охранял старую усадьбу", next(notes)),
                     (" и никого к ней не подпускал.", None)]),
              ("p", [(next(prose), None)]),
              ("p", [("Посылку запечатали сургучом.", next(notes)), (" " + next(prose), None)]),
              ("p", [(next(prose), None)]), ("p", [(next(prose), None)]),
              ("p", [(next(prose) + " На листе была надпись", next(notes)), (".", None)]),
              ("p", [(next(prose), None)])]
    items += [("h", "Глава 3. Зима"), ("cap", next(prose) + " " + next(prose)),
              ("p", [(next(prose) + " Говорили и о рынке", next(notes)), (", и о сенокосе.", None)])]
    items += [("p", [(t, None)]) for t in prose]
    return items


def without_notes(items):
    return [("p", [("".join(t for t, _ in it[1]), None)]) if it[0] == "p" else it for it in items]


def book_text(items):
    """The paragraphs the book should read as; headings marked with "# "."""
    out = []
    for it in items:
        kind = it[0]
        if kind == "h":
            out.append("# " + it[1])
        elif kind == "stars":
            out.append("# * * *")
        elif kind == "p":
            out.append(noted(it[1]))
        else:
            out.append(it[1])
    return out


def hyphenator():
    """Liang's hyphenation with Debian's Russian patterns (hyphen-ru)."""
    raw = open("/usr/share/hyphen/hyph_ru_RU.dic", "rb").read().split(b"\n")
    enc = raw[0].strip().decode()
    pats = {}
    for line in raw[1:]:
        pat = line.strip().decode(enc, "replace")
        if not pat or pat.startswith(("%", "#")) or "=" in pat or "LEFTHYPHENMIN" in pat:
            continue
        letters = re.sub(r"\d", "", pat)
        nums = [0] * (len(letters) + 1)
        j = 0
        for ch in pat:
            if ch.isdigit():
                nums[j] = int(ch)
            else:
                j += 1
        pats[letters] = nums

    def word(w):
        if len(w) < 5:
            return w
        s = "." + w.lower() + "."
        pts = [0] * (len(s) + 1)
        for i in range(len(s)):
            for j in range(i + 1, len(s) + 1):
                nums = pats.get(s[i:j])
                if nums:
                    for k, v in enumerate(nums):
                        pts[i + k] = max(pts[i + k], v)
        out = ""
        for i, ch in enumerate(w):
            out += ch
            if 2 <= i + 1 <= len(w) - 2 and pts[i + 2] % 2:
                out += "\u00ad"
        return out

    return lambda text: re.sub(r"[А-Яа-яЁё]+", lambda m: word(m.group()), text)


# -- LibreOffice from a flat ODT: justified, hyphenated, mirrored margins.

PROD_STYLES = """
<office:font-face-decls>
 <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'" style:font-family-generic="roman"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="paragraph">
  <style:paragraph-properties fo:hyphenation-ladder-count="no-limit"/>
  <style:text-properties style:font-name="Liberation Serif" fo:font-size="11pt" fo:language="ru" fo:country="RU"
    fo:hyphenate="true" fo:hyphenation-remain-char-count="2" fo:hyphenation-push-char-count="2"/>
 </style:default-style>
 <style:style style:name="Standard" style:family="paragraph">
  <style:paragraph-properties fo:text-align="justify" fo:text-indent="0.8cm" fo:margin-top="0cm" fo:margin-bottom="0cm"/>
 </style:style>
 <style:style style:name="Cap" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-indent="0cm">
   <style:drop-cap style:lines="3" style:length="1" style:distance="0.1cm"/>
  </style:paragraph-properties>
 </style:style>
 <style:style style:name="Chapter" style:family="paragraph">
  <style:paragraph-properties fo:text-align="center" fo:margin-top="1.5cm" fo:margin-bottom="0.8cm" fo:break-before="page"/>
  <style:text-properties fo:font-size="16pt" fo:font-weight="bold" fo:hyphenate="false"/>
 </style:style>
 <style:style style:name="Stars" style:family="paragraph">
  <style:paragraph-properties fo:text-align="center" fo:margin-top="0.4cm" fo:margin-bottom="0.4cm"/>
  <style:text-properties fo:font-size="14pt"/>
 </style:style>
 <style:style style:name="Epigraph" style:family="paragraph">
  <style:paragraph-properties fo:margin-left="4.5cm" fo:text-align="justify" fo:margin-bottom="0.1cm"/>
  <style:text-properties fo:font-size="9pt" fo:font-style="italic"/>
 </style:style>
 <style:style style:name="Attribution" style:family="paragraph">
  <style:paragraph-properties fo:text-align="end" fo:margin-bottom="0.5cm"/>
  <style:text-properties fo:font-size="9pt"/>
 </style:style>
""" + STYLES[STYLES.index(' <style:style style:name="Footnote"'):STYLES.index("<office:automatic-styles>")] + """<office:automatic-styles>
 <style:page-layout style:name="A5" style:page-usage="mirrored">
  <style:page-layout-properties fo:page-width="14.8cm" fo:page-height="21cm"
    fo:margin-top="1.5cm" fo:margin-bottom="1.5cm" fo:margin-left="2.2cm" fo:margin-right="1.4cm"/>
  <style:header-style><style:header-footer-properties fo:min-height="0cm" fo:margin-bottom="0.6cm"/></style:header-style>
  <style:footer-style><style:header-footer-properties fo:min-height="0cm" fo:margin-top="0.6cm"/></style:footer-style>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="A5">
  <style:header><text:p text:style-name="Header">Вести издалека</text:p></style:header>
  <style:footer><text:p text:style-name="Footer"><text:page-number text:select-page="current"/></text:p></style:footer>
 </style:master-page>
</office:master-styles>
"""


def fodt_of(items):
    out, n = [], 0
    style = {"h": "Chapter", "epi": "Epigraph", "attr": "Attribution", "cap": "Cap", "say": "Standard"}
    for it in items:
        if it[0] == "stars":
            out.append(p("Stars", "* * *"))
        elif it[0] == "p":
            body = ""
            for t, nt in it[1]:
                body += escape(t)
                if nt:
                    n += 1
                    body += note(n, escape(nt))
            out.append(p("Standard", body))
        else:
            out.append(p(style[it[0]], escape(it[1])))
    return out


# -- pandoc's Markdown, for the DOCX and the wkhtmltopdf books.

def markdown_of(items, styled):
    """Markdown with footnotes; `styled` marks the epigraph, its attribution
    and the capital paragraphs with custom styles (DOCX)."""
    out, n, notes = [], 0, []
    for it in items:
        kind = it[0]
        if kind == "h":
            out.append("# " + it[1])
        elif kind == "stars":
            out.append("::: {custom-style=\"Stars\"}\n\\* \\* \\*\n:::" if styled else "<p class=\"stars\">&#42; &#42; &#42;</p>")
        elif kind == "p":
            body = ""
            for t, nt in it[1]:
                body += t
                if nt:
                    n += 1
                    body += f"[^{n}]"
                    notes.append(f"[^{n}]: {nt}")
            out.append(body)
        elif kind in ("epi", "attr", "cap") and styled:
            name = {"epi": "Epigraph", "attr": "Attribution", "cap": "Cap"}[kind]
            out.append(f"::: {{custom-style=\"{name}\"}}\n{it[1]}\n:::")
        elif kind == "epi":
            out.append(f"<p class=\"epigraph\">{it[1]}</p>")
        elif kind == "attr":
            out.append(f"<p class=\"attr\">{it[1]}</p>")
        else:
            out.append(it[1].replace("—", "—", 1) if kind == "say" else it[1])
    return "\n\n".join(out + notes) + "\n"


DOCX_STYLES = """<w:style w:type="paragraph" w:customStyle="1" w:styleId="Epigraph"><w:name w:val="Epigraph"/>
<w:basedOn w:val="BodyText"/><w:pPr><w:spacing w:before="0" w:after="0"/><w:ind w:left="2600" w:firstLine="0"/>
<w:jc w:val="both"/></w:pPr><w:rPr><w:i/><w:sz w:val="18"/></w:rPr></w:style>
<w:style w:type="paragraph" w:customStyle="1" w:styleId="Attribution"><w:name w:val="Attribution"/>
<w:basedOn w:val="BodyText"/><w:pPr><w:spacing w:before="60" w:after="240"/><w:ind w:firstLine="0"/><w:jc w:val="right"/></w:pPr>
<w:rPr><w:sz w:val="18"/></w:rPr></w:style>
<w:style w:type="paragraph" w:customStyle="1" w:styleId="Cap"><w:name w:val="Cap"/>
<w:basedOn w:val="BodyText"/><w:pPr><w:ind w:firstLine="0"/></w:pPr></w:style>
<w:style w:type="paragraph" w:customStyle="1" w:styleId="Stars"><w:name w:val="Stars"/>
<w:basedOn w:val="BodyText"/><w:pPr><w:spacing w:before="200" w:after="200"/><w:ind w:firstLine="0"/><w:jc w:val="center"/></w:pPr>
<w:rPr><w:sz w:val="28"/></w:rPr></w:style>
"""


def reference_docx(path, tmp):
    """pandoc's reference document with justified, indented, hyphenated body
    text in Liberation Serif on A5, and the book's own paragraph styles."""
    import zipfile
    base = os.path.join(tmp, "base.docx")
    with open(base, "wb") as f:
        subprocess.run(["pandoc", "--print-default-data-file", "reference.docx"], check=True, stdout=f)
    with zipfile.ZipFile(base) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename).decode("utf-8")
            if item.filename == "word/styles.xml":
                data = re.sub(r'w:ascii="[^"]*"', 'w:ascii="Liberation Serif"', data)
                data = re.sub(r'w:hAnsi="[^"]*"', 'w:hAnsi="Liberation Serif"', data)
                data = re.sub(r'w:(ascii|hAnsi|eastAsia|cs)Theme="[^"]*"', "", data)
                body = ('<w:pPr><w:spacing w:before="0" w:after="0" w:line="264" w:lineRule="auto"/>'
                        '<w:ind w:firstLine="454"/><w:jc w:val="both"/></w:pPr>')
                data = re.sub(r'(w:styleId="BodyText">.*?)<w:pPr>.*?</w:pPr>', lambda m: m.group(1) + body, data,
                              count=1, flags=re.S)
                data = data.replace("</w:styles>", DOCX_STYLES + "</w:styles>")
                data = re.sub(r'<w:lang [^>]*/>', '<w:lang w:val="ru-RU" w:eastAsia="ru-RU" w:bidi="ar-SA"/>', data)
            elif item.filename == "word/settings.xml":
                data = data.replace("</w:settings>", "<w:autoHyphenation/></w:settings>")
            elif item.filename == "word/document.xml":
                data = re.sub(r"<w:sectPr\s*/>", '<w:sectPr><w:pgSz w:w="8391" w:h="11906"/><w:pgMar w:top="850" '
                              'w:right="850" w:bottom="850" w:left="1134" w:header="425" w:footer="425" w:gutter="0"/>'
                              '</w:sectPr>', data)
            zout.writestr(item, data)


def docx_drop_caps(path):
    """Turns the first letter of every "Cap" paragraph into a drop capital,
    as a word processor stores one: a framed paragraph of its own."""
    import zipfile
    tmp = path + ".tmp"
    with zipfile.ZipFile(path) as zin, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename).decode("utf-8")
            if item.filename == "word/document.xml":
                def cap(m):
                    ppr, rest = m.group(1), m.group(2)
                    t = re.search(r"(<w:t(?: [^>]*)?>)(.)", rest)
                    letter = t.group(2)
                    rest = rest[:t.start()] + t.group(1) + rest[t.end():]
                    frame = ('<w:p><w:pPr><w:keepNext/><w:framePr w:dropCap="drop" w:lines="3" w:wrap="around" '
                             'w:vAnchor="text" w:hAnchor="text"/><w:spacing w:line="240" w:lineRule="exact"/>'
                             '<w:ind w:firstLine="0"/></w:pPr><w:r><w:rPr><w:position w:val="-4"/>'
                             f'<w:sz w:val="62"/></w:rPr><w:t>{letter}</w:t></w:r></w:p>')
                    return frame + "<w:p>" + ppr + rest + "</w:p>"
                data = re.sub(r'<w:p>(<w:pPr><w:pStyle w:val="Cap"/>.*?</w:pPr>)(.*?)</w:p>', cap, data, flags=re.S)
            zout.writestr(item, data)
    os.replace(tmp, path)


# -- HTML for the browsers and wkhtmltopdf.

CSS_BOOK = """
@page { size: 148mm 210mm; margin: 18mm 16mm 18mm 18mm;
  @top-center { content: "Вести издалека"; font: italic 9pt 'Liberation Serif'; }
  @bottom-center { content: counter(page); font: 10pt 'Liberation Serif'; } }
body { font: 11pt/1.3 'Liberation Serif'; margin: 0; }
h1 { font-size: 16pt; text-align: center; break-before: page; margin: 10mm 0 6mm; }
h1:first-child { break-before: avoid; }
p { margin: 0; text-indent: 8mm; text-align: justify; }
p.epigraph { margin-left: 45mm; text-indent: 0; text-align: left; font-size: 9pt; font-style: italic; }
p.attr { text-align: right; text-indent: 0; font-size: 9pt; margin-bottom: 5mm; }
p.cap { text-indent: 0; }
p.cap::first-letter { float: left; font-size: 3.4em; line-height: 0.85; margin: 0.05em 0.08em 0 0; }
p.stars { text-align: center; text-indent: 0; font-size: 14pt; margin: 4mm 0; }
p.note { text-indent: 0; font-size: 9pt; }
sup { font-size: 0.7em; line-height: 0; }
"""


def html_of(items, css, shy=None):
    """The book as one HTML file; a browser sets no footnotes, so the books
    printed from one are made without notes."""
    cls = {"epi": "epigraph", "attr": "attr", "cap": "cap"}
    body, n = [], 0
    shy = shy or (lambda t: t)
    for it in items:
        kind = it[0]
        if kind == "h":
            body.append(f"<h1>{escape(it[1])}</h1>")
        elif kind == "stars":
            body.append('<p class="stars">* * *</p>')
        elif kind == "p":
            html = ""
            for t, nt in it[1]:
                html += escape(shy(t))
                if nt:
                    n += 1
                    html += f"<sup>{n}</sup>"
            body.append(f"<p>{html}</p>")
        else:
            c = cls.get(kind)
            body.append((f'<p class="{c}">' if c else "<p>") + escape(shy(it[1])) + "</p>")
    return ('<!DOCTYPE html><html lang="ru"><head><meta charset="utf-8"><title>Вести издалека</title>'
            f"<style>{css}</style></head><body>" + "\n".join(body) + "</body></html>\n")


def chromium(html, pdf, tmp):
    src = os.path.join(tmp, os.path.basename(pdf) + ".html")
    with open(src, "w", encoding="utf-8") as f:
        f.write(html)
    cmd = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", f"--user-data-dir={tmp}/chromium",
           "--no-pdf-header-footer", f"--print-to-pdf={pdf}", "file://" + src]
    if os.geteuid() == 0:
        cmd.insert(2, "--no-sandbox")
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# -- FictionBook for calibre: notes as a body of their own.

def fb2_of(items):
    sec, n, notes = [], 0, []
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">',
           "<description><title-info><genre>prose</genre><author><first-name>Иван</first-name>"
           "<last-name>Петров</last-name></author><book-title>Вести издалека</book-title><lang>ru</lang>"
           "</title-info></description><body>"]
    for it in items:
        kind = it[0]
        if kind == "h":
            if sec:
                out.append("</section>")
            out.append(f"<section><title><p>{escape(it[1])}</p></title>")
            sec.append(1)
        elif kind == "epi":
            out.append(f"<epigraph><p>{escape(it[1])}</p>")
        elif kind == "attr":
            out.append(f"<text-author>{escape(it[1])}</text-author></epigraph>")
        elif kind == "stars":
            out.append("<subtitle>* * *</subtitle>")
        elif kind == "p":
            x = ""
            for t, nt in it[1]:
                x += escape(t)
                if nt:
                    n += 1
                    x += f'<a l:href="#n{n}" type="note">[{n}]</a>'
                    notes.append(f'<section id="n{n}"><title><p>{n}</p></title><p>{escape(nt)}</p></section>')
            out.append(f"<p>{x}</p>")
        else:
            out.append(f"<p>{escape(it[1])}</p>")
    out.append("</section></body>")
    out.append('<body name="notes"><title><p>Примечания</p></title>' + "".join(notes) + "</body></FictionBook>")
    return "\n".join(out)


CSS_WK = """
body { font: 12pt/1.35 'Liberation Serif'; max-width: none; margin: 0; padding: 0; }
h1 { font-size: 16pt; text-align: center; page-break-before: always; margin: 1.5em 0 1em; }
h1:first-of-type { page-break-before: avoid; }
p { margin: 0 0 0.7em; text-indent: 0; text-align: justify; }
p.epigraph { margin-left: 40%; font-size: 10pt; font-style: italic; text-align: left; margin-bottom: 0.2em; }
p.attr { text-align: right; font-size: 10pt; }
p.stars { text-align: center; font-size: 16pt; }
"""


def make_producers(names, outdir, tmp):
    os.makedirs(outdir, exist_ok=True)
    items = producer_book()
    want = book_text(items)
    plain = without_notes(items)
    out = lambda name: os.path.join(outdir, name + ".pdf")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    if os.geteuid() == 0:  # calibre's browser engine, like Chromium, refuses root without this
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--no-sandbox --disable-gpu"
    for name in names:
        if name == "lo_odt":
            pdf = convert(fodt_of(items), "lo_odt", outdir, tmp, PROD_STYLES)
        elif name == "gs_lo":
            src = out("lo_odt")
            subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", out("gs_lo"), src],
                           check=True)
        elif name == "lo_docx":
            ref = os.path.join(tmp, "reference.docx")
            reference_docx(ref, tmp)
            md = os.path.join(tmp, "lo_docx.md")
            open(md, "w", encoding="utf-8").write(markdown_of(items, True))
            docx = os.path.join(tmp, "lo_docx.docx")
            subprocess.run(["pandoc", md, "-o", docx, "--reference-doc", ref], check=True)
            docx_drop_caps(docx)
            office(docx, outdir, tmp)
        elif name == "chromium_heads":
            chromium(html_of(plain, CSS_BOOK), out(name), tmp)
        elif name == "chromium_soft":
            css = CSS_BOOK.replace("text-align: justify;", "text-align: justify; hyphens: manual;")
            chromium(html_of(plain, css, hyphenator()), out(name), tmp)
        elif name == "calibre_fb2":
            fb2 = os.path.join(tmp, "book.fb2")
            open(fb2, "w", encoding="utf-8").write(fb2_of(items))
            subprocess.run(["ebook-convert", fb2, out(name), "--paper-size", "a5", "--pdf-default-font-size", "12",
                            "--pdf-page-numbers", "--pdf-serif-family", "Liberation Serif"],
                           check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif name == "wkhtml":
            md = os.path.join(tmp, "wk.md")
            open(md, "w", encoding="utf-8").write(markdown_of(items, False))
            html = os.path.join(tmp, "wk.html")
            css = os.path.join(tmp, "wk.css")
            open(css, "w").write(CSS_WK)
            subprocess.run(["pandoc", md, "-s", "-o", html, "--metadata", "pagetitle=Вести издалека", "--metadata",
                            "lang=ru", "-c", css], check=True)
            subprocess.run(["wkhtmltopdf", "-q", "-s", "A5", "--enable-local-file-access", html, out(name)], check=True, env=env)
        else:
            raise SystemExit(f"no producer {name}")
        expected(os.path.join(outdir, name + ".txt"), book_text(plain) if name.startswith("chromium") else want)

def main():
    tmp = tempfile.mkdtemp()
    try:
        if len(sys.argv) == 3 and sys.argv[1] == "--bench":
            os.makedirs(sys.argv[2], exist_ok=True)
            # Two pages a chapter, after the two of front matter.
            convert(book(149), "bench300", sys.argv[2], tmp)
            convert(book(249), "bench500", sys.argv[2], tmp)
            convert(book(499), "bench1000", sys.argv[2], tmp)
            return
        if len(sys.argv) >= 2 and sys.argv[1] == "--producers":
            names = []
            for n in sys.argv[2:] or ["tex", "office"]:
                names += {"tex": TEX_PRODUCERS, "office": OFFICE_PRODUCERS}.get(n, [n])
            tex = [n for n in names if n in TEX_PRODUCERS]
            if tex:
                tex_producers(tmp, tex)
            office = [n for n in names if n not in TEX_PRODUCERS]
            if office:
                make_producers(office, PRODUCERS, tmp)
            return
        os.makedirs(OUT, exist_ok=True)
        made = set(sys.argv[1:]) or {"book", "caps", "block"}
        if "caps" in made:
            # Chapters of two pages or more, so the running head repeats.
            xml, want = caps_book(3)
            convert(xml, "caps_a5", OUT, tmp, styles("Liberation Serif", "12pt", a4=False))
            expected(os.path.join(OUT, "caps_a5.txt"), want)
            xml, want = caps_book(8)
            convert(xml, "caps_a4", OUT, tmp, styles("Liberation Serif", "14pt", a4=True))
            expected(os.path.join(OUT, "caps_a4.txt"), want)
        if "block" in made:
            want = block_docx(os.path.join(tmp, "block.docx"))
            office(os.path.join(tmp, "block.docx"), OUT, tmp)
            expected(os.path.join(OUT, "block.txt"), want)
        if "book" not in made:
            return
        convert(book(), "book", OUT, tmp)
        two = convert(two_pages(), "two", OUT, tmp)
        qpdf = ["qpdf", "--deterministic-id"]
        subprocess.run(["qpdf", "--static-id", "--encrypt", "sekret", "owner", "256", "--", two, f"{OUT}/locked.pdf"], check=True)
        subprocess.run(["qpdf", "--static-id", "--encrypt", "", "owner", "256", "--", two, f"{OUT}/owner.pdf"], check=True)
        subprocess.run(qpdf + ["--empty", f"{OUT}/empty.pdf"], check=True)
        data = open(two, "rb").read()
        open(f"{OUT}/truncated.pdf", "wb").write(data[: len(data) // 2])
        subprocess.run(["pdftoppm", "-r", "40", "-f", "1", "-l", "1", "-png", two, f"{tmp}/page"], check=True)
        png = [f for f in os.listdir(tmp) if f.startswith("page") and f.endswith(".png")][0]
        convert(image_page(os.path.join(tmp, png)), "scan", OUT, tmp)
        subprocess.run(qpdf + ["--rotate=+90:2", f"{OUT}/book.pdf", f"{OUT}/rotated.pdf"], check=True)
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
