#!/usr/bin/env python3
"""Makes the sound fixtures under tests/fixtures/sound/.

  narration.flac   a short Russian narration spoken by espeak-ng (voice "ru"):
                   four sentences of a book, the second begun, broken off and
                   read again (a retake), a cough of shaped noise after it, a
                   pause of 3 s before the last sentence, all over a faint room
                   tone; mono, 16 kHz, 16-bit FLAC
  narration.json   the book text, and every spoken word with its start and end
                   in seconds: the start is espeak-ng's own word event, the end
                   the next word's start, or for a phrase's last word the end of
                   the phrase's sound; the broken-off words are marked
                   "abandoned"; also where the cough and the long pause lie

The words are spoken through libespeak-ng's synthesis callback (ctypes), so
their times are the synthesiser's word events, not guesses. Needs espeak-ng
and sox (Debian packages "espeak-ng" and "sox").
Run from the checkout's root:  python3 tools/make_sound_fixtures.py
"""
import ctypes
import json
import math
import pathlib
import random
import struct
import subprocess
import tempfile
import wave

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "sound"

BOOK = ("Утром мы пошли в лес. Там было тихо и светло. "
        "Птицы пели на ветках. Мы долго гуляли по тропинке.")

# What the narrator does, in order: ("say", text, abandoned), ("pause", s), ("cough", s).
SCRIPT = [
    ("pause", 1.2),
    ("say", "Утром мы пошли в лес.", False),
    ("pause", 0.6),
    ("say", "Там было тихо", True),
    ("pause", 0.45),
    ("say", "Там было тихо и светло.", False),
    ("pause", 0.6),
    ("cough", 0.3),
    ("pause", 0.6),
    ("say", "Птицы пели на ветках.", False),
    ("pause", 3.0),
    ("say", "Мы долго гуляли по тропинке.", False),
    ("pause", 1.5),
]

SR = 22050  # espeak-ng's own rate


class _Id(ctypes.Union):
    _fields_ = [("number", ctypes.c_int), ("name", ctypes.c_char_p), ("string", ctypes.c_char * 8)]


class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint),
                ("text_position", ctypes.c_int), ("length", ctypes.c_int),
                ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", _Id)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int,
                             ctypes.POINTER(_Event))
_WORD, _SYNCHRONOUS, _POS_CHARACTER, _CHARS_UTF8 = 1, 2, 1, 1


class Speaker:
    def __init__(self):
        self.lib = ctypes.CDLL("libespeak-ng.so.1")
        if self.lib.espeak_Initialize(_SYNCHRONOUS, 0, None, 0) != SR:
            raise SystemExit("espeak-ng speaks at an unexpected rate")
        if self.lib.espeak_SetVoiceByName(b"ru") != 0:
            raise SystemExit("espeak-ng has no Russian voice")
        self.samples, self.events = [], []
        self._cb = _CALLBACK(self._take)
        self.lib.espeak_SetSynthCallback(self._cb)

    def _take(self, wav, n, events):
        if wav and n > 0:
            self.samples.extend(wav[:n])
        i = 0
        while events[i].type != 0:
            e = events[i]
            if e.type == _WORD:
                self.events.append((e.text_position, e.length, e.sample))
            i += 1
        return 0

    def say(self, text):
        """Samples of the spoken text and (word, first sample) of every word."""
        self.samples, self.events = [], []
        data = text.encode()
        self.lib.espeak_Synth(data, len(data) + 1, 0, _POS_CHARACTER, 0, _CHARS_UTF8, None, None)
        self.lib.espeak_Synchronize()
        words = [(text[p - 1:p - 1 + n], s) for p, n, s in self.events]
        return list(self.samples), words


def sounding(samples, level=300):
    """First and one past the last sample louder than level."""
    loud = [i for i, v in enumerate(samples) if abs(v) > level]
    return loud[0], loud[-1] + 1


def cough(seconds, rng):
    """A short burst of band-limited noise with a sharp attack and a decay."""
    n = int(seconds * SR)
    out, low, high = [], 0.0, 0.0
    for i in range(n):
        x = rng.gauss(0, 1)
        low += 0.35 * (x - low)     # keep below ~3 kHz
        high += 0.08 * (low - high)  # and above ~300 Hz
        t = i / SR
        env = min(1.0, t / 0.015) * math.exp(-t / 0.09)
        out.append((low - high) * env * 9000)
    return out


def main():
    rng = random.Random(20)
    speaker = Speaker()
    track, words, marks = [], [], {}
    for step in SCRIPT:
        at = len(track)
        if step[0] == "pause":
            track.extend([0.0] * int(step[1] * SR))
            if step[1] >= 3:
                marks["pause"] = [round(at / SR, 3), round((at + int(step[1] * SR)) / SR, 3)]
        elif step[0] == "cough":
            track.extend(cough(step[1], rng))
            marks["cough"] = [round(at / SR, 3), round(len(track) / SR, 3)]
        else:
            samples, said = speaker.say(step[1])
            a, b = sounding(samples)
            track.extend(float(v) for v in samples[a:b])
            starts = [max(s - a, 0) for _, s in said]
            ends = starts[1:] + [b - a]
            for (w, _), s, e in zip(said, starts, ends):
                words.append({"text": w, "start": round((at + s) / SR, 3), "end": round((at + e) / SR, 3),
                              "abandoned": step[2]})
    # Faint room tone under everything, about -66 dB.
    tone, lp = [], 0.0
    for v in track:
        lp += 0.2 * (rng.gauss(0, 1) - lp)
        tone.append(v + lp * 40)
    peak = max(abs(v) for v in tone)
    scale = min(1.0, 29000 / peak)
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        raw = pathlib.Path(tmp) / "narration.wav"
        with wave.open(str(raw), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(SR)
            w.writeframes(b"".join(struct.pack("<h", int(round(v * scale))) for v in tone))
        subprocess.run(["sox", str(raw), "-r", "16000", "-b", "16", str(OUT / "narration.flac")], check=True)
    meta = {"book": BOOK, "words": words, **marks}
    (OUT / "narration.json").write_text(json.dumps(meta, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
