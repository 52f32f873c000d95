// Keeps the builder library non-empty while the builders are header-only.
