#!/usr/bin/env python3
"""Makes tests/fixtures/book/calibre-long.mobi and its paragraph list.

  calibre-long.mobi   calibre's ebook-convert from the HTML book below: five
                      chapters of made-up Russian prose, about 20,000
                      characters, so that the text spans many compressed
                      records (calibre writes trailing entries after each),
                      with note links into a notes section at the end
  calibre-long.txt    the paragraphs a reader must give, one per line, taken
                      from the book's source: a heading line starts with "# ",
                      a note reference leaves nothing in the running text

Needs calibre (Debian package "calibre"); CI does not, the files are committed.
Run from the checkout's root:  python3 tools/make_long_mobi_fixture.py
"""
import pathlib
import random
import shutil
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "book"

WORDS = """берег река лодка туман ветер облако старик сеть солнце утро вечер дорога поле лес дом окно
дверь стол хлеб вода камень мост город деревня птица голос песня письмо книга слово мысль память
сердце рука глаза свет тень огонь снег дождь зима весна осень лето небо земля трава цветок дерево
ночь звезда луна тишина шум шаг путь край сторона время минута час день неделя месяц год""".split()
VERBS = """смотрел слушал ждал помнил знал видел думал шёл стоял сидел молчал говорил писал читал
искал находил терял вспоминал понимал чувствовал""".split()
LINKS = """и но а потом тогда снова ещё уже почти совсем только""".split()
ADJ = """старый тихий тёмный светлый долгий короткий холодный тёплый далёкий близкий новый
последний первый серый белый""".split()


def sentence(rnd):
    n = rnd.randint(6, 14)
    words = []
    for i in range(n):
        pick = rnd.random()
        if i % 4 == 1:
            words.append(rnd.choice(VERBS))
        elif pick < 0.2:
            words.append(rnd.choice(LINKS))
        elif pick < 0.4:
            words.append(rnd.choice(ADJ))
        else:
            words.append(rnd.choice(WORDS))
        if i < n - 1 and rnd.random() < 0.12:
            words[-1] += ","
    s = " ".join(words)
    return s[0].upper() + s[1:] + rnd.choice(".....!?")


def book():
    """(html, paragraphs): the source and what a reader must make of it."""
    rnd = random.Random(16)
    body, paras, notes = [], [], []
    for chapter in range(1, 6):
        body.append("<h1>Глава %d</h1>" % chapter)
        paras.append("# Глава %d" % chapter)
        for _ in range(12):
            text = " ".join(sentence(rnd) for _ in range(rnd.randint(3, 7)))
            html = text
            if rnd.random() < 0.1:
                n = len(notes) + 1
                note = sentence(rnd)
                notes.append(note)
                cut = text.index(" ", len(text) // 2)
                # The mark stands after a word; its link goes with the number.
                html = '%s<a href="#n%d" id="r%d">%d</a>%s' % (text[:cut], n, n, n, text[cut:])
            body.append("<p>%s</p>" % html)
            paras.append(text)
    body.append("<h2>Примечания</h2>")
    paras.append("Примечания")
    for i, note in enumerate(notes, 1):
        body.append('<p id="n%d"><a href="#r%d">%d</a> %s</p>' % (i, i, i, note))
        paras.append(note)
    html = ('<html><head><meta charset="utf-8"><title>Долгий берег</title></head><body>\n' + "\n".join(body)
            + "\n</body></html>\n")
    return html, paras


def main():
    assert shutil.which("ebook-convert"), "ebook-convert (calibre) is needed"
    html, paras = book()
    assert len(notes_of(paras)) >= 2 and sum(len(p) for p in paras) > 15000
    with tempfile.TemporaryDirectory() as t:
        tmp = pathlib.Path(t)
        (tmp / "book.html").write_text(html, encoding="utf-8")
        subprocess.run(["ebook-convert", "book.html", "calibre-long.mobi", "--title", "Долгий берег", "--authors",
                        "Иван Петров", "--language", "ru", "--no-inline-toc"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, cwd=tmp,
                       env={"HOME": str(tmp), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        OUT.mkdir(parents=True, exist_ok=True)
        (OUT / "calibre-long.mobi").write_bytes((tmp / "calibre-long.mobi").read_bytes())
    (OUT / "calibre-long.txt").write_text("\n".join(paras) + "\n", encoding="utf-8")


def notes_of(paras):
    return paras[paras.index("Примечания") + 1:]


if __name__ == "__main__":
    main()
