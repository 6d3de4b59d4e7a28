"""The demo's sprite pictures and the data source that hands them to the engine's factory.

The pictures are drawn at start-up, large and on a magenta ground; every costume record
asks the engine to shrink the picture and to remove the magenta when it is first used."""
import pygame

KEY = (255, 0, 255)  # the ground colour that the costume loader removes
HULL = (60, 220, 255)
FLAME = (255, 170, 30)
GEM = (120, 255, 140)
GEM_EDGE = (30, 150, 60)

# width in pixels of every costume of a sprite type, after the resize
WIDTHS = {"player": 48, "gem": 32}


def _canvas(size):
    surface = pygame.Surface(size)
    surface.fill(KEY)
    return surface


def draw_ship(flame):
    """A ship facing up (angle 0), 96 x 96."""
    surface = _canvas((96, 96))
    if flame:
        pygame.draw.polygon(surface, FLAME, [(34, 70), (62, 70), (48, 95)])
    pygame.draw.polygon(surface, HULL, [(48, 2), (88, 84), (48, 66), (8, 84)])
    pygame.draw.circle(surface, (20, 40, 90), (48, 42), 10)
    return surface


def draw_gem(half_width):
    """A gem seen from one side of its turn, 64 x 64."""
    surface = _canvas((64, 64))
    outline = [(32, 2), (32 + half_width, 32), (32, 62), (32 - half_width, 32)]
    pygame.draw.polygon(surface, GEM, outline)
    pygame.draw.polygon(surface, GEM_EDGE, outline, 3)
    return surface


class Demo_data_source:
    """Answers the engine's three questions: which sprite types, which costumes, which record."""

    def __init__(self):
        self._pictures = {
            "player": {"idle": draw_ship(False), "thrust": draw_ship(True)},
            "gem": {"spin%d" % i: draw_gem(w) for i, w in enumerate((28, 20, 8, 20))},
        }
        self.requests = []  # every (type, costume) record handed out, in order

    def get_sprite_types_enumerator(self):
        return iter(self._pictures)

    def get_sprite_type_costumes_enumerator(self, name):
        return iter(self._pictures[name])

    def get_sprite_type_costume_data(self, sprite_type_id, sprite_costume_id):
        picture = self._pictures.get(sprite_type_id, {}).get(sprite_costume_id)
        if picture is None:
            return None
        self.requests.append((sprite_type_id, sprite_costume_id))
        process = {"width": WIDTHS[sprite_type_id], "remove_color": True, "remove_color_rgb": KEY,
                   "remove_color_thr": 40}
        return {"image": picture, "posx": None, "posy": None, "angle": 0, "process": process}
