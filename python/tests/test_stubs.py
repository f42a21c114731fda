"""The type stubs beside the module describe what the module holds."""

import ast
import re
from pathlib import Path

import pytest

import zuraru

STUB_SOURCE = Path(__file__).resolve().parents[1] / "zuraru.pyi"


def _stub_module():
    stub = Path(zuraru.__file__).with_name("zuraru.pyi")
    assert stub.read_bytes() == STUB_SOURCE.read_bytes(), "the build's stubs are not the source's"
    return ast.parse(stub.read_text(encoding="utf-8"))


def _public_names(body):
    names = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = node
    return {name: node for name, node in names.items() if not name.startswith("_") or name == "__version__"}


def _runtime_names(namespace):
    return {name for name in vars(namespace) if not name.startswith("_") or name == "__version__"}


def test_the_stubs_name_everything_the_module_holds():
    assert set(_public_names(_stub_module().body)) == _runtime_names(zuraru)


def test_the_stubs_name_every_method_of_model():
    stub_model = _public_names(_stub_module().body)["Model"]
    assert set(_public_names(stub_model.body)) == _runtime_names(zuraru.Model)


def _signature_parameters(function):
    """Parameter names and which have defaults, from pybind11's first docstring line."""
    first_line = function.__doc__.splitlines()[0]
    inside = re.fullmatch(r"\w+\((.*)\) -> .*", first_line).group(1)
    parameters = [p.strip() for p in inside.split(",") if p.strip() and p.strip() != "*"]
    return [(p.split(":")[0].strip(), "=" in p) for p in parameters]


def _stub_parameters(node):
    arguments = node.args.args
    with_default = len(arguments) - len(node.args.defaults)
    positional = [(a.arg, i >= with_default) for i, a in enumerate(arguments)]
    keywords = [(a.arg, d is not None) for a, d in zip(node.args.kwonlyargs, node.args.kw_defaults)]
    return positional + keywords


def _bound_functions():
    module = _public_names(_stub_module().body)
    model = _public_names(module["Model"].body)
    pairs = [(getattr(zuraru, name), node) for name, node in module.items() if isinstance(node, ast.FunctionDef)]
    pairs += [
        (getattr(zuraru.Model, name), node)
        for name, node in model.items()
        if isinstance(node, ast.FunctionDef) and not any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)
    ]
    init = next(n for n in module["Model"].body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    pairs.append((zuraru.Model.__init__, init))
    return pairs


@pytest.mark.parametrize("function, node", _bound_functions(), ids=lambda x: getattr(x, "name", None) or "")
def test_stub_parameters_match_the_module(function, node):
    assert _stub_parameters(node) == _signature_parameters(function)


def test_every_function_has_a_docstring():
    for function, _ in _bound_functions():
        assert len(function.__doc__.splitlines()) > 2, function.__name__
    assert zuraru.__doc__ and zuraru.Model.__doc__ and zuraru.Recognition.__doc__ and zuraru.ModelError.__doc__
