"""A data source of sprite types whose pictures are made in memory; it logs every call."""
import pygame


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
