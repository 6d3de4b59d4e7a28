"""Helpers of the costume tests: a data source of sprite types whose pictures are made in
memory and that logs every call, and a gettext catalogue that translates the engine's messages."""
import struct

import pygame
import pytest

from velk_engine import transl


def record(width, height, posx=None, posy=None, angle=0, color=(200, 40, 40), **extra):
    """A costume record with a plain picture of the given size."""
    picture = pygame.Surface((width, height))
    picture.fill(color)
    return dict(image=picture, posx=posx, posy=posy, angle=angle, **extra)


class CostumeSource:
    """types: {type name: {costume id: answer}}; an answer that is a list is served one item per call.
    ids: {type name: costume ids}, when the order or repetitions must differ from the mapping's."""

    def __init__(self, types, ids=None):
        self.types = types
        self.ids = ids or {}
        self.calls = []

    def get_sprite_types_enumerator(self):
        self.calls.append(("types",))
        return (name for name in self.types)

    def get_sprite_type_costumes_enumerator(self, name):
        self.calls.append(("ids", name))
        return iter(self.ids.get(name, list(self.types[name])))

    def get_sprite_type_costume_data(self, sprite_type_id, sprite_costume_id):
        self.calls.append(("data", sprite_type_id, sprite_costume_id))
        answer = self.types[sprite_type_id][sprite_costume_id]
        return answer.pop(0) if isinstance(answer, list) else answer

    def data_calls(self):
        return [call[2] for call in self.calls if call[0] == "data"]


TRANSLATED = {
    "Costume loading failed({costume_id})!": "Kostüm {costume_id} nicht geladen!",
    "Costume with name {costume_name} not found": "Kein Kostüm namens {costume_name}",
    "Sprite type has no costumes": "Sprite-Typ ohne Kostüme",
}


def mo_bytes(messages):
    """A GNU message catalogue laid out the way msgfmt writes it (without a hash table)."""
    entries = sorted({"": "Content-Type: text/plain; charset=UTF-8\n", **messages}.items())
    ids = [key.encode() for key, _ in entries]
    strs = [value.encode() for _, value in entries]
    count = len(entries)
    ids_start = 7 * 4 + 16 * count
    strs_start = ids_start + sum(len(i) + 1 for i in ids)
    table = []
    for blobs, start in ((ids, ids_start), (strs, strs_start)):
        for blob in blobs:
            table += [len(blob), start]
            start += len(blob) + 1
    head = struct.pack("7I", 0x950412DE, 0, count, 7 * 4, 7 * 4 + 8 * count, 0, 0)
    return head + struct.pack(f"{4 * count}I", *table) + b"".join(b + b"\0" for b in ids + strs)


@pytest.fixture
def catalogue(tmp_path, monkeypatch):
    """The language "xx", from a catalogue of TRANSLATED written for the test; undone afterwards."""
    for var in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        monkeypatch.delenv(var, raising=False)
    monkeypatch.setenv("LANG", "C")
    folder = tmp_path / "xx" / "LC_MESSAGES"
    folder.mkdir(parents=True)
    (folder / "velk_engine.mo").write_bytes(mo_bytes(TRANSLATED))
    transl.set_translation_directory(str(tmp_path))
    transl.set_lang("xx")
    yield
    transl.set_lang("C")
    transl.set_translation_directory(None)
