"""A package with a broken long description."""
