// Least bodies of base routines whose own modules come later.
