// Stand-in for the rotary knob and the limit slider.
