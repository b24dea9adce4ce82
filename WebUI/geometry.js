// Stand-in for the generated knob geometry.
