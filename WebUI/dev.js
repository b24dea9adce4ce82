// Stand-in for the diagnostics overlay.
