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

  tools/make_pdf_fixtures.py               into tests/fixtures/pdf/
  tools/make_pdf_fixtures.py --bench DIR   a 500- and a 1000-page book into DIR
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


def convert(paras, name, outdir, tmp):
    src = os.path.join(tmp, name + ".fodt")
    with open(src, "w", encoding="utf-8") as f:
        f.write(HEAD + STYLES + "<office:body><office:text>" + "\n".join(paras) +
                "</office:text></office:body></office:document>\n")
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp}/profile",
                    "--convert-to", "pdf", "--outdir", outdir, src], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(outdir, name + ".pdf")


def main():
    tmp = tempfile.mkdtemp()
    try:
        if len(sys.argv) == 3 and sys.argv[1] == "--bench":
            os.makedirs(sys.argv[2], exist_ok=True)
            # Two pages a chapter, after the two of front matter.
            convert(book(249), "bench500", sys.argv[2], tmp)
            convert(book(499), "bench1000", sys.argv[2], tmp)
            return
        os.makedirs(OUT, exist_ok=True)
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
