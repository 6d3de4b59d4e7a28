import array
import gettext
import os
import struct

import pytest

from velk_engine import exception, transl

TEMPLATE = "Costume with name {costume_name} not found"
CATALOGUES = {
    "de": {TEMPLATE: "Kostüm {costume_name} fehlt", "Sprite type has no costumes": "Sprite-Typ ohne Kostüme"},
    "fr": {"Sprite type has no costumes": "Type de sprite sans costumes"},
}


def mo_bytes(messages):
    """A GNU .mo catalogue, laid out as msgfmt lays it out."""
    messages = dict(messages, **{"": "Content-Type: text/plain; charset=UTF-8\n"})
    keys = sorted(messages)
    ids = strs = b""
    entries = []
    for key in keys:
        k, v = key.encode(), messages[key].encode()
        entries.append((len(ids), len(k), len(strs), len(v)))
        ids += k + b"\0"
        strs += v + b"\0"
    key_start = 7 * 4 + 16 * len(keys)
    value_start = key_start + len(ids)
    offsets = []
    for o1, l1, _, _ in entries:
        offsets += [l1, o1 + key_start]
    for _, _, o2, l2 in entries:
        offsets += [l2, o2 + value_start]
    header = struct.pack("Iiiiiii", 0x950412DE, 0, len(keys), 7 * 4, 7 * 4 + len(keys) * 8, 0, 0)
    return header + array.array("i", offsets).tobytes() + ids + strs


@pytest.fixture
def catalogues(tmp_path, monkeypatch):
    """A catalogue directory for "de" and "fr"; the translation state is restored afterwards."""
    for lang, messages in CATALOGUES.items():
        folder = tmp_path / lang / "LC_MESSAGES"
        folder.mkdir(parents=True)
        (folder / "velk_engine.mo").write_bytes(mo_bytes(messages))
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):  # these would outrank LANG
        monkeypatch.delenv(name, raising=False)
    old_lang = os.environ.get("LANG")
    yield str(tmp_path)
    if old_lang is None:
        os.environ.pop("LANG", None)
    else:
        os.environ["LANG"] = old_lang
    transl.set_translation_directory(None)


def test_module_state_right_after_import(python_run):
    code = (
        "from velk_engine import transl as t\n"
        "print(t.TRANSL_DOMAIN, t._translation_dir, type(t._translate_func.__self__).__name__,"
        " t._translate_func.__name__, t.translator('Sprite type has no costumes'), sep='|')"
    )
    run = python_run(code)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == "velk_engine|None|NullTranslations|gettext|Sprite type has no costumes"


def test_language_and_directory_switch_the_translation(catalogues):
    from velk_engine.transl import translator as _  # imported once, follows every rebuild

    transl.set_translation_directory(catalogues)
    assert transl._translation_dir == catalogues
    transl.set_lang("de")
    assert os.environ["LANG"] == "de"
    assert _(TEMPLATE).format(costume_name="hat") == "Kostüm hat fehlt"
    transl.set_lang(lang="fr")
    assert _("Sprite type has no costumes") == "Type de sprite sans costumes"
    assert _(TEMPLATE) == TEMPLATE  # not in the French catalogue
    transl.set_lang()
    assert os.environ["LANG"] == "" and _("Sprite type has no costumes") == "Sprite type has no costumes"
    transl.set_lang("de")
    transl.set_translation_directory(None)
    assert transl._translation_dir is None and _(TEMPLATE) == TEMPLATE


def test_missing_directory_or_language_leaves_texts_unchanged(catalogues):
    transl.set_translation_directory(os.path.join(catalogues, "nowhere"))
    transl.set_lang("de")
    assert transl.translator(TEMPLATE) == TEMPLATE
    transl.set_translation_directory(catalogues)
    transl.set_lang("xx")
    assert transl.translator(TEMPLATE) == TEMPLATE


def test_environment_changes_apply_only_at_the_next_rebuild(catalogues):
    transl.set_translation_directory(catalogues)
    transl.set_lang("fr")
    os.environ["LANG"] = "de"
    assert transl.translator(TEMPLATE) == TEMPLATE
    transl._update_translation_func()
    assert transl.translator(TEMPLATE) == "Kostüm {costume_name} fehlt"


def test_gettext_is_asked_with_exactly_three_keywords(monkeypatch, catalogues):
    calls = []

    class FakeGettext:
        @staticmethod
        def translation(*args, **kwargs):
            calls.append((args, kwargs))
            return gettext.NullTranslations()

    monkeypatch.setattr(transl, "gettext", FakeGettext)
    transl.set_translation_directory(catalogues)
    monkeypatch.setattr(transl, "TRANSL_DOMAIN", "other")
    transl.set_lang("de")
    assert calls == [
        ((), {"domain": "velk_engine", "localedir": catalogues, "fallback": True}),
        ((), {"domain": "other", "localedir": catalogues, "fallback": True}),
    ]


def test_translator_looks_up_the_current_function_at_every_call(monkeypatch):
    monkeypatch.setattr(transl, "_translate_func", str.upper)
    assert transl.translator(text="abc") == "ABC"


def test_set_lang_with_a_non_text_changes_nothing(catalogues):
    transl.set_lang("fr")
    before = transl._translate_func
    with pytest.raises(TypeError):
        transl.set_lang(5)
    assert os.environ["LANG"] == "fr" and transl._translate_func == before


def test_failed_rebuild_keeps_the_previous_function(catalogues):
    transl.set_translation_directory(catalogues)
    transl.set_lang("de")
    before = transl._translate_func
    bad = os.path.join(catalogues, "es", "LC_MESSAGES")
    os.makedirs(bad)
    with open(os.path.join(bad, "velk_engine.mo"), "wb") as f:
        f.write(b"not a catalogue at all")
    with pytest.raises(OSError):
        transl.set_lang("es")
    assert os.environ["LANG"] == "es" and transl._translate_func == before
    with pytest.raises(TypeError):
        transl.set_translation_directory(5)
    assert transl._translation_dir == 5 and transl._translate_func == before
    with pytest.raises(TypeError):  # every rebuild fails until another directory is set
        transl.set_lang("fr")
    transl.set_translation_directory(catalogues)
    assert transl.translator("Sprite type has no costumes") == "Type de sprite sans costumes"


def test_engine_error_type():
    cls = exception.VelkEngineExceprion
    assert cls.__bases__ == (Exception,)
    assert (cls.__module__, cls.__qualname__) == ("velk_engine.exception", "VelkEngineExceprion")
    assert cls.__doc__.startswith("The engine's own error") and cls.__text_signature__ == "(*args)"
    assert {k for k in vars(cls) if not k.startswith("__")} == set()
    with pytest.raises(Exception) as caught:
        raise cls("Costume with name hat not found")
    assert type(caught.value) is cls and caught.value.args == ("Costume with name hat not found",)
    assert [n for n in vars(exception) if not n.startswith("__")] == ["VelkEngineExceprion"]
