import pygame
import pytest

from velk_engine import environ_data


def test_store_starts_empty_in_a_fresh_process(python_run):
    code = (
        "import velk_engine; from velk_engine import environ_data as e; d = e.get_data(); "
        "assert list(d.items()) == [('active_pygame_event', None), ('keys_pressed', []), "
        "('modifier_keys_pressed', 0), ('mouse_buttons_pressed', [])], d; "
        "assert e.is_active_pygame_event_set() is False and e._data is d; print('ok')"
    )
    done = python_run(code)
    assert done.stdout.strip() == "ok", done.stderr


def test_get_data_is_the_store_itself(snapshot):
    assert environ_data.get_data() is snapshot is environ_data._data
    marker = object()
    snapshot["active_pygame_event"] = marker
    assert environ_data.get_active_pygame_event() is marker


@pytest.mark.parametrize("value,is_set", [(None, False), (0, True), ([], True), ("", True)])
def test_active_event_counts_as_set_unless_none(snapshot, value, is_set):
    environ_data.set_active_pygame_event(value)
    assert environ_data.is_active_pygame_event_set() is is_set
    assert environ_data.get_active_pygame_event() is value


def test_update_data_samples_pygame_and_keeps_the_active_event(snapshot):
    pygame.init()
    event = pygame.event.Event(pygame.KEYDOWN, key=pygame.K_a)
    environ_data.set_active_pygame_event(event)
    environ_data.update_data()
    assert environ_data.get_active_pygame_event() is event
    assert list(snapshot) == ["active_pygame_event", "keys_pressed", "modifier_keys_pressed", "mouse_buttons_pressed"]
    assert type(snapshot["keys_pressed"]) is type(pygame.key.get_pressed())
    assert snapshot["modifier_keys_pressed"] == pygame.key.get_mods()
    assert len(snapshot["mouse_buttons_pressed"]) == 5


def test_update_data_calls_pygame_at_call_time_in_order(snapshot, monkeypatch):
    calls = []
    monkeypatch.setattr(pygame.key, "get_pressed", lambda: calls.append("keys") or "K")
    monkeypatch.setattr(pygame.key, "get_mods", lambda: calls.append("mods") or 7)

    def buttons(**kw):
        calls.append(kw)
        return "B"

    monkeypatch.setattr(pygame.mouse, "get_pressed", buttons)
    assert environ_data.update_data() is None
    assert calls == ["keys", "mods", {"num_buttons": 5}]
    assert (snapshot["keys_pressed"], snapshot["modifier_keys_pressed"], snapshot["mouse_buttons_pressed"]) == (
        "K", 7, "B")


def test_a_failing_sample_keeps_what_was_stored_before_it(snapshot, monkeypatch):
    snapshot["mouse_buttons_pressed"] = "old"
    monkeypatch.setattr(pygame.key, "get_pressed", lambda: "K")

    def broken():
        raise pygame.error("no video")

    monkeypatch.setattr(pygame.key, "get_mods", broken)
    with pytest.raises(pygame.error, match="no video"):
        environ_data.update_data()
    assert (snapshot["keys_pressed"], snapshot["mouse_buttons_pressed"]) == ("K", "old")
