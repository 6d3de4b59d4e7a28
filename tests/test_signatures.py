"""What the engine tells Python's own tools: every public callable has a signature that inspect
reads, naming exactly the parameters its parser takes, and a docstring of its own."""
import inspect
import pydoc
import re

import pytest

import velk_engine

MODULES = sorted(n for n, m in vars(velk_engine).items() if inspect.ismodule(m) and not n.startswith("_"))
PROBE = "velk_probe"


def public_callables(name):
    """(label, callable, receiver class or None) for each public function, class and method of a module.
    A class's own __init__ is among its methods: the class's signature is read off it."""
    module, dotted = getattr(velk_engine, name), "velk_engine." + name
    for attr, obj in vars(module).items():
        if attr.startswith("_") or getattr(obj, "__module__", None) != dotted:
            continue
        yield f"{name}.{attr}", obj, None
        if inspect.isclass(obj):
            for meth, member in vars(obj).items():
                if callable(getattr(obj, meth)) and (meth == "__init__" or not meth.startswith("_")):
                    bound = None if isinstance(member, staticmethod) else obj
                    yield f"{name}.{attr}.{meth}", getattr(obj, meth), bound


CALLABLES = [c for m in MODULES for c in public_callables(m)]


def own_doc(obj):
    doc = obj.__dict__.get("__doc__") if inspect.isclass(obj) else obj.__doc__
    return (doc or "").strip()


def parser_error(func, receiver, /, *args, **kwargs):
    """The TypeError the engine's parser raises for these arguments; the body never runs."""
    if receiver is not None:
        args = (receiver.__new__(receiver),) + args
    with pytest.raises(TypeError) as caught:
        func(*args, **kwargs)
    return str(caught.value)


@pytest.mark.parametrize("label, obj, receiver", CALLABLES, ids=[c[0] for c in CALLABLES])
def test_signature_names_what_the_parser_takes(label, obj, receiver):
    assert own_doc(obj), f"{label} has no docstring"
    sig = inspect.signature(obj)
    inspect.getfullargspec(obj)
    params = list(sig.parameters.values())
    if inspect.isclass(obj):
        if "__init__" in vars(obj):
            init = list(inspect.signature(obj.__init__).parameters.values())
            assert params == init[1:]
        return
    if receiver is not None:
        assert params[0].name == "self" and params[0].kind == params[0].POSITIONAL_ONLY
        params = params[1:]
    assert all(p.kind == p.POSITIONAL_OR_KEYWORD for p in params)
    # every name is taken by keyword: the parser stops at the first one it does not know
    every = {p.name: object() for p in params}
    assert f"unexpected keyword argument '{PROBE}'" in parser_error(obj, receiver, **every, **{PROBE: 0})
    # the count of positional arguments, and which of them may be left out
    extra = 1 if receiver is not None else 0
    required = sum(p.default is p.empty for p in params)
    total = len(params) + extra
    takes = f"{total}" if required == len(params) else f"from {required + extra} to {total}"
    message = parser_error(obj, receiver, *[object()] * (len(params) + 1))
    assert re.search(rf"takes {takes} positional arguments? but", message), message
    if required:
        missing = re.findall(r"'(\w+)'", parser_error(obj, receiver))
        assert missing == [p.name for p in params if p.default is p.empty]


@pytest.mark.parametrize("name", MODULES)
def test_modules_have_docstrings_and_render_in_pydoc(name):
    module = getattr(velk_engine, name)
    assert (module.__doc__ or "").strip()
    text = pydoc.render_doc(module, renderer=pydoc.plaintext)
    assert "no signature" not in text


def test_the_package_has_a_docstring():
    assert velk_engine.__doc__.strip()


def test_a_subclass_reads_the_constructor_it_has():
    App = velk_engine.app.App

    class Own(App):
        def __init__(self, speed, *, name="x"):
            super().__init__(None, None)

    class Same(App):
        pass

    assert str(inspect.signature(Own)) == "(speed, *, name='x')"
    assert str(inspect.signature(Same)) == str(inspect.signature(App)) == "(world, event_generator)"
    assert str(inspect.signature(type("Deeper", (Own,), {}))) == "(speed, *, name='x')"
