// Stand-in for the bar meters.
