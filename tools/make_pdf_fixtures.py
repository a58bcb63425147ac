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
  tools/make_pdf_fixtures.py --producers tex
                                           the LaTeX producers' books into producers/
                                           (pdftex, xetex, pdftex_type3, ps2pdf; needs
                                           texlive-latex-extra, texlive-lang-cyrillic,
                                           cm-super, texlive-xetex, ghostscript)

Needs LibreOffice (libreoffice-writer-nogui), fonts-liberation, qpdf,
poppler-utils and, for block.pdf, python3-docx under Debian's own
/usr/bin/python3.
"""
import base64
import os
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


def with_notes(pieces):
    """Paragraph XML and its expected text from (text, note or None) pieces."""
    xml, text = "", ""
    for i, (t, n) in enumerate(pieces):
        xml += escape(t)
        text += t
        if n:
            xml += note(f"{i}{len(t)}", escape(n))
            text += " {Сноска: " + n + "}"
    return xml, text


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
            want.append("".join(t + (" {Сноска: " + n + "}" if n else "") for t, n in pieces))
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


def tex_producers(tmp):
    os.makedirs(PRODUCERS, exist_ok=True)
    env_tmp = os.path.join(tmp, "tex")
    os.makedirs(env_tmp, exist_ok=True)
    # Russian books often keep their contents at the end.
    tex_make("pdftex", "pdftex", env_tmp, contents_last=True)
    tex_make("xetex", "xetex", env_tmp, contents_last=False)
    tex_make("type3", "pdftex_type3", env_tmp, contents_last=False)
    # PostScript from the DVI with bitmap fonts (an empty dvips map), then
    # ps2pdf: the glyphs keep no names, and the text layer is U+FFFD.
    src = os.path.join(env_tmp, "ps.tex")
    open(src, "w", encoding="utf-8").write(tex_source("pdftex", tex_book(), True))
    for _ in range(2):
        subprocess.run(["latex", "-interaction=nonstopmode", "-halt-on-error", "ps.tex"], cwd=env_tmp, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    open(os.path.join(env_tmp, "none.map"), "w").close()
    subprocess.run(["dvips", "-q", "-u", "none.map", "ps.dvi", "-o", "ps.ps"], cwd=env_tmp, check=True)
    subprocess.run(["ps2pdf", "ps.ps", os.path.join(PRODUCERS, "ps2pdf.pdf")], cwd=env_tmp, check=True)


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
        if len(sys.argv) == 3 and sys.argv[1] == "--producers" and sys.argv[2] == "tex":
            tex_producers(tmp)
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
