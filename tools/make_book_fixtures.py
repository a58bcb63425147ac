#!/usr/bin/env python3
"""Makes the small book fixtures under tests/fixtures/book/.

  calibre.fb2          written by calibre's ebook-convert from the HTML book below
                       (chapters, a contents list, a caption inside a sentence,
                       footnotes as calibre writes them: reference digits and an
                       end-notes list, since its FB2 output keeps no note links)
  calibre-cp1251.fb2   the same file re-encoded in Windows-1251, its XML
                       declaration saying so
  stihi.fb2            an FB2 book as FB2 editors write it: description, body
                       title, epigraph, ten poems headed by Roman numerals, a
                       notes body with two notes and a cover image
  rasskaz-cp1251.txt   a plain-text story in Windows-1251 with CR LF line ends

Needs calibre (Debian package "calibre") for the first two files.
Run from the checkout's root:  python3 tools/make_book_fixtures.py
"""
import pathlib
import re
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "book"

HTML = """<html><head><meta charset="utf-8"><title>Проба пера</title></head><body>
<h2>Содержание</h2>
<p>Глава первая ........ 3</p>
<p>Глава вторая ........ 7</p>
<h1>Глава 1</h1>
<p>Первый абзац первой главы. Здесь есть сноска<a href="#n1" id="r1">1</a>, и текст идёт дальше.</p>
<p>Он вошёл в замок (зАмок) и сел у окна.</p>
<p>Дорога шла через</p>
<p>Рис. 1. Старый мост</p>
<p>старый мост и дальше в лес.</p>
<h1>Глава 2</h1>
<p>Подробности см. на сайте www.example.com и в [примечании].</p>
<p>Последний абзац второй главы<a href="#n2" id="r2">2</a>.</p>
<h1>Эпилог</h1>
<p>Конец.</p>
<h2>Примечания</h2>
<p id="n1"><a href="#r1">1</a> Пояснение к первой сноске.</p>
<p id="n2"><a href="#r2">2</a> Вторая сноска.</p>
</body></html>
"""

ROMAN = ["I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X"]
VERSES = [
    ("Гроза прошла над тихим лугом,", "И пахнет мятой у реки."),
    ("Скрипит калитка за сараем,", "Где спят усталые коты."),
    ("Идёт над полем серый вечер,", "Туман ложится на овёс."),
    ("Сорока села на заборе", "И что-то шепчет про меня."),
    ("Стучат часы в пустой светлице,", "Молчит остывшая зола."),
    ("Весна пришла без приглашенья", "И распахнула все окна."),
    ("Звенит ручей под старой ивой,", "Ему не спится до утра."),
    ("Горит свеча в окне соседа,", "Он пишет письма в никуда."),
    ("Летят гуси над рекою,", "Кричат о чём-то о своём."),
    ("Зима придёт, и всё уснёт,", "Лишь ветер будет петь в трубе."),
]


def stihi():
    poems = "\n".join(
        '<section><title><p>%s</p></title>\n<poem><stanza>\n<v>%s</v>\n<v>%s</v>\n</stanza></poem>\n</section>'
        % (n, a, b)
        for n, (a, b) in zip(ROMAN, VERSES)
    )
    return f"""<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description>
<title-info><genre>poetry</genre><author><first-name>Иван</first-name><last-name>Петров</last-name></author>
<book-title>Стихи и проза</book-title><annotation><p>Аннотация не читается вслух.</p></annotation>
<coverpage><image l:href="#cover.jpg"/></coverpage><lang>ru</lang></title-info>
</description>
<body>
<title><p>Иван Петров</p><p>Стихи и проза</p></title>
<epigraph><p>Всё проходит.</p>
<text-author>Соломон</text-author>
</epigraph>
<section><title><p>Часть первая</p></title>
{poems}
</section>
<section><title><p>Часть вторая</p></title>
<p>Текст со сноской<a l:href="#n1" type="note">1</a> и пустой сноской<a l:href="#n2" type="note">2</a>.</p>
<p>Он шёл по доро-</p>
<p>Рис. 2. Дорога</p>
<p>ге домой.</p>
<empty-line/>
<p>Ссылка на <a l:href="#part2">другую часть</a> остаётся текстом.</p>
</section>
</body>
<body name="notes">
<title><p>Примечания</p></title>
<section id="n1"><title><p>1</p></title><p>Первое {{важное}} примечание.</p></section>
<section id="n2"><title><p>2</p></title><p> </p></section>
</body>
<binary id="cover.jpg" content-type="image/jpeg">/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/</binary>
</FictionBook>
"""


TXT = """      Иван Петров

      ВЕЧЕР У РЕКИ

      Глава 1

   Вечером мы пошли к реке. Вода была тёмная и тихая, и над ней
висел туман.

   — Здесь, — сказал отец, — ловили раков ещё при деде.

                                   * * *

   Раков мы не поймали.

      Глава 2

   Утром &laquo;всё&raquo; было иначе.
"""


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        src = pathlib.Path(tmp) / "book.html"
        src.write_text(HTML, encoding="utf-8")
        out = pathlib.Path(tmp) / "calibre.fb2"
        subprocess.run(
            ["ebook-convert", str(src), str(out), "--title", "Проба пера", "--authors", "Иван Петров",
             "--language", "ru"],
            check=True, stdout=subprocess.DEVNULL, timeout=300)
        data = out.read_bytes()
    (OUT / "calibre.fb2").write_bytes(data)
    text = data.decode("utf-8")
    text, n = re.subn(r'encoding="UTF-8"', 'encoding="windows-1251"', text, count=1)
    assert n == 1, "calibre's declaration changed"
    (OUT / "calibre-cp1251.fb2").write_bytes(text.encode("cp1251"))
    (OUT / "stihi.fb2").write_bytes(stihi().encode("utf-8"))
    (OUT / "rasskaz-cp1251.txt").write_bytes(TXT.replace("\n", "\r\n").encode("cp1251"))


if __name__ == "__main__":
    main()
