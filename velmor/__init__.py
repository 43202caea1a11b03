"""velmor: tools for publishing built Python packages."""
