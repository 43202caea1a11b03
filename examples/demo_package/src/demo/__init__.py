"""A tiny package for trying out pkgrelay."""


def greet(name):
    return f"Hello, {name}!"
