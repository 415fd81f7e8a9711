// Least bodies of base routines whose own modules come later. None at
// present: engine start-up is in base/startup.cpp.
