// Least bodies of rebuild services whose own modules come later. Each does
// only what is true while they are not built.
